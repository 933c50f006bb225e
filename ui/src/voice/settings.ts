// Voice settings of this folder's own: whether dictation puts the earlier clipboard back.
import { onStorageChange, safeLocalStorage } from "@/engine/settings";

export const KEEP_CLIPBOARD_KEY = "voice_to_text_keep_clipboard";

/** On unless turned off on the voice-to-text page. */
export function readKeepClipboard(): boolean {
  return safeLocalStorage.getItem(KEEP_CLIPBOARD_KEY) !== "false";
}

export function writeKeepClipboard(keep: boolean): void {
  safeLocalStorage.setItem(KEEP_CLIPBOARD_KEY, keep ? "true" : "false");
}

export { onStorageChange };
