import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/bus/testing";
import { DEFAULT_CUSTOMIZABLE_STATE, OSTREL_DEFAULT_PROMPT } from "@/engine/settings";
import { createSystemPrompt, getAllSystemPrompts } from "@/store/system-prompts";
import { createAppController, type AppController } from "./app-controller";
import { RELOAD_KEYS } from "./app-state";
import { cursorStyleFor } from "./cursor";
import { forgetPlatformCapabilities } from "./platform";

vi.mock("@/store/system-prompts", () => ({ createSystemPrompt: vi.fn(), getAllSystemPrompts: vi.fn() }));

const seed = vi.mocked(createSystemPrompt);
const storedPrompts = vi.mocked(getAllSystemPrompts);

const CORE_COMMANDS = [
  "set_app_icon_visibility",
  "set_always_on_top",
  "set_content_protected",
  "autostart.enable",
  "autostart.disable",
];

function core(): FakeBridge {
  const bridge = installFakeBridge();
  for (const name of CORE_COMMANDS) bridge.handle(name, () => null);
  // A core that cannot tell: everything is pushed.
  bridge.handle("platform.capabilities", () => null);
  return bridge;
}

function row(id: number) {
  return { id, name: "Ostrel", prompt: OSTREL_DEFAULT_PROMPT, created_at: "", updated_at: "" };
}

const stops: (() => void)[] = [];

async function started(): Promise<AppController> {
  const controller = createAppController();
  stops.push(controller.start());
  await controller.firstStart;
  return controller;
}

function otherWindowWrote(key: string, value: string | null) {
  if (value === null) localStorage.removeItem(key);
  else localStorage.setItem(key, value);
  window.dispatchEvent(new StorageEvent("storage", { key, newValue: value, storageArea: localStorage }));
}

function stored(key: string): unknown {
  const text = localStorage.getItem(key);
  return text === null ? null : JSON.parse(text);
}

beforeEach(() => {
  localStorage.clear();
  forgetPlatformCapabilities();
  seed.mockReset();
  seed.mockResolvedValue(row(7));
  storedPrompts.mockReset();
  storedPrompts.mockResolvedValue([]);
});

afterEach(() => {
  for (const stop of stops.splice(0)) stop();
  localStorage.clear();
});

describe("loading an empty store", () => {
  it("starts from the defaults and writes the customizable record at once", async () => {
    core();
    const state = (await started()).getState();
    expect(state.selectedAIProvider).toEqual({ provider: "", variables: {} });
    expect(state.selectedImageProvider).toEqual({ provider: "", variables: {} });
    expect(state.selectedSttProvider).toEqual({ provider: "", variables: {} });
    expect(state.screenshotConfiguration).toEqual({
      mode: "manual",
      autoPrompt: "Analyze this screenshot and provide insights",
      enabled: true,
    });
    expect(state.customizable).toEqual(DEFAULT_CUSTOMIZABLE_STATE);
    expect(state.selectedAudioDevices).toEqual({ input: { id: "", name: "" }, output: { id: "", name: "" } });
    expect(state.useDifferentImageModel).toBe(false);
    expect(state.customAiProviders).toEqual([]);
    expect(state.allAiProviders.length).toBeGreaterThan(0);
    expect(state.allSttProviders.length).toBeGreaterThan(0);
    expect(stored("customizable")).toEqual(DEFAULT_CUSTOMIZABLE_STATE);
  });

  it("pushes dock icon, always-on-top and capture protection to the core", async () => {
    const bridge = core();
    await started();
    await vi.waitFor(() => expect(bridge.callsTo("set_content_protected")).toHaveLength(1));
    expect(bridge.callsTo("set_app_icon_visibility").map((c) => c.args)).toEqual([{ visible: true }]);
    expect(bridge.callsTo("set_always_on_top").map((c) => c.args)).toEqual([{ enabled: false }]);
    expect(bridge.callsTo("set_content_protected").map((c) => c.args)).toEqual([{ enabled: true }]);
  });

  it("does not ask for capture protection where the platform cannot give it", async () => {
    const bridge = core();
    bridge.handle("platform.capabilities", () => ({ contentProtection: false, windowSystem: "x11", drawnCursor: false }));
    await started();
    await vi.waitFor(() => expect(bridge.callsTo("set_always_on_top")).toHaveLength(1));
    expect(bridge.callsTo("set_app_icon_visibility")).toHaveLength(1);
    expect(bridge.callsTo("set_content_protected")).toHaveLength(0);
  });

  it("logs one failure when the core lacks a stealth command", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = core();
    bridge.handle("set_content_protected", () => {
      throw "Command set_content_protected not found";
    });
    await started();
    await vi.waitFor(() =>
      expect(error).toHaveBeenCalledWith("Failed to apply customizable settings:", "Command set_content_protected not found"),
    );
  });
});

describe("first start", () => {
  it("enables the login item, seeds the built-in prompt once and sets both flags", async () => {
    const bridge = core();
    const controller = await started();
    expect(bridge.callsTo("autostart.enable")).toHaveLength(1);
    expect(bridge.callsTo("autostart.disable")).toHaveLength(0);
    expect(localStorage.getItem("autostart_initialized")).toBe("true");

    expect(seed).toHaveBeenCalledTimes(1);
    expect(seed).toHaveBeenCalledWith({ name: "Ostrel", prompt: OSTREL_DEFAULT_PROMPT });
    expect(localStorage.getItem("system_prompt")).toBe(OSTREL_DEFAULT_PROMPT);
    expect(localStorage.getItem("selected_system_prompt_id")).toBe("7");
    expect(localStorage.getItem("initial_prompt_seeded")).toBe("true");
    expect(controller.getState().systemPrompt).toBe(OSTREL_DEFAULT_PROMPT);

    await started();
    expect(seed).toHaveBeenCalledTimes(1);
    expect(bridge.callsTo("autostart.enable")).toHaveLength(1);
  });

  it("disables the login item when autostart is off", async () => {
    const bridge = core();
    localStorage.setItem("customizable", JSON.stringify({ ...DEFAULT_CUSTOMIZABLE_STATE, autostart: { isEnabled: false } }));
    await started();
    expect(bridge.callsTo("autostart.disable")).toHaveLength(1);
    expect(bridge.callsTo("autostart.enable")).toHaveLength(0);
  });

  it("leaves the login-item flag unset when the facility fails", async () => {
    const debug = vi.spyOn(console, "debug").mockImplementation(() => {});
    const bridge = core();
    bridge.handle("autostart.enable", () => {
      throw "Command autostart.enable not found";
    });
    await started();
    expect(debug).toHaveBeenCalledWith("Autostart initialization skipped:", "Command autostart.enable not found");
    expect(localStorage.getItem("autostart_initialized")).toBeNull();
  });

  it("logs a failed seeding at debug level and retries at the next start", async () => {
    const debug = vi.spyOn(console, "debug").mockImplementation(() => {});
    core();
    seed.mockRejectedValueOnce(new Error("Failed to initialize database: locked"));
    const first = await started();
    expect(debug).toHaveBeenCalledWith("Default prompt seeding skipped:", new Error("Failed to initialize database: locked"));
    expect(localStorage.getItem("initial_prompt_seeded")).toBeNull();
    expect(localStorage.getItem("system_prompt")).toBeNull();
    expect(first.getState().systemPrompt).not.toBe(OSTREL_DEFAULT_PROMPT);

    await started();
    expect(seed).toHaveBeenCalledTimes(2);
    expect(localStorage.getItem("initial_prompt_seeded")).toBe("true");
  });

  it("selects the row another window just stored when its flag has not arrived yet", async () => {
    core();
    storedPrompts.mockResolvedValue([{ ...row(3), name: "Mine", prompt: "other" }, row(4)]);
    const controller = createAppController();
    stops.push(controller.start());
    await controller.firstStart;
    expect(seed).not.toHaveBeenCalled();
    expect(localStorage.getItem("selected_system_prompt_id")).toBe("4");
    expect(localStorage.getItem("initial_prompt_seeded")).toBe("true");
  });

  it("seeds once when two windows start together", async () => {
    core();
    // A lock shared by the windows, as the browser's lock manager provides.
    let queue = Promise.resolve();
    const locks = {
      request: <T,>(_name: string, action: () => Promise<T>): Promise<T> => {
        const run = queue.then(action);
        queue = run.then(
          () => undefined,
          () => undefined,
        );
        return run;
      },
    };
    vi.stubGlobal("navigator", { ...navigator, userAgent: navigator.userAgent, locks });
    try {
      const a = createAppController();
      const b = createAppController();
      stops.push(a.start(), b.start());
      await Promise.all([a.firstStart, b.firstStart]);
      expect(seed).toHaveBeenCalledTimes(1);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("loading stored records", () => {
  it("completes and rewrites a customizable record that lacks autostart", async () => {
    core();
    localStorage.setItem("customizable", JSON.stringify({ cursor: { type: "auto" } }));
    const state = (await started()).getState();
    expect(state.customizable).toEqual({ ...DEFAULT_CUSTOMIZABLE_STATE, cursor: { type: "auto" } });
    expect(stored("customizable")).toEqual({ ...DEFAULT_CUSTOMIZABLE_STATE, cursor: { type: "auto" } });
  });

  it("reads a stored screenshot record without enabled as area selection", async () => {
    core();
    localStorage.setItem("screenshot_config", JSON.stringify({ mode: "auto", autoPrompt: "Describe" }));
    expect((await started()).getState().screenshotConfiguration).toEqual({
      mode: "auto",
      autoPrompt: "Describe",
      enabled: false,
    });
  });

  it.each<[string, string, string]>([
    ["screenshot_config", "{", "Failed to parse screenshot configuration"],
    ["selected_audio_devices", "[oops", "Failed to parse selected audio devices"],
  ])("keeps the in-memory record when %s does not parse", async (key, text, message) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    core();
    localStorage.setItem(key, text);
    const state = (await started()).getState();
    expect(error).toHaveBeenCalledWith(message);
    expect(state.screenshotConfiguration.enabled).toBe(true);
    expect(state.selectedAudioDevices.input.id).toBe("");
  });

  it("takes the stored selections, prompt and devices", async () => {
    core();
    localStorage.setItem("system_prompt", "Be terse");
    localStorage.setItem("curl_selected_ai_provider", JSON.stringify({ provider: "groq", variables: {} }));
    localStorage.setItem("curl_selected_stt_provider", JSON.stringify({ provider: "openai-whisper", variables: {} }));
    localStorage.setItem("curl_selected_image_provider", JSON.stringify({ provider: "openai", variables: {} }));
    localStorage.setItem("selected_audio_devices", JSON.stringify({ input: { id: "m", name: "Mic" }, output: { id: "o", name: "Out" } }));
    localStorage.setItem("use_different_image_model", "true");
    localStorage.setItem("initial_prompt_seeded", "true");
    const state = (await started()).getState();
    expect(state.systemPrompt).toBe("Be terse");
    expect(state.selectedAIProvider.provider).toBe("groq");
    expect(state.selectedSttProvider.provider).toBe("openai-whisper");
    expect(state.selectedImageProvider.provider).toBe("openai");
    expect(state.selectedAudioDevices.output).toEqual({ id: "o", name: "Out" });
    expect(state.useDifferentImageModel).toBe(true);
  });
});

describe("following other windows", () => {
  const CUSTOM_AI = {
    id: "custom-1-abc",
    name: "Local LLM",
    curl: 'curl http://localhost:8080/chat/completions -H "Content-Type: application/json" -d \'{"model": "{{MODEL}}"}\'',
    responseContentPath: "choices[0].message.content",
    streaming: true,
    isCustom: true,
  };
  const CUSTOM_STT = { ...CUSTOM_AI, id: "custom-stt-1", name: "My STT", streaming: false };

  const reloads: [string, string, (c: AppController) => unknown, unknown][] = [
    ["curl_custom_ai_providers", JSON.stringify([CUSTOM_AI]), (c) => c.getState().allAiProviders.at(-1)?.id, "custom-1-abc"],
    ["curl_selected_ai_provider", JSON.stringify({ provider: "claude", variables: {} }), (c) => c.getState().selectedAIProvider.provider, "claude"],
    ["curl_custom_speech_providers", JSON.stringify([CUSTOM_STT]), (c) => c.getState().customSttProviders.map((p) => p.id), ["custom-stt-1"]],
    ["curl_selected_stt_provider", JSON.stringify({ provider: "groq", variables: {} }), (c) => c.getState().selectedSttProvider.provider, "groq"],
    ["system_prompt", "Answer in haiku", (c) => c.getState().systemPrompt, "Answer in haiku"],
    ["screenshot_config", JSON.stringify({ mode: "auto", enabled: true }), (c) => c.getState().screenshotConfiguration.mode, "auto"],
    ["customizable", JSON.stringify({ cursor: { type: "auto" } }), (c) => c.getState().customizable.cursor.type, "auto"],
    ["selected_audio_devices", JSON.stringify({ input: { id: "usb", name: "USB" } }), (c) => c.getState().selectedAudioDevices.input.name, "USB"],
  ];

  it("reloads on exactly the listed keys", () => {
    expect(reloads.map(([key]) => key)).toEqual([...RELOAD_KEYS]);
  });

  it.each(reloads)("reloads when another window changes %s", async (key, value, read, expected) => {
    core();
    const controller = await started();
    otherWindowWrote(key, value);
    expect(read(controller)).toEqual(expected);
  });

  it.each([
    ["curl_selected_image_provider", JSON.stringify({ provider: "openai", variables: {} })],
    ["theme", "dark"],
    ["response_settings", "{}"],
    ["configured_provider_variables", "{}"],
  ])("does not reload for %s", async (key, value) => {
    core();
    const controller = await started();
    const heard = vi.fn();
    controller.subscribe(heard);
    otherWindowWrote(key, value);
    expect(heard).not.toHaveBeenCalled();
    expect(controller.getState().selectedImageProvider.provider).toBe("");
  });

  it("adopts another window's chat selection", async () => {
    core();
    const controller = await started();
    otherWindowWrote("curl_selected_ai_provider", JSON.stringify({ provider: "claude", variables: {} }));
    expect(controller.getState().selectedAIProvider.provider).toBe("claude");
  });

  it("pushes the customizable state again when another window changed it", async () => {
    const bridge = core();
    const controller = await started();
    await vi.waitFor(() => expect(bridge.callsTo("set_always_on_top")).toHaveLength(1));
    otherWindowWrote("customizable", JSON.stringify({ ...DEFAULT_CUSTOMIZABLE_STATE, alwaysOnTop: { isEnabled: true } }));
    expect(controller.getState().customizable.alwaysOnTop.isEnabled).toBe(true);
    await vi.waitFor(() => expect(bridge.callsTo("set_always_on_top")).toHaveLength(2));
    expect(bridge.callsTo("set_always_on_top")[1]!.args).toEqual({ enabled: true });
  });
});

describe("selections", () => {
  it.each([
    ["onSetSelectedAIProvider", "selectedAIProvider", "Invalid AI provider ID: nope"],
    ["onSetSelectedImageProvider", "selectedImageProvider", "Invalid Image provider ID: nope"],
    ["onSetSelectedSttProvider", "selectedSttProvider", "Invalid STT provider ID: nope"],
  ] as const)("%s refuses an unknown id and keeps the selection", async (setter, field, warning) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    core();
    const controller = await started();
    const before = controller.getState()[field];
    controller[setter]({ provider: "nope", variables: {} });
    expect(warn).toHaveBeenCalledWith(warning);
    expect(controller.getState()[field]).toBe(before);
  });

  it("stores a chat and a speech selection, but never an empty one", async () => {
    core();
    const controller = await started();
    controller.onSetSelectedAIProvider({ provider: "openai", variables: {} });
    controller.onSetSelectedSttProvider({ provider: "groq", variables: {} });
    expect(stored("curl_selected_ai_provider")).toEqual({ provider: "openai", variables: {} });
    expect(stored("curl_selected_stt_provider")).toEqual({ provider: "groq", variables: {} });

    controller.onSetSelectedAIProvider({ provider: "", variables: {} });
    expect(controller.getState().selectedAIProvider.provider).toBe("");
    expect(stored("curl_selected_ai_provider")).toEqual({ provider: "openai", variables: {} });
  });

  it("refuses a speech id for the chat role", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    core();
    const controller = await started();
    controller.onSetSelectedAIProvider({ provider: "openai-whisper", variables: {} });
    expect(controller.getState().selectedAIProvider.provider).toBe("");
  });

  it("removes the image selection when the switch goes off", async () => {
    core();
    const controller = await started();
    controller.setUseDifferentImageModel(true);
    controller.onSetSelectedImageProvider({ provider: "claude", variables: {} });
    expect(localStorage.getItem("use_different_image_model")).toBe("true");
    expect(stored("curl_selected_image_provider")).toEqual({ provider: "claude", variables: {} });

    controller.setUseDifferentImageModel(false);
    expect(localStorage.getItem("use_different_image_model")).toBe("false");
    expect(localStorage.getItem("curl_selected_image_provider")).toBeNull();
    expect(controller.getState().selectedImageProvider.provider).toBe("");
    expect(controller.getState().useDifferentImageModel).toBe(false);
  });

  it("stores the whole screenshot record on every change", async () => {
    core();
    const controller = await started();
    controller.setScreenshotConfiguration((c) => ({ ...c, mode: "auto" }));
    expect(stored("screenshot_config")).toEqual({
      mode: "auto",
      autoPrompt: "Analyze this screenshot and provide insights",
      enabled: true,
    });
  });

  it("changes the audio devices in memory only", async () => {
    core();
    const controller = await started();
    controller.setSelectedAudioDevices({ input: { id: "a", name: "A" }, output: { id: "", name: "" } });
    expect(controller.getState().selectedAudioDevices.input.id).toBe("a");
    expect(localStorage.getItem("selected_audio_devices")).toBeNull();
  });
});

describe("toggles", () => {
  it.each([
    ["toggleAppIconVisibility", "set_app_icon_visibility", { visible: false }, "appIcon", "isVisible", "Failed to toggle app icon visibility:"],
    ["toggleAlwaysOnTop", "set_always_on_top", { enabled: true }, "alwaysOnTop", "isEnabled", "Failed to toggle always on top:"],
    ["toggleInvisibleMode", "set_content_protected", { enabled: false }, "invisibleMode", "isEnabled", "Failed to toggle invisible mode:"],
  ] as const)("%s stores, sends %s and reloads", async (toggle, command, args, field, flag, message) => {
    const bridge = core();
    const controller = await started();
    const value = Object.values(args)[0]!;
    await controller[toggle](value);
    expect(bridge.callsTo(command).at(-1)!.args).toEqual(args);
    expect((stored("customizable") as Record<string, Record<string, boolean>>)[field]![flag]).toBe(value);
    expect((controller.getState().customizable[field] as Record<string, boolean>)[flag]).toBe(value);

    // A failing command is logged; the stored value stays.
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.handle(command, () => {
      throw "boom";
    });
    await controller[toggle](!value);
    expect(error).toHaveBeenCalledWith(message, "boom");
    expect((stored("customizable") as Record<string, Record<string, boolean>>)[field]![flag]).toBe(!value);
  });

  it("undoes a failed autostart change", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = core();
    localStorage.setItem("autostart_initialized", "true");
    localStorage.setItem("customizable", JSON.stringify({ ...DEFAULT_CUSTOMIZABLE_STATE, autostart: { isEnabled: false } }));
    const controller = await started();
    bridge.handle("autostart.enable", () => {
      throw "no login items here";
    });
    await controller.toggleAutostart(true);
    expect(error).toHaveBeenCalledWith("Failed to toggle autostart:", "no login items here");
    expect((stored("customizable") as { autostart: { isEnabled: boolean } }).autostart.isEnabled).toBe(false);
    expect(controller.getState().customizable.autostart.isEnabled).toBe(false);
  });

  it("switches the login item off", async () => {
    const bridge = core();
    const controller = await started();
    await controller.toggleAutostart(false);
    expect(bridge.callsTo("autostart.disable")).toHaveLength(1);
    expect(controller.getState().customizable.autostart.isEnabled).toBe(false);
  });

  it("stores a cursor type and applies the window's cursor", async () => {
    core();
    const controller = await started();
    controller.setCursorType("auto");
    expect((stored("customizable") as { cursor: { type: string } }).cursor.type).toBe("auto");
    expect(controller.getState().customizable.cursor.type).toBe("auto");
    // The test browser reports Linux: always the default cursor.
    expect(document.documentElement.style.getPropertyValue("--cursor")).toBe("default");
  });
});

describe("cursor style", () => {
  it.each([
    ["invisible", false, false, "none"],
    ["auto", false, false, "auto"],
    ["default", false, false, "default"],
    ["", false, false, "default"],
    ["invisible", true, false, "default"],
    ["auto", true, false, "default"],
    ["invisible", false, true, "default"],
  ] as const)("%j on linux=%s dashboard=%s is %s", (type, linux, dashboard, style) => {
    expect(cursorStyleFor(type, { linux, dashboard })).toBe(style);
  });
});

describe("stored selections and secrets", () => {
  it("never writes a secret passed with a selection", async () => {
    core();
    const controller = await started();
    controller.onSetSelectedAIProvider({ provider: "openai", variables: { API_KEY: "sk-x", MODEL: "gpt-4o" } });
    expect(stored("curl_selected_ai_provider")).toEqual({ provider: "openai", variables: { MODEL: "gpt-4o" } });
  });
});
