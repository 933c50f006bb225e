// The shortcut recorder's rules: which key text a key press gives, what the user is told,
// and what Save checks before a key is taken. No React here: the page's hook holds the state.
import type { ShortcutPlatform } from "./actions";
import { validateShortcutKey } from "./config";

/** The parts of a keyboard event the recorder reads. */
export interface KeyPress {
  code: string;
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

/** What `navigator.keyboard.getLayoutMap()` answers: physical code → the layout's character. */
export type LayoutMap = ReadonlyMap<string, string>;

export interface RecorderState {
  keys: string[];
  message: string;
}

export const MOVE_WINDOW_ID = "move_window";

export const RECORDER_TEXTS = {
  moveArrow: "Arrow keys are automatic for Move Window. Only set modifiers.",
  moveNeedsModifier: "Must include at least one modifier (Cmd/Ctrl/Alt/Shift)",
  needsModifierAndKey: "Must include at least one modifier (Cmd/Ctrl/Alt/Shift) and one key",
  saveMoveTooShort: "Move Window needs at least one modifier",
  saveTooShort: "Shortcut must have at least one modifier and one key",
  invalid: "Invalid shortcut combination",
  unsupported: "This shortcut combination is not supported",
  validateFailed: "Failed to validate shortcut",
  waiting: "Waiting for keys...",
  moveHint: "Press modifier keys (e.g., Cmd+Shift). Arrow keys work automatically.",
  hint: "Press a key combination now (e.g., Cmd+Shift+K)",
  captured: '✓ Shortcut captured! Click "Save" to apply.',
} as const;

/** Applied to the pressed key's lower-case name; any other name is used unchanged. */
export const KEY_NAME_MAP: Readonly<Record<string, string>> = {
  arrowup: "up",
  arrowdown: "down",
  arrowleft: "left",
  arrowright: "right",
  " ": "space",
  escape: "esc",
  backspace: "backspace",
  delete: "delete",
  tab: "tab",
  "[": "bracketleft",
  "]": "bracketright",
  ";": "semicolon",
  "'": "quote",
  "`": "grave",
  "\\": "backslash",
  "/": "slash",
  ",": "comma",
  ".": "period",
  "-": "minus",
  "=": "equal",
  "+": "plus",
};

const MODIFIER_KEYS = new Set(["control", "alt", "shift", "meta"]);

/** Codes of the modifier keys themselves, as names of KEY_NAME's "pressed alone" set. */
const MODIFIER_CODES: Readonly<Record<string, string>> = {
  ControlLeft: "control",
  ControlRight: "control",
  ShiftLeft: "shift",
  ShiftRight: "shift",
  AltLeft: "alt",
  AltRight: "alt",
  MetaLeft: "meta",
  MetaRight: "meta",
  OSLeft: "meta",
  OSRight: "meta",
};

/** Keys whose name does not depend on the layout. */
const NAMED_CODES: Readonly<Record<string, string>> = {
  ArrowUp: "arrowup",
  ArrowDown: "arrowdown",
  ArrowLeft: "arrowleft",
  ArrowRight: "arrowright",
  Space: " ",
  Escape: "escape",
  Backspace: "backspace",
  Delete: "delete",
  Tab: "tab",
  Enter: "enter",
  NumpadEnter: "enter",
};

/** The US layout's characters, for a web view without a layout map. */
const US_CODES: Readonly<Record<string, string>> = {
  BracketLeft: "[",
  BracketRight: "]",
  Semicolon: ";",
  Quote: "'",
  Backquote: "`",
  Backslash: "\\",
  IntlBackslash: "\\",
  Slash: "/",
  Comma: ",",
  Period: ".",
  Minus: "-",
  Equal: "=",
};

function usCharacter(code: string): string | undefined {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1]!.toLowerCase();
  const digit = /^(?:Digit|Numpad)([0-9])$/.exec(code);
  if (digit) return digit[1]!;
  if (/^F([1-9]|1[0-2])$/.test(code)) return code.toLowerCase();
  return US_CODES[code];
}

/**
 * The pressed key's name before the key-name mapping. The physical key decides, not the
 * character Shift or AltGr made of it: Shift+1 is "1", and on any layout the name is the
 * character the layout puts on that key unshifted, which is the key the core grabs.
 */
export function pressedKeyName(press: KeyPress, layout: LayoutMap | null): string {
  const modifier = MODIFIER_CODES[press.code];
  if (modifier) return modifier;
  const named = NAMED_CODES[press.code];
  if (named) return named;
  const fromLayout = layout?.get(press.code);
  if (fromLayout && fromLayout.length > 0) return fromLayout.toLowerCase();
  return usCharacter(press.code) ?? press.key.toLowerCase();
}

export function mapKeyName(lowerCaseName: string): string {
  return KEY_NAME_MAP[lowerCaseName] ?? lowerCaseName;
}

/**
 * Modifier parts in stored order. Super is "cmd" (the core grabs "cmd" as Super here, and on
 * macOS Cmd is the same key); Ctrl is "ctrl" except on macOS, where Cmd and Ctrl both give "cmd".
 */
export function modifierParts(press: KeyPress, platform: ShortcutPlatform): string[] {
  const parts: string[] = [];
  if (platform === "macos") {
    if (press.metaKey || press.ctrlKey) parts.push("cmd");
  } else {
    if (press.metaKey) parts.push("cmd");
    if (press.ctrlKey) parts.push("ctrl");
  }
  if (press.altKey) parts.push("alt");
  if (press.shiftKey) parts.push("shift");
  return parts;
}

export function minimumParts(actionId: string): number {
  return actionId === MOVE_WINDOW_ID ? 1 : 2;
}

const ARROWS = new Set(["up", "down", "left", "right"]);

/** One key press in the recorder: the new captured keys and message. */
export function recordKeyPress(
  actionId: string,
  press: KeyPress,
  current: RecorderState,
  layout: LayoutMap | null,
  platform: ShortcutPlatform,
): RecorderState {
  const modifiers = modifierParts(press, platform);
  const rawName = pressedKeyName(press, layout);
  const key = mapKeyName(rawName);

  if (actionId === MOVE_WINDOW_ID) {
    if (ARROWS.has(key)) return { keys: current.keys, message: RECORDER_TEXTS.moveArrow };
    if (modifiers.length > 0) return { keys: modifiers, message: "" };
    return { keys: current.keys, message: RECORDER_TEXTS.moveNeedsModifier };
  }

  const parts = MODIFIER_KEYS.has(rawName) ? modifiers : [...modifiers, key];
  if (parts.length >= 2) return { keys: parts, message: "" };
  return { keys: current.keys, message: RECORDER_TEXTS.needsModifierAndKey };
}

export type SaveOutcome = { kind: "saved"; key: string } | { kind: "refused"; message: string };

/** Save's checks, the core's verdict last. `askCore` is `validate_shortcut_key`. */
export async function checkRecordedKeys(
  actionId: string,
  keys: readonly string[],
  askCore: (key: string) => Promise<boolean>,
): Promise<SaveOutcome> {
  if (keys.length < minimumParts(actionId)) {
    const message = actionId === MOVE_WINDOW_ID ? RECORDER_TEXTS.saveMoveTooShort : RECORDER_TEXTS.saveTooShort;
    return { kind: "refused", message };
  }
  const key = keys.join("+");
  if (actionId === MOVE_WINDOW_ID) return { kind: "saved", key };
  if (!validateShortcutKey(key)) return { kind: "refused", message: RECORDER_TEXTS.invalid };
  try {
    const supported = await askCore(key);
    if (supported !== true) return { kind: "refused", message: RECORDER_TEXTS.unsupported };
  } catch {
    return { kind: "refused", message: RECORDER_TEXTS.validateFailed };
  }
  return { kind: "saved", key };
}

/** The line under the recorder: the message, else the hint, plus the captured note. */
export function recorderHint(actionId: string): string {
  return actionId === MOVE_WINDOW_ID ? RECORDER_TEXTS.moveHint : RECORDER_TEXTS.hint;
}

interface KeyboardWithLayout {
  keyboard?: { getLayoutMap?: () => Promise<LayoutMap> };
}

/** The keyboard's layout map; null where the web view has none (the US table stands in). */
export async function readLayoutMap(): Promise<LayoutMap | null> {
  try {
    const keyboard = (navigator as Navigator & KeyboardWithLayout).keyboard;
    if (typeof keyboard?.getLayoutMap !== "function") return null;
    return await keyboard.getLayoutMap();
  } catch {
    return null;
  }
}
