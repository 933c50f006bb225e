import { STORAGE_KEYS } from "./keys";
import { isRecord, readStoredJson } from "./json";
import { safeLocalStorage } from "./safe-storage";
import { DEFAULT_QUICK_ACTIONS } from "./texts";

export interface SystemAudioContext {
  /** True: listen mode uses the active system prompt. */
  useSystemPrompt: boolean;
  /** The listen-mode prompt used when useSystemPrompt is false. */
  contextContent: string;
}

export function getSystemAudioContext(): SystemAudioContext {
  const stored = readStoredJson(STORAGE_KEYS.SYSTEM_AUDIO_CONTEXT);
  const r = stored.kind === "value" && isRecord(stored.value) ? stored.value : {};
  return {
    useSystemPrompt: typeof r["useSystemPrompt"] === "boolean" ? r["useSystemPrompt"] : true,
    contextContent: typeof r["contextContent"] === "string" ? r["contextContent"] : "",
  };
}

export function setSystemAudioContext(context: SystemAudioContext): void {
  safeLocalStorage.setItem(STORAGE_KEYS.SYSTEM_AUDIO_CONTEXT, JSON.stringify(context));
}

export function getSystemAudioQuickActions(): string[] {
  const stored = readStoredJson(STORAGE_KEYS.SYSTEM_AUDIO_QUICK_ACTIONS);
  if (stored.kind === "missing") return [...DEFAULT_QUICK_ACTIONS];
  if (stored.kind === "invalid" || !Array.isArray(stored.value)) {
    console.error("Failed to load quick actions:", stored.kind === "invalid" ? stored.error : stored.value);
    return [...DEFAULT_QUICK_ACTIONS];
  }
  return stored.value.filter((a): a is string => typeof a === "string");
}

export function setSystemAudioQuickActions(actions: readonly string[]): void {
  safeLocalStorage.setItem(STORAGE_KEYS.SYSTEM_AUDIO_QUICK_ACTIONS, JSON.stringify(actions));
}
