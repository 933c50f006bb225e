import { STORAGE_KEYS } from "./keys";
import { isRecord, readStoredJson } from "./json";
import { trySetItem } from "./safe-storage";

export type PasteMode = "clipboard" | "auto-paste";
export type RecordingMode = "toggle" | "hold-to-talk";

export interface VoiceToTextConfig {
  enabled: boolean;
  pasteMode: PasteMode;
  recordingMode: RecordingMode;
}

export const DEFAULT_VOICE_TO_TEXT_CONFIG: VoiceToTextConfig = {
  enabled: false,
  pasteMode: "clipboard",
  recordingMode: "toggle",
};

/** The defaults overlaid by whatever fields the stored record has. */
export function getVoiceToTextConfig(): VoiceToTextConfig {
  const d = DEFAULT_VOICE_TO_TEXT_CONFIG;
  const stored = readStoredJson(STORAGE_KEYS.VOICE_TO_TEXT_CONFIG);
  if (stored.kind === "missing") return { ...d };
  if (stored.kind === "invalid" || !isRecord(stored.value)) {
    console.error("Failed to get voice-to-text config:", stored.kind === "invalid" ? stored.error : stored.value);
    return { ...d };
  }
  const r = stored.value;
  return {
    enabled: typeof r["enabled"] === "boolean" ? r["enabled"] : d.enabled,
    pasteMode: r["pasteMode"] === "clipboard" || r["pasteMode"] === "auto-paste" ? r["pasteMode"] : d.pasteMode,
    recordingMode:
      r["recordingMode"] === "toggle" || r["recordingMode"] === "hold-to-talk" ? r["recordingMode"] : d.recordingMode,
  };
}

export function setVoiceToTextConfig(config: VoiceToTextConfig): void {
  const failure = trySetItem(STORAGE_KEYS.VOICE_TO_TEXT_CONFIG, JSON.stringify(config));
  if (failure !== null) console.error("Failed to save voice-to-text config:", failure);
}
