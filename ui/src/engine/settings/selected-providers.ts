import { STORAGE_KEYS } from "./keys";
import { isRecord, readStoredJson } from "./json";
import { safeLocalStorage } from "./safe-storage";
import { isSecretVariableName } from "./secrets";

/**
 * The chosen provider of one role. `variables` stays empty in what the views
 * store: request values come from the configured variables.
 */
export interface SelectedProvider {
  provider: string;
  variables: Record<string, string>;
}

export type ProviderRole = "ai" | "image" | "stt";

export const SELECTED_PROVIDER_KEYS: Record<ProviderRole, string> = {
  ai: STORAGE_KEYS.SELECTED_AI_PROVIDER,
  image: STORAGE_KEYS.SELECTED_IMAGE_PROVIDER,
  stt: STORAGE_KEYS.SELECTED_STT_PROVIDER,
};

export function emptySelection(): SelectedProvider {
  return { provider: "", variables: {} };
}

function stringMap(value: unknown): Record<string, string> {
  const map: Record<string, string> = {};
  if (!isRecord(value)) return map;
  for (const [k, v] of Object.entries(value)) if (typeof v === "string") map[k] = v;
  return map;
}

/**
 * The stored selection of a role; null when absent or unusable. Text that is
 * not a selection record is ignored (the caller keeps its selection).
 */
export function readSelectedProvider(role: ProviderRole): SelectedProvider | null {
  const stored = readStoredJson(SELECTED_PROVIDER_KEYS[role]);
  if (stored.kind === "missing") return null;
  if (stored.kind === "invalid" || !isRecord(stored.value) || typeof stored.value["provider"] !== "string") {
    console.warn(`Ignoring unreadable selected provider under "${SELECTED_PROVIDER_KEYS[role]}"`);
    return null;
  }
  return { provider: stored.value["provider"], variables: stringMap(stored.value["variables"]) };
}

/** Secret-named variables never reach the store, whatever a view passes. */
export function writeSelectedProvider(role: ProviderRole, selection: SelectedProvider): void {
  const variables: Record<string, string> = {};
  for (const [name, value] of Object.entries(selection.variables)) {
    if (!isSecretVariableName(name)) variables[name] = value;
  }
  safeLocalStorage.setItem(SELECTED_PROVIDER_KEYS[role], JSON.stringify({ provider: selection.provider, variables }));
}

export function removeSelectedProvider(role: ProviderRole): void {
  safeLocalStorage.removeItem(SELECTED_PROVIDER_KEYS[role]);
}
