// What the overlay panel does once when it starts: listen for the core's shortcut
// events and hand the core the stored configuration, which it waits for.
import { invoke } from "@/bus";
import { getShortcutsConfig } from "./config";
import { REGISTRATION_ERROR_WINDOW_EVENT, getShortcutController, type ShortcutController } from "./controller";

export interface RegistrationErrorEntry {
  action: string;
  key: string;
  error: string;
}

/** The entries of a registration-error list that name both an action and a key. */
export function readRegistrationErrors(detail: unknown): RegistrationErrorEntry[] {
  if (!Array.isArray(detail)) return [];
  return detail.flatMap((entry: unknown) => {
    if (!Array.isArray(entry)) return [];
    const [action, key, error] = entry as unknown[];
    if (typeof action !== "string" || action === "" || typeof key !== "string" || key === "") return [];
    return [{ action, key, error: typeof error === "string" ? error : String(error ?? "") }];
  });
}

function logRegistrationErrors(event: Event): void {
  const entries = readRegistrationErrors((event as CustomEvent<unknown>).detail);
  console.warn("Some shortcuts could not be registered:", entries);
}

export async function sendShortcutsToCore(): Promise<void> {
  await invoke<null>("update_shortcuts", { config: getShortcutsConfig() });
}

let started: Promise<void> | null = null;

/** Once per window; later calls get the first call's promise. Never rejects. */
export function startOverlayShortcuts(controller: ShortcutController = getShortcutController()): Promise<void> {
  started ??= (async () => {
    window.addEventListener(REGISTRATION_ERROR_WINDOW_EVENT, logRegistrationErrors);
    // Listeners first, so an error event about this very configuration is heard.
    await controller.setupListeners();
    try {
      await sendShortcutsToCore();
    } catch (e) {
      console.error("Failed to initialize shortcuts:", e);
    }
  })();
  return started;
}

/** Tests start a fresh window. */
export function resetOverlayShortcutsStart(): void {
  window.removeEventListener(REGISTRATION_ERROR_WINDOW_EVENT, logRegistrationErrors);
  started = null;
}
