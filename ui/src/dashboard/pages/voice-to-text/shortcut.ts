import { DEFAULT_SHORTCUT_ACTIONS, formatShortcutKeyForDisplay, getPlatformDefaultKey, getShortcutsConfig } from "@/shortcuts";

/** The voice_to_text key as shown: the stored binding when enabled, else the platform default. */
export function voiceShortcutText(): string {
  const binding = getShortcutsConfig().bindings["voice_to_text"];
  if (binding?.enabled && binding.key) return formatShortcutKeyForDisplay(binding.key);
  const action = DEFAULT_SHORTCUT_ACTIONS.find((a) => a.id === "voice_to_text");
  const key = action ? getPlatformDefaultKey(action) : "";
  return key ? formatShortcutKeyForDisplay(key) : "";
}
