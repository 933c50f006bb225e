// The system-audio assistant's two controllers as hooks: fed from the
// application context, wired to the core's events, the shortcut and the keys.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { useApp } from "@/app";
import { readSelectedAudioDevices } from "@/engine/settings";
import { createLiveController, type LiveController, type LiveState } from "@/listen/live-controller";
import {
  createSystemAudioController,
  type PanelMode,
  type SystemAudioContext,
  type SystemAudioController,
  type SystemAudioState,
} from "@/listen/system-audio-controller";
import { useShortcutController } from "@/shortcuts";
import { setWindowHeight } from "../root/useWindowResize";
import { EXPANDED_HEIGHT_PX } from "../root/window-resize";

export const PANEL_SCROLL_STEP_PX = 100;

/** Never chosen: the empty text; the default device: null; else the device's id. */
export function outputDeviceId(): string | null {
  const stored = readSelectedAudioDevices();
  if (stored === null) return "";
  const id = stored.output.id;
  return id === "" || id === "default" ? null : id;
}

export interface SystemAudio {
  state: SystemAudioState;
  live: LiveState;
  controller: SystemAudioController;
  liveController: LiveController;
  /** The button and the shortcut: stops any capture when capturing, else starts one. */
  toggle(): Promise<void>;
  setMode(mode: PanelMode): Promise<void>;
  /** The panel's scrolling body, for the arrow keys. */
  bodyRef: React.RefObject<HTMLDivElement>;
  conversationView: boolean;
  setConversationView(on: boolean): void;
}

export function useSystemAudio(): SystemAudio {
  const app = useApp();
  const appRef = useRef(app);
  appRef.current = app;
  const [controllers] = useState(() => {
    const context = (): SystemAudioContext => ({
      systemPrompt: appRef.current.systemPrompt,
      selectedAIProvider: appRef.current.selectedAIProvider,
      allAiProviders: appRef.current.allAiProviders,
      selectedSttProvider: appRef.current.selectedSttProvider,
      allSttProviders: appRef.current.allSttProviders,
      deviceId: outputDeviceId(),
    });
    return {
      controller: createSystemAudioController({
        getContext: context,
        // Collapsing is left to the window's watcher, which knows every other popover.
        resizeWindow: (expand) => {
          if (expand) setWindowHeight(EXPANDED_HEIGHT_PX).catch((e: unknown) => console.error("Failed to resize window:", e));
        },
      }),
      liveController: createLiveController({ getContext: context }),
    };
  });
  const { controller, liveController } = controllers;
  const state = useSyncExternalStore(controller.store.subscribe, controller.store.get);
  const live = useSyncExternalStore(liveController.store.subscribe, liveController.store.get);
  const [conversationView, setConversationView] = useState(true);
  const bodyRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const detach = controller.attach();
    const detachLive = liveController.attach();
    return () => {
      detach();
      detachLive();
      liveController.dispose();
      controller.dispose();
    };
  }, [controller, liveController]);

  const toggle = async () => {
    if (controller.store.get().capturing && liveController.store.get().capturing) await liveController.stopCapture();
    await controller.toggle();
  };
  const setMode = async (mode: PanelMode) => {
    // Leaving Live ends its capture first, so the core's stop is not taken for a lost device.
    if (mode !== "live" && liveController.store.get().capturing) await liveController.stopCapture();
    await controller.setMode(mode);
  };

  const toggleRef = useRef(toggle);
  toggleRef.current = toggle;
  const shortcuts = useShortcutController();
  useEffect(() => {
    const callback = () => void toggleRef.current();
    shortcuts.registerSystemAudioCallback(callback);
    return () => shortcuts.release("systemAudio", callback);
  }, [shortcuts]);

  // Keys while the panel is open.
  useEffect(() => {
    if (!state.isPopoverOpen) return;
    const onKey = (event: KeyboardEvent) => {
      const s = controller.store.get();
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        bodyRef.current?.scrollBy({ top: event.key === "ArrowDown" ? PANEL_SCROLL_STEP_PX : -PANEL_SCROLL_STEP_PX, behavior: "smooth" });
        return;
      }
      if ((event.ctrlKey || event.metaKey) && !event.shiftKey && event.key.toLowerCase() === "k") {
        event.preventDefault();
        setConversationView((on) => !on);
        return;
      }
      if (event.key === "Enter" && event.shiftKey && (event.ctrlKey || event.metaKey)) {
        event.preventDefault();
        if (s.mode === "live") liveController.onQuery();
        return;
      }
      if (!s.capturing || !s.isContinuousMode || s.isProcessing || s.isAIProcessing) return;
      const target = event.target as HTMLElement | null;
      const inField = target !== null && (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.isContentEditable);
      if (event.key === "Enter" && !event.shiftKey && !event.ctrlKey && !event.metaKey) {
        if (inField) return;
        event.preventDefault();
        if (s.isRecordingInContinuousMode) void controller.stopAndSend();
        else void controller.startRecording();
      } else if (event.key === "Escape" && s.isRecordingInContinuousMode) {
        event.preventDefault();
        void controller.discardRecording();
      } else if (event.key === " " && !event.ctrlKey && !event.metaKey && !inField && !s.isRecordingInContinuousMode) {
        event.preventDefault();
        void controller.startRecording();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [state.isPopoverOpen, controller, liveController]);

  return {
    state,
    live,
    controller,
    liveController,
    toggle,
    setMode,
    bodyRef: bodyRef as React.RefObject<HTMLDivElement>,
    conversationView,
    setConversationView,
  };
}
