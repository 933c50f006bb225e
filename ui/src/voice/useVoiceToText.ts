// The overlay's voice-to-text controller: one per view, its shortcut callbacks registered
// while the view lives, `enabled` following the stored configuration from any window.
import { useEffect, useState, useSyncExternalStore } from "react";
import { getVoiceToTextConfig, onStorageChange, STORAGE_KEYS } from "@/engine/settings";
import { useShortcutController, type ShortcutCallback } from "@/shortcuts";
import { createPageDictation } from "./dictation";
import type { VoiceToTextController, VoiceToTextState } from "./voice-to-text-controller";

export interface VoiceToText extends VoiceToTextState {
  enabled: boolean;
  toggleRecording(): void;
}

export function useVoiceToText(create: () => VoiceToTextController = createPageDictation): VoiceToText {
  const [controller] = useState(create);
  const shortcuts = useShortcutController();
  const [enabled, setEnabled] = useState(() => getVoiceToTextConfig().enabled);
  const state = useSyncExternalStore(controller.subscribe, controller.getState);

  useEffect(
    () => onStorageChange([STORAGE_KEYS.VOICE_TO_TEXT_CONFIG], () => setEnabled(getVoiceToTextConfig().enabled)),
    [],
  );

  useEffect(() => {
    const pressed: ShortcutCallback = () => controller.pressed();
    const released: ShortcutCallback = () => controller.released();
    shortcuts.registerVoiceToTextPressedCallback(pressed);
    shortcuts.registerVoiceToTextReleasedCallback(released);
    return () => {
      shortcuts.release("voiceToTextPressed", pressed);
      shortcuts.release("voiceToTextReleased", released);
    };
  }, [controller, shortcuts]);

  useEffect(() => () => controller.dispose(), [controller]);

  return { ...state, enabled, toggleRecording: controller.toggleRecording };
}
