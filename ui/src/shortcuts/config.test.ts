import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { STORAGE_KEYS } from "@/engine/settings";
import { DEFAULT_SHORTCUT_ACTIONS, type ShortcutsConfig } from "./actions";
import {
  checkShortcutConflicts,
  formatShortcutKeyForDisplay,
  getAllShortcutActions,
  getDefaultShortcutsConfig,
  getShortcutsConfig,
  resetShortcutsToDefaults,
  updateShortcutBinding,
  validateShortcutKey,
} from "./config";
import { detectShortcutPlatform } from "./platform";

function stubPlatform(platform: string, hinted?: string) {
  vi.spyOn(navigator, "platform", "get").mockReturnValue(platform);
  if (hinted !== undefined) {
    Object.defineProperty(navigator, "userAgentData", { value: { platform: hinted }, configurable: true });
  }
}

function store(value: unknown) {
  localStorage.setItem(STORAGE_KEYS.SHORTCUTS, typeof value === "string" ? value : JSON.stringify(value));
}

function stored(): ShortcutsConfig {
  return JSON.parse(localStorage.getItem(STORAGE_KEYS.SHORTCUTS) ?? "null") as ShortcutsConfig;
}

beforeEach(() => {
  localStorage.clear();
  stubPlatform("Linux x86_64");
});

afterEach(() => {
  delete (navigator as { userAgentData?: unknown }).userAgentData;
});

describe("platform", () => {
  it.each([
    ["MacIntel", undefined, "macos"],
    ["Win32", undefined, "windows"],
    ["Linux x86_64", undefined, "linux"],
    ["", undefined, "linux"],
    // Client hints win over the legacy string.
    ["Linux x86_64", "macOS", "macos"],
    ["MacIntel", "Windows", "windows"],
    ["Win32", "", "windows"],
  ])("platform %j with hint %j is %s", (platform, hinted, expected) => {
    stubPlatform(platform, hinted);
    expect(detectShortcutPlatform()).toBe(expected);
  });
});

describe("validateShortcutKey", () => {
  it.each([
    ["cmd+shift+enter", true],
    ["ctrl+shift+d", true],
    [" CMD + Shift + D ", true],
    ["alt+f12", true],
    ["ctrl+bracketleft", true],
    ["shift+a", true],
    ["alt+shift", true],
    ["a", false],
    ["cmd", false],
    ["", false],
    ["shift+", false],
    ["ctrl++a", false],
    ["d+e", false],
    ["cmd+ä", false],
    ["ctrl+f13", false],
    ["ctrl+home", false],
    ["meta+a", false],
  ])("%j → %s", (key, valid) => {
    expect(validateShortcutKey(key)).toBe(valid);
  });

  it("accepts every default key of every platform, move_window's modifiers plus an arrow", () => {
    for (const action of DEFAULT_SHORTCUT_ACTIONS) {
      for (const key of Object.values(action.defaultKey)) {
        const full = action.id === "move_window" ? `${key}+up` : key;
        expect(validateShortcutKey(full), `${action.id}: ${full}`).toBe(true);
      }
    }
  });
});

describe("formatShortcutKeyForDisplay", () => {
  it.each([
    ["cmd+shift+d", "macos", "Cmd + Shift + D"],
    ["cmd+shift+d", "linux", "Super + Shift + D"],
    ["ctrl+cmd+k", "windows", "Ctrl + Super + K"],
    ["ctrl+backslash", "linux", "Ctrl + Backslash"],
    ["ctrl", "linux", "Ctrl"],
    ["", "linux", ""],
  ] as const)("%j on %s → %j", (key, platform, shown) => {
    expect(formatShortcutKeyForDisplay(key, platform)).toBe(shown);
  });
});

describe("getShortcutsConfig", () => {
  it("is the platform's defaults, all enabled, when nothing is stored", () => {
    stubPlatform("MacIntel");
    const config = getShortcutsConfig();
    expect(config.customActions).toEqual([]);
    expect(Object.keys(config.bindings)).toEqual(DEFAULT_SHORTCUT_ACTIONS.map((a) => a.id));
    expect(config.bindings["toggle_window"]).toEqual({ action: "toggle_window", key: "cmd+backslash", enabled: true });
    expect(config.bindings["move_window"]).toEqual({ action: "move_window", key: "cmd", enabled: true });
  });

  it("fills in missing bindings while stored ones, disabled or custom, win one by one", () => {
    store({
      bindings: {
        toggle_dashboard: { action: "toggle_dashboard", key: "ctrl+alt+d", enabled: true },
        screenshot: { action: "screenshot", key: "ctrl+shift+s", enabled: false },
        my_action: { action: "my_action", key: "ctrl+y", enabled: true },
      },
      customActions: [
        {
          id: "my_action",
          name: "Mine",
          description: "D",
          defaultKey: { macos: "cmd+y", windows: "ctrl+y", linux: "ctrl+y" },
        },
      ],
    });
    const config = getShortcutsConfig();
    expect(config.bindings["toggle_dashboard"]).toEqual({
      action: "toggle_dashboard",
      key: "ctrl+alt+d",
      enabled: true,
    });
    expect(config.bindings["screenshot"]).toEqual({ action: "screenshot", key: "ctrl+shift+s", enabled: false });
    expect(config.bindings["voice_to_text"]).toEqual({ action: "voice_to_text", key: "ctrl+shift+t", enabled: true });
    expect(config.bindings["my_action"]).toEqual({ action: "my_action", key: "ctrl+y", enabled: true });
    expect(config.customActions.map((a) => a.id)).toEqual(["my_action"]);
    expect(getAllShortcutActions().map((a) => a.id)).toEqual([
      ...DEFAULT_SHORTCUT_ACTIONS.map((a) => a.id),
      "my_action",
    ]);
  });

  it.each([
    ["text that is not JSON", "{bindings:", true],
    ["a JSON value that is no record", "[1,2]", true],
    ["a record without bindings", { customActions: "x" }, false],
    ["a binding of the wrong shape", { bindings: { toggle_window: { key: 5 } } }, false],
  ])("reads %s as the defaults", (_, value, logged) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    store(value);
    expect(getShortcutsConfig()).toEqual(getDefaultShortcutsConfig());
    if (logged) expect(error).toHaveBeenCalledWith("Failed to get shortcuts config:", expect.anything());
    else expect(error).not.toHaveBeenCalled();
    // The stored text stays until the next save.
    expect(localStorage.getItem(STORAGE_KEYS.SHORTCUTS)).toBe(
      typeof value === "string" ? value : JSON.stringify(value),
    );
  });
});

describe("storing bindings", () => {
  it("updateShortcutBinding replaces one binding over the merged config and stores it", () => {
    store({ bindings: { screenshot: { action: "screenshot", key: "ctrl+shift+s", enabled: false } } });
    const config = updateShortcutBinding("toggle_window", "alt+backslash");
    expect(config.bindings["toggle_window"]).toEqual({ action: "toggle_window", key: "alt+backslash", enabled: true });
    expect(stored()).toEqual(config);
    expect(stored().bindings["screenshot"]?.enabled).toBe(false);
    expect(updateShortcutBinding("screenshot", "ctrl+s", false).bindings["screenshot"]).toEqual({
      action: "screenshot",
      key: "ctrl+s",
      enabled: false,
    });
  });

  it("resetShortcutsToDefaults stores and returns the defaults", () => {
    store({ bindings: {}, customActions: [{ id: "x", name: "X", description: "", defaultKey: {} }] });
    expect(resetShortcutsToDefaults()).toEqual(getDefaultShortcutsConfig());
    expect(stored()).toEqual(getDefaultShortcutsConfig());
  });

  it("logs a store that refuses the write", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    updateShortcutBinding("toggle_window", "alt+backslash");
    expect(error).toHaveBeenCalledWith("Failed to save shortcuts config:", expect.any(DOMException));
  });
});

describe("checkShortcutConflicts", () => {
  it.each([
    [
      "macOS default in capitals, asked for another action",
      "MacIntel",
      "CMD+SHIFT+D",
      "focus_input",
      ["toggle_dashboard"],
    ],
    ["the action's own key", "MacIntel", "CMD+SHIFT+D", "toggle_dashboard", null],
    ["a free key", "MacIntel", "cmd+shift+k", "focus_input", null],
    ["Linux default", "Linux x86_64", "ctrl+shift+s", "toggle_window", ["screenshot"]],
  ])("%s", (_, platform, key, action, conflicting) => {
    stubPlatform(platform);
    expect(checkShortcutConflicts(key, action)).toEqual(
      conflicting === null ? null : { key, conflictingActions: conflicting },
    );
  });

  it("skips disabled bindings and lists every enabled holder", () => {
    store({
      bindings: {
        toggle_dashboard: { action: "toggle_dashboard", key: "ctrl+shift+d", enabled: false },
        my_action: { action: "my_action", key: "Ctrl+Shift+S", enabled: true },
      },
    });
    expect(checkShortcutConflicts("ctrl+shift+d", "focus_input")).toBeNull();
    expect(checkShortcutConflicts("ctrl+shift+s", "focus_input")).toEqual({
      key: "ctrl+shift+s",
      conflictingActions: ["screenshot", "my_action"],
    });
  });
});
