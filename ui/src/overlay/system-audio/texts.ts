// Texts of the system-audio panel and its button.
export const TOOLTIP_SETUP = "Setup required - Click for instructions";
export const TOOLTIP_ERROR_PREFIX = "Error: ";
export const TOOLTIP_TRANSCRIBING = "Transcribing audio...";
export const TOOLTIP_STOP = "Stop system audio capture";
export const TOOLTIP_START = "Start system audio capture";
export const SCREENSHOT_TOOLTIP = "Capture screenshot to include with transcription";
export const NEW_TOOLTIP = "Start a new conversation";

export const MODE_LABELS = { live: "Live", manual: "Manual", auto: "Auto" } as const;

export const AUTO_TITLE = "Auto-detect Mode";
export const AUTO_HELP =
  "Speech is automatically detected from system audio. When someone speaks, it will be captured and transcribed.";
export const MANUAL_TITLE = "Manual Mode";
export const MANUAL_HELP = "Press the record button or use keyboard shortcuts to manually control recording.";
export const SCREENSHOT_HELP = [
  "Screenshot: Captures your current screen and attaches it to your next transcription.",
  "The AI will receive both the transcribed audio and the screenshot image, allowing it to provide context-aware responses based on what you're viewing.",
  "The screenshot is automatically cleared after each message is sent.",
];

/** "1.2 s" for the latency line. */
export function seconds(ms: number): string {
  return `${(ms / 1000).toFixed(ms < 10_000 ? 2 : 1)} s`;
}

/** Minutes and two-digit seconds. */
export function clock(totalSecs: number): string {
  const s = Math.max(0, Math.floor(totalSecs));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}
