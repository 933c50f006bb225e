// The rules that tie the selected stored prompt to the settings keys
// "system_prompt" and "selected_system_prompt_id". The active text is a copy:
// it survives edits and deletion of its row until another prompt is selected.
import {
  DEFAULT_SYSTEM_PROMPT,
  OTHER_STORAGE_KEYS,
  safeLocalStorage,
  STORAGE_KEYS,
} from "@/engine/settings";
import type { SystemPrompt } from "./system-prompts";

export interface SelectionOutcome {
  selectedId: number | null;
  /** The window's new active text, when it changes. */
  systemPrompt?: string;
}

/**
 * Run whenever the list or the selection changes. An empty list changes
 * nothing, so a selection survives while the prompts are not (yet) read.
 */
export function keepSelectionValid(
  prompts: readonly SystemPrompt[],
  selectedId: number | null,
): SelectionOutcome {
  if (selectedId === null || prompts.length === 0) return { selectedId };
  const row = prompts.find((p) => p.id === selectedId);
  // In this window only: the stored "system_prompt" is not rewritten.
  if (row) return { selectedId, systemPrompt: row.prompt };
  safeLocalStorage.removeItem(STORAGE_KEYS.SELECTED_SYSTEM_PROMPT_ID);
  const stored = safeLocalStorage.getItem(STORAGE_KEYS.SYSTEM_PROMPT);
  if (stored === null || stored === "") {
    safeLocalStorage.setItem(STORAGE_KEYS.SYSTEM_PROMPT, DEFAULT_SYSTEM_PROMPT);
    return { selectedId: null, systemPrompt: DEFAULT_SYSTEM_PROMPT };
  }
  return { selectedId: null };
}

/** Makes a listed prompt the active one and stores it; null when the id is not listed. */
export function selectPrompt(prompts: readonly SystemPrompt[], id: number): SystemPrompt | null {
  const row = prompts.find((p) => p.id === id);
  if (!row) return null;
  safeLocalStorage.setItem(STORAGE_KEYS.SYSTEM_PROMPT, row.prompt);
  safeLocalStorage.setItem(STORAGE_KEYS.SELECTED_SYSTEM_PROMPT_ID, String(row.id));
  safeLocalStorage.removeItem(OTHER_STORAGE_KEYS.SELECTED_OSTREL_PROMPT);
  return row;
}
