// Actions of a window's first start, each guarded by its flag key so that
// they run once per profile (and again after a failure).
import {
  getCustomizableState,
  OSTREL_DEFAULT_PROMPT,
  OSTREL_DEFAULT_PROMPT_NAME,
  safeLocalStorage,
  setSelectedSystemPromptId,
  setStoredSystemPrompt,
  STORAGE_KEYS,
} from "@/engine/settings";
import { createSystemPrompt, getAllSystemPrompts } from "@/store/system-prompts";
import { setLoginItem } from "./core-settings";

const FIRST_START_LOCK = "ostrel-first-start";

interface LockManagerLike {
  request<T>(name: string, callback: () => Promise<T>): Promise<T>;
}

/**
 * The panel and the dashboard start together: without a lock shared by the
 * windows both would seed the built-in prompt.
 */
function withFirstStartLock<T>(action: () => Promise<T>): Promise<T> {
  const locks = (globalThis.navigator as { locks?: LockManagerLike } | undefined)?.locks;
  if (!locks || typeof locks.request !== "function") return action();
  return locks.request(FIRST_START_LOCK, action);
}

function flagSet(key: string): boolean {
  return safeLocalStorage.getItem(key) === "true";
}

/** Applies the autostart setting to the login item once. */
export async function initializeAutostart(): Promise<void> {
  if (flagSet(STORAGE_KEYS.AUTOSTART_INITIALIZED)) return;
  try {
    await setLoginItem(getCustomizableState().autostart.isEnabled);
    safeLocalStorage.setItem(STORAGE_KEYS.AUTOSTART_INITIALIZED, "true");
  } catch (e) {
    console.debug("Autostart initialization skipped:", e);
  }
}

/**
 * Stores and selects the built-in prompt once. Resolves with the new active
 * text, or null when nothing was seeded.
 */
export async function seedInitialPrompt(): Promise<string | null> {
  if (flagSet(STORAGE_KEYS.INITIAL_PROMPT_SEEDED)) return null;
  try {
    // The other window may have seeded it a moment ago: its flag write reaches this window's
    // storage later than its row reaches the database.
    const existing = (await getAllSystemPrompts()).find(
      (p) => p.name === OSTREL_DEFAULT_PROMPT_NAME && p.prompt === OSTREL_DEFAULT_PROMPT,
    );
    const row =
      existing ?? (await createSystemPrompt({ name: OSTREL_DEFAULT_PROMPT_NAME, prompt: OSTREL_DEFAULT_PROMPT }));
    setStoredSystemPrompt(OSTREL_DEFAULT_PROMPT);
    setSelectedSystemPromptId(row.id);
    safeLocalStorage.setItem(STORAGE_KEYS.INITIAL_PROMPT_SEEDED, "true");
    return OSTREL_DEFAULT_PROMPT;
  } catch (e) {
    console.debug("Default prompt seeding skipped:", e);
    return null;
  }
}

export interface FirstStartResult {
  seededPrompt: string | null;
}

export function runFirstStartActions(): Promise<FirstStartResult> {
  return withFirstStartLock(async () => {
    await initializeAutostart();
    return { seededPrompt: await seedInitialPrompt() };
  });
}
