import { STORAGE_KEYS } from "./keys";
import { isRecord, readStoredJson, type JsonRecord } from "./json";
import { safeLocalStorage } from "./safe-storage";

export type ScreenshotMode = "manual" | "auto";

export interface ScreenshotConfig {
  mode: ScreenshotMode;
  autoPrompt: string;
  /** True: capture the whole screen at once; false: the user drags an area. */
  enabled: boolean;
}

export const DEFAULT_SCREENSHOT_AUTO_PROMPT = "Analyze this screenshot and provide insights";

/** In memory before anything is loaded: whole-screen capture. */
export const DEFAULT_SCREENSHOT_CONFIG: ScreenshotConfig = {
  mode: "manual",
  autoPrompt: DEFAULT_SCREENSHOT_AUTO_PROMPT,
  enabled: true,
};

/** A stored record without `enabled` means area selection, unlike the fresh default. */
export function screenshotConfigFromRecord(record: JsonRecord): ScreenshotConfig {
  const mode = record["mode"];
  const autoPrompt = record["autoPrompt"];
  const enabled = record["enabled"];
  return {
    mode: mode === "manual" || mode === "auto" ? mode : "manual",
    autoPrompt: typeof autoPrompt === "string" ? autoPrompt : DEFAULT_SCREENSHOT_AUTO_PROMPT,
    enabled: typeof enabled === "boolean" ? enabled : false,
  };
}

/**
 * The stored configuration: null when none is stored or it is not a record
 * (the caller keeps what it has).
 */
export function readScreenshotConfig(): ScreenshotConfig | null {
  const stored = readStoredJson(STORAGE_KEYS.SCREENSHOT_CONFIG);
  if (stored.kind === "missing") return null;
  if (stored.kind === "invalid" || !isRecord(stored.value)) {
    console.error("Failed to parse screenshot configuration");
    return null;
  }
  return screenshotConfigFromRecord(stored.value);
}

/** Every change writes the whole record. */
export function writeScreenshotConfig(config: ScreenshotConfig): void {
  safeLocalStorage.setItem(STORAGE_KEYS.SCREENSHOT_CONFIG, JSON.stringify(config));
}
