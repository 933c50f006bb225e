// The choices the setup page offers, derived from the catalogues. No React here.
import type { ProviderRecord } from "@/engine/providers/types";
import type { ConfiguredProviderVariables } from "@/engine/settings";
import type { SelectionOption } from "../../components/SelectionList";
import { providerDisplayName } from "../providers/provider-display";

export const LOCAL_SPEECH_LABEL = "Local Whisper (Recommended)";

/** Every speech provider: the local one under its recommended label, the others by id. */
export function speechOptions(providers: readonly ProviderRecord[]): SelectionOption[] {
  return providers.map((p) => ({
    value: p.id,
    label: p.isLocalWhisper ? LOCAL_SPEECH_LABEL : p.id,
    isCustom: p.isCustom,
  }));
}

/** The local speech provider, chosen when nothing is. */
export function localSpeechProvider(providers: readonly ProviderRecord[]): ProviderRecord | undefined {
  return providers.find((p) => p.isLocalWhisper);
}

/**
 * Chat providers with a stored variables entry holding at least one variable
 * (blank or not), by display name.
 */
export function configuredChatOptions(
  providers: readonly ProviderRecord[],
  configured: ConfiguredProviderVariables,
): SelectionOption[] {
  return providers
    .filter((p) => Object.keys(configured[p.id]?.variables ?? {}).length > 0)
    .map((p) => ({ value: p.id, label: providerDisplayName(p), isCustom: p.isCustom }));
}
