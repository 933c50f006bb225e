// The built-in actions, their default keys and the key-text vocabulary.

export type ShortcutPlatform = "macos" | "windows" | "linux";

export interface ShortcutAction {
  id: string;
  name: string;
  description: string;
  defaultKey: Record<ShortcutPlatform, string>;
}

export interface ShortcutBinding {
  action: string;
  key: string;
  enabled: boolean;
}

/** Stored under the "shortcuts" key; also the exact record `update_shortcuts` takes. */
export interface ShortcutsConfig {
  bindings: Record<string, ShortcutBinding>;
  customActions: ShortcutAction[];
}

function keys(macos: string, other: string): Record<ShortcutPlatform, string> {
  return { macos, windows: other, linux: other };
}

export const DEFAULT_SHORTCUT_ACTIONS: readonly ShortcutAction[] = [
  {
    id: "toggle_dashboard",
    name: "Toggle Dashboard",
    description: "Open/Close the dashboard window",
    defaultKey: keys("cmd+shift+d", "ctrl+shift+d"),
  },
  {
    id: "toggle_window",
    name: "Toggle Window",
    description: "Show/Hide the main window",
    defaultKey: keys("cmd+backslash", "ctrl+backslash"),
  },
  {
    id: "focus_input",
    name: "Refocus Input Box",
    description: "Bring Ostrel forward and place the cursor in the input area",
    defaultKey: keys("cmd+shift+i", "ctrl+shift+i"),
  },
  {
    id: "move_window",
    name: "Move Window",
    description: "Move overlay with arrow keys (hold to move continuously)",
    // Modifiers only: the core adds the arrow keys.
    defaultKey: keys("cmd", "ctrl"),
  },
  {
    id: "system_audio",
    name: "System Audio",
    description: "Toggle system audio capture",
    defaultKey: keys("cmd+shift+m", "ctrl+shift+m"),
  },
  {
    id: "audio_recording",
    name: "Voice Input",
    description: "Start voice recording",
    defaultKey: keys("cmd+shift+a", "ctrl+shift+a"),
  },
  {
    id: "screenshot",
    name: "Screenshot",
    description: "Capture screenshot",
    defaultKey: keys("cmd+shift+s", "ctrl+shift+s"),
  },
  {
    id: "listen_mode_query",
    name: "Ask AI",
    description: "Send current input or transcript to AI for response",
    defaultKey: keys("cmd+shift+enter", "ctrl+shift+enter"),
  },
  {
    id: "voice_to_text",
    name: "Voice to Text",
    description: "Record and transcribe voice to text from anywhere",
    defaultKey: keys("cmd+shift+t", "ctrl+shift+t"),
  },
];

export const MODIFIER_NAMES: readonly string[] = ["cmd", "ctrl", "alt", "shift"];

const NAMED_KEYS = [
  "space",
  "return",
  "enter",
  "tab",
  "backspace",
  "delete",
  "esc",
  "escape",
  "up",
  "down",
  "left",
  "right",
  "backslash",
  "slash",
  "comma",
  "period",
  "minus",
  "equal",
  "plus",
  "bracketleft",
  "bracketright",
  "semicolon",
  "quote",
  "grave",
];

function range(count: number, name: (i: number) => string): string[] {
  return Array.from({ length: count }, (_, i) => name(i));
}

export const KEY_NAMES: ReadonlySet<string> = new Set([
  ...range(26, (i) => String.fromCharCode(97 + i)),
  ...range(10, (i) => String(i)),
  ...range(12, (i) => `f${i + 1}`),
  ...NAMED_KEYS,
]);
