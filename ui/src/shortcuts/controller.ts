// Turns the core's shortcut events into calls of what the window's views registered.
// One registry per window: the last registration of each kind wins, and exactly one
// listener per event is attached however many views hold the controller.
import { listen, type Unlisten } from "@/bus";

export type ShortcutCallback = () => void | Promise<void>;

/** What "focus-text-input" focuses: an input element, or anything that can take the focus. */
export interface Focusable {
  focus(): void;
}

export const FOCUS_DELAY_MS = 100;
export const SCREENSHOT_GUARD_MS = 300;
export const REGISTRATION_ERROR_WINDOW_EVENT = "shortcutRegistrationError";

/** One entry of "shortcut-registration-error": [action id, key text, error text]. */
export type RegistrationFailure = [action: string, key: string, error: string];

type Slot = "input" | "audio" | "screenshot" | "systemAudio" | "voiceToTextPressed" | "voiceToTextReleased";

export interface ShortcutController {
  registerInputRef(element: Focusable | null): void;
  registerAudioCallback(callback: ShortcutCallback): void;
  registerScreenshotCallback(callback: ShortcutCallback): void;
  registerSystemAudioCallback(callback: ShortcutCallback): void;
  registerVoiceToTextPressedCallback(callback: ShortcutCallback): void;
  registerVoiceToTextReleasedCallback(callback: ShortcutCallback): void;
  registerCustomShortcutCallback(actionId: string, callback: ShortcutCallback): void;
  unregisterCustomShortcutCallback(actionId: string): void;
  /** Drops a registration only if nothing replaced it since (a holder going away). */
  release(slot: Slot, registered: unknown): void;
  /** Detaches the listeners attached before in this window, then attaches all again. */
  setupListeners(): Promise<void>;
  /** Detaches every listener (tests and teardown). */
  detachListeners(): Promise<void>;
}

export interface ControllerDeps {
  listen: typeof listen;
  now: () => number;
  dispatchWindowEvent: (name: string, detail: unknown) => void;
}

const defaultDeps: ControllerDeps = {
  listen,
  now: () => performance.now(),
  dispatchWindowEvent: (name, detail) => window.dispatchEvent(new CustomEvent(name, { detail })),
};

interface Attached {
  label: string;
  unlisten: Unlisten;
}

function run(callback: ShortcutCallback, failure: string): void {
  try {
    const result = callback();
    if (result instanceof Promise) result.catch((e: unknown) => console.error(failure, e));
  } catch (e) {
    console.error(failure, e);
  }
}

export function createShortcutController(deps: ControllerDeps = defaultDeps): ShortcutController {
  const slots: Record<Slot, unknown> = {
    input: null,
    audio: null,
    screenshot: null,
    systemAudio: null,
    voiceToTextPressed: null,
    voiceToTextReleased: null,
  };
  const custom = new Map<string, ShortcutCallback>();
  let lastScreenshotAt: number | null = null;
  let attached: Attached[] = [];
  // Attaching is asynchronous: chaining keeps two views starting together from
  // each ending up with their own set.
  let chain: Promise<void> = Promise.resolve();

  const callbackIn = (slot: Slot): ShortcutCallback | null => {
    const value = slots[slot];
    return typeof value === "function" ? (value as ShortcutCallback) : null;
  };

  const handlers: { event: string; label: string; handle: (payload: unknown) => void }[] = [
    {
      event: "focus-text-input",
      label: "focus listener",
      handle: () => {
        // Let the panel become key first, or the focus is lost again.
        setTimeout(() => {
          const input = slots.input as Focusable | null;
          try {
            input?.focus();
          } catch (e) {
            console.error("Failed to focus the input:", e);
          }
        }, FOCUS_DELAY_MS);
      },
    },
    {
      event: "start-audio-recording",
      label: "audio listener",
      handle: () => {
        const callback = callbackIn("audio");
        if (callback) run(callback, "Audio shortcut callback failed:");
      },
    },
    {
      event: "trigger-screenshot",
      label: "screenshot listener",
      handle: () => {
        const at = deps.now();
        if (lastScreenshotAt !== null && at - lastScreenshotAt < SCREENSHOT_GUARD_MS) return;
        lastScreenshotAt = at;
        const callback = callbackIn("screenshot");
        if (!callback) {
          console.warn("Screenshot shortcut triggered but no callback registered.");
          return;
        }
        run(callback, "Screenshot shortcut callback failed:");
      },
    },
    {
      event: "toggle-system-audio",
      label: "system audio listener",
      handle: () => {
        const callback = callbackIn("systemAudio");
        if (callback) run(callback, "System audio shortcut callback failed:");
      },
    },
    {
      event: "voice-to-text-pressed",
      label: "voice-to-text pressed listener",
      handle: () => {
        const callback = callbackIn("voiceToTextPressed");
        if (callback) run(callback, "Voice-to-text pressed callback failed:");
      },
    },
    {
      event: "voice-to-text-released",
      label: "voice-to-text released listener",
      handle: () => {
        const callback = callbackIn("voiceToTextReleased");
        if (callback) run(callback, "Voice-to-text released callback failed:");
      },
    },
    {
      event: "custom-shortcut-triggered",
      label: "custom shortcut listener",
      handle: (payload) => {
        const action =
          typeof payload === "object" && payload !== null ? (payload as { action?: unknown }).action : undefined;
        const id = typeof action === "string" ? action : String(action);
        const callback = custom.get(id);
        if (!callback) {
          console.warn(`No callback registered for custom shortcut: ${id}`);
          return;
        }
        run(callback, `Custom shortcut callback failed for ${id}:`);
      },
    },
    {
      event: "shortcut-registration-error",
      label: "registration error listener",
      handle: (payload) => deps.dispatchWindowEvent(REGISTRATION_ERROR_WINDOW_EVENT, payload),
    },
  ];

  const detach = () => {
    const previous = attached;
    attached = [];
    for (const { label, unlisten } of previous) {
      try {
        unlisten();
      } catch (e) {
        console.warn(`Error cleaning up ${label}:`, e);
      }
    }
  };

  const attach = async () => {
    const results = await Promise.allSettled(
      handlers.map(async ({ event, label, handle }) => {
        const unlisten = await deps.listen(event, handle);
        attached.push({ label, unlisten });
      }),
    );
    const failed = results.find((r): r is PromiseRejectedResult => r.status === "rejected");
    if (failed) console.error("Failed to setup event listeners:", failed.reason);
  };

  const enqueue = (step: () => void | Promise<void>): Promise<void> => {
    chain = chain.then(step, step);
    return chain;
  };

  return {
    registerInputRef: (element) => {
      slots.input = element;
    },
    registerAudioCallback: (callback) => {
      slots.audio = callback;
    },
    registerScreenshotCallback: (callback) => {
      slots.screenshot = callback;
    },
    registerSystemAudioCallback: (callback) => {
      slots.systemAudio = callback;
    },
    registerVoiceToTextPressedCallback: (callback) => {
      slots.voiceToTextPressed = callback;
    },
    registerVoiceToTextReleasedCallback: (callback) => {
      slots.voiceToTextReleased = callback;
    },
    registerCustomShortcutCallback: (actionId, callback) => {
      custom.set(actionId, callback);
    },
    unregisterCustomShortcutCallback: (actionId) => {
      custom.delete(actionId);
    },
    release: (slot, registered) => {
      if (slots[slot] === registered) slots[slot] = null;
    },
    setupListeners: () =>
      enqueue(async () => {
        detach();
        await attach();
      }),
    detachListeners: () => enqueue(detach),
  };
}

let windowController: ShortcutController | null = null;

/** The controller of this window, created on first use. */
export function getShortcutController(): ShortcutController {
  windowController ??= createShortcutController();
  return windowController;
}
