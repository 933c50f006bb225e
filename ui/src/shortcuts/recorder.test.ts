import { describe, expect, it } from "vitest";
import type { ShortcutBinding, ShortcutPlatform } from "./actions";
import { workingCopyConflicts } from "./conflicts";
import {
  KEY_NAME_MAP,
  RECORDER_TEXTS,
  checkRecordedKeys,
  mapKeyName,
  pressedKeyName,
  recordKeyPress,
  type KeyPress,
  type LayoutMap,
} from "./recorder";

type Mods = Partial<Pick<KeyPress, "ctrlKey" | "altKey" | "shiftKey" | "metaKey">>;

function press(code: string, key: string, mods: Mods = {}): KeyPress {
  return { code, key, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods };
}

const US: LayoutMap = new Map([
  ["KeyA", "a"],
  ["KeyK", "k"],
  ["KeyM", "m"],
  ["Digit1", "1"],
  ["Backslash", "\\"],
  ["BracketLeft", "["],
  ["Minus", "-"],
]);
// A German layout: Y and Z swapped, ß on the Minus key, ü on BracketLeft.
const DE: LayoutMap = new Map([
  ["KeyY", "z"],
  ["KeyZ", "y"],
  ["Minus", "ß"],
  ["Digit1", "1"],
]);

describe("key-name mapping", () => {
  it.each(Object.entries(KEY_NAME_MAP))("%j → %j", (name, mapped) => {
    expect(mapKeyName(name)).toBe(mapped);
  });
  it("passes other names unchanged", () => {
    expect(mapKeyName("f5")).toBe("f5");
    expect(mapKeyName("k")).toBe("k");
  });
});

describe("the pressed key comes from the physical key through the layout map", () => {
  it.each([
    ["Shift+1 is the digit, not the layout's shifted character", press("Digit1", "!", { shiftKey: true }), US, "1"],
    ["Shift+A is the letter in lower case", press("KeyA", "A", { shiftKey: true }), US, "a"],
    ["backslash", press("Backslash", "|", { shiftKey: true }), US, "\\"],
    ["the layout decides letters (German Z on the Y key)", press("KeyY", "z"), DE, "z"],
    ["a layout character without a key name stays as the layout gives it", press("Minus", "?", { shiftKey: true }), DE, "ß"],
    ["without a layout map the US positions stand in", press("BracketLeft", "{", { shiftKey: true }), null, "["],
    ["without a layout map digits still ignore Shift", press("Digit1", "!", { shiftKey: true }), null, "1"],
    ["function keys", press("F5", "F5"), null, "f5"],
    ["arrows keep their names before mapping", press("ArrowUp", "ArrowUp"), US, "arrowup"],
    ["Super pressed alone is a modifier", press("MetaLeft", "Meta", { metaKey: true }), US, "meta"],
    ["an unknown code falls back to the key", press("Lang1", "HangulMode"), null, "hangulmode"],
  ])("%s", (_name, p, layout, expected) => {
    expect(pressedKeyName(p, layout)).toBe(expected);
  });
});

interface PressCase {
  name: string;
  action: string;
  press: KeyPress;
  platform?: ShortcutPlatform;
  before?: string[];
  keys: string[];
  message: string;
}

const M = RECORDER_TEXTS;
const PRESS_CASES: PressCase[] = [
  { name: "ctrl+shift+k", action: "toggle_window", press: press("KeyK", "K", { ctrlKey: true, shiftKey: true }), keys: ["ctrl", "shift", "k"], message: "" },
  { name: "Super is recorded as cmd on Linux", action: "toggle_window", press: press("KeyK", "k", { metaKey: true }), keys: ["cmd", "k"], message: "" },
  { name: "Super and Ctrl together keep both", action: "toggle_window", press: press("KeyK", "k", { metaKey: true, ctrlKey: true }), keys: ["cmd", "ctrl", "k"], message: "" },
  { name: "on macOS Ctrl is cmd too", action: "toggle_window", platform: "macos", press: press("KeyK", "k", { ctrlKey: true }), keys: ["cmd", "k"], message: "" },
  { name: "modifier order is cmd/ctrl, alt, shift", action: "screenshot", press: press("KeyA", "A", { shiftKey: true, altKey: true, ctrlKey: true }), keys: ["ctrl", "alt", "shift", "a"], message: "" },
  { name: "Shift+1 records 1", action: "screenshot", press: press("Digit1", "!", { shiftKey: true }), keys: ["shift", "1"], message: "" },
  { name: "Shift+A is taken locally", action: "screenshot", press: press("KeyA", "A", { shiftKey: true }), keys: ["shift", "a"], message: "" },
  { name: "ctrl+backslash", action: "toggle_window", press: press("Backslash", "\\", { ctrlKey: true }), keys: ["ctrl", "backslash"], message: "" },
  { name: "ctrl+space", action: "toggle_window", press: press("Space", " ", { ctrlKey: true }), keys: ["ctrl", "space"], message: "" },
  { name: "Escape alone does not close; it reports the missing modifier", action: "toggle_window", press: press("Escape", "Escape"), before: ["ctrl", "k"], keys: ["ctrl", "k"], message: M.needsModifierAndKey },
  { name: "a modifier pressed alone is not enough", action: "toggle_window", press: press("ControlLeft", "Control", { ctrlKey: true }), keys: [], message: M.needsModifierAndKey },
  { name: "two modifiers alone are two parts", action: "toggle_window", press: press("ShiftLeft", "Shift", { ctrlKey: true, shiftKey: true }), keys: ["ctrl", "shift"], message: "" },
  { name: "move_window: an arrow leaves the keys and explains", action: "move_window", press: press("ArrowUp", "ArrowUp", { metaKey: true, shiftKey: true }), before: ["alt"], keys: ["alt"], message: M.moveArrow },
  { name: "move_window: the key is dropped, modifiers kept", action: "move_window", press: press("KeyM", "M", { metaKey: true, shiftKey: true }), keys: ["cmd", "shift"], message: "" },
  { name: "move_window: a modifier alone is enough", action: "move_window", press: press("AltLeft", "Alt", { altKey: true }), keys: ["alt"], message: "" },
  { name: "move_window: no modifier", action: "move_window", press: press("KeyM", "m"), keys: [], message: M.moveNeedsModifier },
];

describe("recording a key press", () => {
  it.each(PRESS_CASES)("$name", (c) => {
    const state = recordKeyPress(c.action, c.press, { keys: c.before ?? [], message: "old" }, US, c.platform ?? "linux");
    expect(state).toEqual({ keys: c.keys, message: c.message });
  });
});

describe("Save", () => {
  const yes = async (): Promise<boolean> => true;
  it.each([
    ["too few keys for an action", "toggle_window", ["ctrl"], yes, { kind: "refused", message: M.saveTooShort }],
    ["nothing for move_window", "move_window", [], yes, { kind: "refused", message: M.saveMoveTooShort }],
    ["move_window skips every check", "move_window", ["cmd", "shift"], async (): Promise<boolean> => false, { kind: "saved", key: "cmd+shift" }],
    ["a name the UI does not know", "toggle_window", ["ctrl", "ß"], yes, { kind: "refused", message: M.invalid }],
    ["the core refuses", "toggle_window", ["shift", "a"], async (): Promise<boolean> => false, { kind: "refused", message: M.unsupported }],
    ["the core cannot be asked", "toggle_window", ["shift", "a"], async (): Promise<boolean> => Promise.reject(new Error("down")), { kind: "refused", message: M.validateFailed }],
    ["the core accepts", "toggle_window", ["cmd", "shift", "1"], yes, { kind: "saved", key: "cmd+shift+1" }],
  ] as const)("%s", async (_name, action, keys, askCore, outcome) => {
    expect(await checkRecordedKeys(action, keys, askCore)).toEqual(outcome);
  });

  it("asks the core only after the local check, with the joined key", async () => {
    const asked: string[] = [];
    const askCore = async (key: string) => (asked.push(key), true);
    await checkRecordedKeys("screenshot", ["ctrl", "nonsense"], askCore);
    await checkRecordedKeys("screenshot", ["ctrl", "alt", "k"], askCore);
    expect(asked).toEqual(["ctrl+alt+k"]);
  });
});

describe("conflicts inside the working copy", () => {
  const b = (action: string, key: string, enabled = true): ShortcutBinding => ({ action, key, enabled });
  it.each([
    ["none", { a: b("a", "ctrl+k"), b: b("b", "ctrl+j") }, "a", []],
    ["a shared key names the other action", { a: b("a", "ctrl+k"), b: b("b", "ctrl+k") }, "b", ["ctrl+k is already used by: a"]],
    ["case does not matter", { a: b("a", "Ctrl+K"), b: b("b", "ctrl+k") }, "a", ["Ctrl+K is already used by: b"]],
    ["a disabled binding is no conflict", { a: b("a", "ctrl+k", false), b: b("b", "ctrl+k") }, "b", []],
    ["three on one key", { a: b("a", "ctrl+k"), b: b("b", "ctrl+k"), c: b("c", "ctrl+k") }, "c", ["ctrl+k is already used by: a, b"]],
    ["without an edit the first one owns it", { a: b("a", "ctrl+k"), b: b("b", "ctrl+k") }, null, ["ctrl+k is already used by: b"]],
    ["empty keys never clash", { a: b("a", ""), b: b("b", "") }, null, []],
  ] as const)("%s", (_name, bindings, edited, expected) => {
    expect(workingCopyConflicts(bindings, edited)).toEqual(expected);
  });
});
