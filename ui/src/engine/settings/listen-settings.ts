// Stored settings of the system-audio assistant: segmentation ("vad_config")
// and the live transcript ("listen_mode_config", "listen_mode_context").
import { OTHER_STORAGE_KEYS } from "./keys";
import { isRecord, readStoredJson } from "./json";
import { safeLocalStorage } from "./safe-storage";

/** The core's segmentation record; every field is required by the core. */
export interface VadConfig {
  enabled: boolean;
  hop_size: number;
  sensitivity_rms: number;
  peak_threshold: number;
  silence_chunks: number;
  min_speech_chunks: number;
  pre_speech_chunks: number;
  noise_gate_threshold: number;
  max_recording_duration_secs: number;
}

export const DEFAULT_VAD_CONFIG: Readonly<VadConfig> = Object.freeze({
  enabled: true,
  hop_size: 1024,
  sensitivity_rms: 0.012,
  peak_threshold: 0.035,
  silence_chunks: 45,
  min_speech_chunks: 7,
  pre_speech_chunks: 12,
  noise_gate_threshold: 0.003,
  max_recording_duration_secs: 180,
});

const UNSIGNED_FIELDS = [
  "hop_size",
  "silence_chunks",
  "min_speech_chunks",
  "pre_speech_chunks",
  "max_recording_duration_secs",
] as const;
const FLOAT_FIELDS = ["sensitivity_rms", "peak_threshold", "noise_gate_threshold"] as const;

/**
 * A stored record merged field by field over the defaults: a field that is
 * missing or of the wrong kind takes its default, so one bad field never makes
 * every start fail in the core.
 */
export function normaliseVadConfig(value: unknown): VadConfig {
  const r = isRecord(value) ? value : {};
  const out: VadConfig = { ...DEFAULT_VAD_CONFIG };
  if (typeof r["enabled"] === "boolean") out.enabled = r["enabled"];
  for (const key of UNSIGNED_FIELDS) {
    const v = r[key];
    if (typeof v === "number" && Number.isInteger(v) && v >= 0) out[key] = v;
  }
  for (const key of FLOAT_FIELDS) {
    const v = r[key];
    if (typeof v === "number" && Number.isFinite(v) && v >= 0) out[key] = v;
  }
  if (out.hop_size === 0) out.hop_size = DEFAULT_VAD_CONFIG.hop_size;
  if (out.sensitivity_rms > 1) out.sensitivity_rms = DEFAULT_VAD_CONFIG.sensitivity_rms;
  if (out.max_recording_duration_secs > 3600 || out.max_recording_duration_secs === 0) {
    out.max_recording_duration_secs = DEFAULT_VAD_CONFIG.max_recording_duration_secs;
  }
  return out;
}

export function getVadConfig(): VadConfig {
  const stored = readStoredJson(OTHER_STORAGE_KEYS.VAD_CONFIG);
  if (stored.kind === "invalid") console.error("Failed to parse stored VAD config; using the defaults");
  return normaliseVadConfig(stored.kind === "value" ? stored.value : undefined);
}

export function setVadConfig(config: VadConfig): void {
  safeLocalStorage.setItem(OTHER_STORAGE_KEYS.VAD_CONFIG, JSON.stringify(config));
}

export interface ListenModeConfig {
  chunkIntervalSecs: number;
  answerPrompt: string;
  contextPrompt: string;
  /** Kept for stored records; nothing reads it. */
  enabled: boolean;
}

export const MIN_CHUNK_INTERVAL_SECS = 3;
export const MAX_CHUNK_INTERVAL_SECS = 30;

export const DEFAULT_LISTEN_MODE_CONFIG: Readonly<ListenModeConfig> = Object.freeze({
  chunkIntervalSecs: 5,
  answerPrompt:
    "Based on the following conversation transcript and context, help me respond appropriately. Be concise and actionable.",
  contextPrompt:
    "Summarize the key points of this conversation in 2-3 sentences for future context. Focus on the main topic, decisions made, and important details.",
  enabled: false,
});

export function normaliseListenModeConfig(value: unknown): ListenModeConfig {
  const r = isRecord(value) ? value : {};
  const out: ListenModeConfig = { ...DEFAULT_LISTEN_MODE_CONFIG };
  const interval = r["chunkIntervalSecs"];
  if (typeof interval === "number" && Number.isFinite(interval)) {
    out.chunkIntervalSecs = Math.min(MAX_CHUNK_INTERVAL_SECS, Math.max(MIN_CHUNK_INTERVAL_SECS, Math.round(interval)));
  }
  if (typeof r["answerPrompt"] === "string") out.answerPrompt = r["answerPrompt"];
  if (typeof r["contextPrompt"] === "string") out.contextPrompt = r["contextPrompt"];
  if (typeof r["enabled"] === "boolean") out.enabled = r["enabled"];
  return out;
}

export function getListenModeConfig(): ListenModeConfig {
  const stored = readStoredJson(OTHER_STORAGE_KEYS.LISTEN_MODE_CONFIG);
  if (stored.kind === "invalid") console.error("Failed to parse listen mode config; using the defaults");
  return normaliseListenModeConfig(stored.kind === "value" ? stored.value : undefined);
}

export function setListenModeConfig(config: ListenModeConfig): void {
  safeLocalStorage.setItem(OTHER_STORAGE_KEYS.LISTEN_MODE_CONFIG, JSON.stringify(config));
}

export function getListenModeContext(): string {
  return safeLocalStorage.getItem(OTHER_STORAGE_KEYS.LISTEN_MODE_CONTEXT) ?? "";
}

export function setListenModeContext(summary: string): void {
  if (summary === "") safeLocalStorage.removeItem(OTHER_STORAGE_KEYS.LISTEN_MODE_CONTEXT);
  else safeLocalStorage.setItem(OTHER_STORAGE_KEYS.LISTEN_MODE_CONTEXT, summary);
}
