import { useEffect, useRef } from "react";
import { getShortcutController, type ShortcutCallback, type ShortcutController } from "./controller";

/** The window's controller; a view holding it re-attaches the window's listeners when it starts. */
export function useShortcutController(): ShortcutController {
  const controller = getShortcutController();
  useEffect(() => {
    void controller.setupListeners();
  }, [controller]);
  return controller;
}

export interface ShortcutCallbacks {
  focusInput?: () => void;
  takeScreenshot?: () => void;
  toggleAudio?: () => void;
}

/**
 * Registers a view's callbacks for focus, screenshot and voice input. The latest
 * render's callbacks run; on unmount the registrations go unless another view
 * replaced them meanwhile.
 */
export function useShortcutCallbacks(callbacks: ShortcutCallbacks): void {
  const controller = useShortcutController();
  const latest = useRef(callbacks);
  latest.current = callbacks;
  const hasFocus = callbacks.focusInput !== undefined;
  const hasScreenshot = callbacks.takeScreenshot !== undefined;
  const hasAudio = callbacks.toggleAudio !== undefined;

  useEffect(() => {
    const registered: [Parameters<ShortcutController["release"]>[0], unknown][] = [];
    if (hasFocus) {
      const input = { focus: () => latest.current.focusInput?.() };
      controller.registerInputRef(input);
      registered.push(["input", input]);
    }
    if (hasScreenshot) {
      const screenshot: ShortcutCallback = () => latest.current.takeScreenshot?.();
      controller.registerScreenshotCallback(screenshot);
      registered.push(["screenshot", screenshot]);
    }
    if (hasAudio) {
      const audio: ShortcutCallback = () => latest.current.toggleAudio?.();
      controller.registerAudioCallback(audio);
      registered.push(["audio", audio]);
    }
    return () => {
      for (const [slot, value] of registered) controller.release(slot, value);
    };
  }, [controller, hasFocus, hasScreenshot, hasAudio]);
}
