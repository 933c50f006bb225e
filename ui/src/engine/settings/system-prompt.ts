import { STORAGE_KEYS } from "./keys";
import { safeLocalStorage } from "./safe-storage";
import { DEFAULT_SYSTEM_PROMPT } from "./texts";

/** The stored active prompt, or the built-in one when missing or empty. */
export function getActiveSystemPrompt(): string {
  const stored = safeLocalStorage.getItem(STORAGE_KEYS.SYSTEM_PROMPT);
  return stored !== null && stored !== "" ? stored : DEFAULT_SYSTEM_PROMPT;
}

export function getStoredSystemPrompt(): string | null {
  const stored = safeLocalStorage.getItem(STORAGE_KEYS.SYSTEM_PROMPT);
  return stored !== null && stored !== "" ? stored : null;
}

export function setStoredSystemPrompt(prompt: string): void {
  safeLocalStorage.setItem(STORAGE_KEYS.SYSTEM_PROMPT, prompt);
}

/** The selected stored prompt's id; null when none or not a number. */
export function getSelectedSystemPromptId(): number | null {
  const stored = safeLocalStorage.getItem(STORAGE_KEYS.SELECTED_SYSTEM_PROMPT_ID);
  if (stored === null || !/^\d+$/.test(stored.trim())) return null;
  return Number(stored.trim());
}

export function setSelectedSystemPromptId(id: number | null): void {
  if (id === null) safeLocalStorage.removeItem(STORAGE_KEYS.SELECTED_SYSTEM_PROMPT_ID);
  else safeLocalStorage.setItem(STORAGE_KEYS.SELECTED_SYSTEM_PROMPT_ID, String(id));
}
