import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "@/bus/testing";
import {
  DEFAULT_QUICK_ACTIONS,
  DEFAULT_SYSTEM_PROMPT,
  getActiveSystemPrompt,
  getAppVersion,
  getCustomizableState,
  getResponseSettings,
  getSystemAudioContext,
  getSystemAudioQuickActions,
  getTheme,
  getTransparency,
  getVoiceToTextConfig,
  LANGUAGES,
  MARKDOWN_FORMATTING_INSTRUCTIONS,
  OSTREL_DEFAULT_PROMPT,
  parseTransparency,
  readScreenshotConfig,
  readSelectedAudioDevices,
  readSelectedProvider,
  RESPONSE_LENGTHS,
  safeLocalStorage,
  setCustomizableState,
  setResponseSettings,
  setVoiceToTextConfig,
  STORAGE_KEYS,
  surfaceAlpha,
  surfaceBlur,
  updateAlwaysOnTop,
  updateAppIconVisibility,
  updateAutoScroll,
  updateAutostart,
  updateCursorType,
  updateInvisibleMode,
  updateLanguage,
  updateResponseLength,
  DEFAULT_CUSTOMIZABLE_STATE,
} from ".";

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

describe("an empty store", () => {
  it.each<[string, () => unknown, unknown]>([
    ["theme", getTheme, "system"],
    ["transparency", getTransparency, 10],
    ["system prompt", getActiveSystemPrompt, DEFAULT_SYSTEM_PROMPT],
    ["chat selection", () => readSelectedProvider("ai"), null],
    ["image selection", () => readSelectedProvider("image"), null],
    ["speech selection", () => readSelectedProvider("stt"), null],
    ["stored screenshot configuration", readScreenshotConfig, null],
    ["stored audio devices", readSelectedAudioDevices, null],
    [
      "customizable state",
      getCustomizableState,
      {
        appIcon: { isVisible: true },
        alwaysOnTop: { isEnabled: false },
        autostart: { isEnabled: true },
        cursor: { type: "default" },
        invisibleMode: { isEnabled: true },
      },
    ],
    ["response settings", getResponseSettings, { responseLength: "auto", language: "auto", autoScroll: true }],
    ["voice-to-text", getVoiceToTextConfig, { enabled: false, pasteMode: "clipboard", recordingMode: "toggle" }],
    ["quick actions", getSystemAudioQuickActions, ["What should I say?", "Follow-up questions", "Fact-check", "Recap"]],
    ["listen-mode prompt choice", getSystemAudioContext, { useSystemPrompt: true, contextContent: "" }],
  ])("reads the default %s", (_name, read, expected) => {
    const error = vi.spyOn(console, "error");
    expect(read()).toEqual(expected);
    expect(error).not.toHaveBeenCalled();
  });

  it("hands out copies of the defaults, never the shared records", () => {
    getCustomizableState().appIcon.isVisible = false;
    getSystemAudioQuickActions().push("x");
    expect(DEFAULT_CUSTOMIZABLE_STATE.appIcon.isVisible).toBe(true);
    expect(getCustomizableState().appIcon.isVisible).toBe(true);
    expect(DEFAULT_QUICK_ACTIONS).toHaveLength(4);
  });

  it("uses the built-in prompt for an empty stored prompt", () => {
    localStorage.setItem("system_prompt", "");
    expect(getActiveSystemPrompt()).toBe(DEFAULT_SYSTEM_PROMPT);
    localStorage.setItem("system_prompt", "Be brief");
    expect(getActiveSystemPrompt()).toBe("Be brief");
  });
});

describe("unreadable stored records", () => {
  it.each<[string, string, () => unknown, unknown]>([
    ["customizable", "Failed to get customizable state:", getCustomizableState, getCustomizableState()],
    ["response_settings", "Failed to get response settings:", getResponseSettings, getResponseSettings()],
    ["voice_to_text_config", "Failed to get voice-to-text config:", getVoiceToTextConfig, getVoiceToTextConfig()],
    ["system_audio_quick_actions", "Failed to load quick actions:", getSystemAudioQuickActions, [...DEFAULT_QUICK_ACTIONS]],
    ["screenshot_config", "Failed to parse screenshot configuration", readScreenshotConfig, null],
    ["selected_audio_devices", "Failed to parse selected audio devices", readSelectedAudioDevices, null],
  ])("%s falls back with its message", (key, message, read, expected) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    for (const text of ["{not json", "42"]) {
      localStorage.setItem(key, text);
      expect(read()).toEqual(expected);
      expect(error).toHaveBeenCalledTimes(1);
      expect(error.mock.calls[0]![0]).toBe(message);
      error.mockClear();
    }
  });

  it("ignores a selected-provider key that is not a selection record", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    localStorage.setItem("curl_selected_ai_provider", "openai");
    expect(readSelectedProvider("ai")).toBeNull();
    localStorage.setItem("curl_selected_ai_provider", JSON.stringify({ provider: 3 }));
    expect(readSelectedProvider("ai")).toBeNull();
    localStorage.setItem("curl_selected_ai_provider", JSON.stringify({ provider: "groq" }));
    expect(readSelectedProvider("ai")).toEqual({ provider: "groq", variables: {} });
  });
});

describe("field-wise fallbacks", () => {
  it("completes a customizable record that has only a cursor", () => {
    localStorage.setItem("customizable", JSON.stringify({ cursor: { type: "auto" } }));
    expect(getCustomizableState()).toEqual({ ...DEFAULT_CUSTOMIZABLE_STATE, cursor: { type: "auto" } });
  });

  it("takes stored fields that are false over defaults that are true", () => {
    localStorage.setItem(
      "customizable",
      JSON.stringify({ appIcon: { isVisible: false }, invisibleMode: { isEnabled: false }, autostart: {} }),
    );
    const state = getCustomizableState();
    expect(state.appIcon.isVisible).toBe(false);
    expect(state.invisibleMode.isEnabled).toBe(false);
    expect(state.autostart.isEnabled).toBe(true);
  });

  it.each<[string, object, object]>([
    ["empty texts count as missing", { responseLength: "", language: "" }, { responseLength: "auto", language: "auto", autoScroll: true }],
    ["autoScroll false is kept", { responseLength: "short", autoScroll: false }, { responseLength: "short", language: "auto", autoScroll: false }],
    ["a language is kept", { language: "german" }, { responseLength: "auto", language: "german", autoScroll: true }],
  ])("response settings: %s", (_name, stored, expected) => {
    localStorage.setItem("response_settings", JSON.stringify(stored));
    expect(getResponseSettings()).toEqual(expected);
  });

  it.each<[string, object, object]>([
    ["without enabled: area selection", { mode: "auto" }, { mode: "auto", autoPrompt: "Analyze this screenshot and provide insights", enabled: false }],
    ["an empty record", {}, { mode: "manual", autoPrompt: "Analyze this screenshot and provide insights", enabled: false }],
    ["a full record", { mode: "auto", autoPrompt: "What is this?", enabled: true }, { mode: "auto", autoPrompt: "What is this?", enabled: true }],
    ["an unknown mode", { mode: "burst", enabled: true }, { mode: "manual", autoPrompt: "Analyze this screenshot and provide insights", enabled: true }],
  ])("screenshot configuration: %s", (_name, stored, expected) => {
    localStorage.setItem("screenshot_config", JSON.stringify(stored));
    expect(readScreenshotConfig()).toEqual(expected);
  });

  it("overlays stored voice-to-text fields on the defaults", () => {
    localStorage.setItem("voice_to_text_config", JSON.stringify({ pasteMode: "auto-paste", recordingMode: "bogus" }));
    expect(getVoiceToTextConfig()).toEqual({ enabled: false, pasteMode: "auto-paste", recordingMode: "toggle" });
  });

  it("fills missing device fields with empty texts", () => {
    localStorage.setItem("selected_audio_devices", JSON.stringify({ input: { id: "mic-1" } }));
    expect(readSelectedAudioDevices()).toEqual({ input: { id: "mic-1", name: "" }, output: { id: "", name: "" } });
  });
});

describe("record updaters", () => {
  it.each<[string, () => unknown, object]>([
    ["updateAppIconVisibility", () => updateAppIconVisibility(false), { appIcon: { isVisible: false } }],
    ["updateAlwaysOnTop", () => updateAlwaysOnTop(true), { alwaysOnTop: { isEnabled: true } }],
    ["updateAutostart", () => updateAutostart(false), { autostart: { isEnabled: false } }],
    ["updateCursorType", () => updateCursorType("invisible"), { cursor: { type: "invisible" } }],
    ["updateInvisibleMode", () => updateInvisibleMode(false), { invisibleMode: { isEnabled: false } }],
  ])("%s replaces one field and writes the whole record", (_name, run, change) => {
    localStorage.setItem("customizable", JSON.stringify({ alwaysOnTop: { isEnabled: true }, cursor: { type: "auto" } }));
    const before = getCustomizableState();
    const expected = { ...before, ...change };
    expect(run()).toEqual(expected);
    expect(JSON.parse(localStorage.getItem("customizable")!)).toEqual(expected);
  });

  it.each<[string, () => unknown, object]>([
    ["updateResponseLength", () => updateResponseLength("short"), { responseLength: "short" }],
    ["updateLanguage", () => updateLanguage("french"), { language: "french" }],
    ["updateAutoScroll", () => updateAutoScroll(false), { autoScroll: false }],
  ])("%s replaces one response setting", (_name, run, change) => {
    localStorage.setItem("response_settings", JSON.stringify({ language: "dutch" }));
    const expected = { responseLength: "auto", language: "dutch", autoScroll: true, ...change };
    expect(run()).toEqual(expected);
    expect(JSON.parse(localStorage.getItem("response_settings")!)).toEqual(expected);
  });

  it.each<[string, () => void]>([
    ["Failed to save customizable state:", () => setCustomizableState(getCustomizableState())],
    ["Failed to save response settings:", () => setResponseSettings(getResponseSettings())],
    ["Failed to save voice-to-text config:", () => setVoiceToTextConfig(getVoiceToTextConfig())],
  ])("a failed write logs %s", (message, write) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(write).not.toThrow();
    expect(error).toHaveBeenCalledWith(message, expect.any(DOMException));
  });
});

describe("safe store wrapper", () => {
  it("never lets a store failure reach the caller", () => {
    const fail = () => {
      throw new Error("storage disabled");
    };
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(fail);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(fail);
    vi.spyOn(Storage.prototype, "removeItem").mockImplementation(fail);
    expect(safeLocalStorage.getItem("theme")).toBeNull();
    expect(() => safeLocalStorage.setItem("theme", "dark")).not.toThrow();
    expect(() => safeLocalStorage.removeItem("theme")).not.toThrow();
    expect(getTheme()).toBe("system");
    expect(getCustomizableState()).toEqual(DEFAULT_CUSTOMIZABLE_STATE);
  });

  it("survives a window whose localStorage getter throws", () => {
    const getter = vi.spyOn(window, "localStorage", "get").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(safeLocalStorage.getItem("theme")).toBeNull();
    expect(() => safeLocalStorage.setItem("theme", "dark")).not.toThrow();
    getter.mockRestore();
  });

  it("reads and writes plain strings", () => {
    safeLocalStorage.setItem("theme", "dark");
    expect(safeLocalStorage.getItem("theme")).toBe("dark");
    safeLocalStorage.removeItem("theme");
    expect(safeLocalStorage.getItem("theme")).toBeNull();
  });
});

describe("appearance", () => {
  it.each<[string | null, number]>([
    [null, 10],
    ["0", 0],
    ["100", 100],
    ["55", 55],
    ["150", 100],
    ["-3", 0],
    ["12.6", 13],
    ["", 10],
    ["abc", 10],
  ])("transparency %j reads as %i", (text, expected) => {
    expect(parseTransparency(text)).toBe(expected);
  });

  it.each([
    [0, 1, 0],
    [10, 0.9, 12],
    [100, 0, 12],
  ])("transparency %i gives alpha %d and blur %i px", (t, alpha, blur) => {
    expect(surfaceAlpha(t)).toBeCloseTo(alpha);
    expect(surfaceBlur(t)).toBe(blur);
  });

  it("reads only the three themes", () => {
    localStorage.setItem("theme", "dark");
    expect(getTheme()).toBe("dark");
    localStorage.setItem("theme", "sepia");
    expect(getTheme()).toBe("system");
  });
});

describe("built-in texts", () => {
  it("separates every line of the built-in prompt by one blank line", () => {
    const lines = OSTREL_DEFAULT_PROMPT.split("\n\n");
    expect(lines).toHaveLength(13);
    expect(lines.every((line) => line !== "" && !line.includes("\n"))).toBe(true);
    expect(lines[0]).toMatch(/^You are ostrel a live conversation assistant\. You get messy transcript — small talk/);
    expect(lines[3]).toBe("- Max 4 bullets, each ≤ 8 words");
    expect(lines.at(-1)).toBe("READY. FRAGMENTS ONLY. STAY GROUNDED.");
  });

  it("has six formatting lines, the fourth naming mermaid after three backticks", () => {
    const lines = MARKDOWN_FORMATTING_INSTRUCTIONS.split("\n");
    expect(lines).toHaveLength(6);
    expect(lines[3]).toBe("- Diagrams: Use ```mermaid code blocks.");
  });

  it("keeps the default prompt without a final full stop", () => {
    expect(DEFAULT_SYSTEM_PROMPT.endsWith("responses")).toBe(true);
  });

  it("lists the response lengths short, medium, auto", () => {
    expect(RESPONSE_LENGTHS.map((r) => [r.id, r.title])).toEqual([
      ["short", "Short"],
      ["medium", "Medium"],
      ["auto", "Auto"],
    ]);
    expect(RESPONSE_LENGTHS.every((r) => r.instruction.startsWith("IMPORTANT: "))).toBe(true);
  });

  it("lists 36 languages with the usual instruction pattern", () => {
    expect(LANGUAGES).toHaveLength(36);
    expect(new Set(LANGUAGES.map((l) => l.id)).size).toBe(36);
    expect(LANGUAGES[0]).toEqual({ id: "auto", name: "Auto", flag: "🌐", instruction: "" });
    const special: Record<string, string> = {
      english: "Respond in English.",
      chinese: "Respond in Simplified Chinese (简体中文).",
      filipino: "Respond in Filipino (Tagalog).",
    };
    for (const language of LANGUAGES.slice(1)) {
      const expected = special[language.id];
      if (expected) expect(language.instruction).toBe(expected);
      else expect(language.instruction).toMatch(new RegExp(`^Respond in ${language.name} \\([^)]+\\)\\.$`));
    }
    expect(LANGUAGES.find((l) => l.id === "hebrew")?.flag).toBe("🏳️");
  });

  it("names every stored key", () => {
    expect(Object.values(STORAGE_KEYS)).toHaveLength(21);
    expect(STORAGE_KEYS.CUSTOM_AI_PROVIDERS).toBe("curl_custom_ai_providers");
    expect(STORAGE_KEYS.CONFIGURED_PROVIDER_VARIABLES).toBe("configured_provider_variables");
  });
});

describe("getAppVersion", () => {
  it("returns the core's version", async () => {
    installFakeBridge().handle("get_app_version", () => "0.2.0");
    await expect(getAppVersion()).resolves.toBe("0.2.0");
  });

  it("returns Unknown and logs when the call fails", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    installFakeBridge().handle("get_app_version", () => {
      throw "Command get_app_version not found";
    });
    await expect(getAppVersion()).resolves.toBe("Unknown");
    expect(error).toHaveBeenCalledWith("Failed to get app version:", "Command get_app_version not found");
  });
});
