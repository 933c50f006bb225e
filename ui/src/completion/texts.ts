// Limits and the texts the completion controllers show.

/** Attachments that may go with one question. */
export const MAX_FILES = 6;

export const NO_PROVIDER_SELECTED = "Please select an AI provider in settings";
export const INVALID_PROVIDER = "Invalid provider selected";
export const GENERIC_ERROR = "An error occurred";
export const SAVE_FAILED = "Failed to save conversation. Please try again.";
export const UPLOAD_LIMIT = `You can only upload ${MAX_FILES} files`;
export const SCREENSHOT_PROCESSING_FAILED = "An error occurred processing screenshot";
export const SCREENSHOT_FAILED = "Failed to capture screenshot. Please try again.";
export const SCREEN_RECORDING_PERMISSION_REQUIRED =
  "Screen Recording permission required. Please enable it by going to System Settings > Privacy & Security > Screen & System Audio Recording. If you don't see Ostrel in the list, click the '+' button to add it. If it's already listed, make sure it's enabled. Then restart the app.";
export const INVALID_CONVERSATION_SELECTED = "Invalid conversation selected";
export const CONVERSATION_NOT_FOUND = "Conversation not found. It may have been deleted.";
export const CONVERSATION_LOAD_FAILED = "Failed to load conversation. Please try again.";

/** The screenshot button's tooltip, e.g. "Selection mode (manual) - 0/6 files". */
export function screenshotTooltip(config: { enabled: boolean; mode: string }, attached: number): string {
  const kind = config.enabled ? "Screenshot" : "Selection";
  return `${kind} mode (${config.mode}) - ${attached}/${MAX_FILES} files`;
}

export function attachmentsTitle(attached: number): string {
  return `Attached Images (${attached}/${MAX_FILES})`;
}

/** Bytes as megabytes with two decimals: "0.25 MB". */
export function megabytes(bytes: number): string {
  return `${(bytes / (1024 * 1024)).toFixed(2)} MB`;
}
