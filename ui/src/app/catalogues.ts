// The one place the application context reaches the provider catalogues.
import {
  AI_PROVIDERS,
  SPEECH_TO_TEXT_PROVIDERS,
  validateAndProcessCurlProviders,
  type ProviderRecord,
} from "@/engine/providers";
import { safeLocalStorage, STORAGE_KEYS } from "@/engine/settings";

export type { ProviderRecord };

export function builtInAiProviders(): ProviderRecord[] {
  return [...AI_PROVIDERS];
}

export function builtInSttProviders(): ProviderRecord[] {
  return [...SPEECH_TO_TEXT_PROVIDERS];
}

/** The stored custom providers of a kind, validated; an absent key gives none. */
export function loadCustomProviders(kind: "AI" | "STT"): ProviderRecord[] {
  const key = kind === "AI" ? STORAGE_KEYS.CUSTOM_AI_PROVIDERS : STORAGE_KEYS.CUSTOM_SPEECH_PROVIDERS;
  const text = safeLocalStorage.getItem(key);
  if (text === null) return [];
  return validateAndProcessCurlProviders(text, kind);
}
