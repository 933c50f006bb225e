import { act, render } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { listen } from "@/bus";
import { installFakeBridge, type FakeBridge } from "@/bus/testing";
import { STORAGE_KEYS } from "@/engine/settings";
import { getDefaultShortcutsConfig } from "./config";
import {
  REGISTRATION_ERROR_WINDOW_EVENT,
  createShortcutController,
  getShortcutController,
  type ControllerDeps,
  type ShortcutController,
} from "./controller";
import { useShortcutCallbacks } from "./hooks";
import { resetOverlayShortcutsStart, startOverlayShortcuts } from "./start";

const EVENTS = [
  "focus-text-input",
  "start-audio-recording",
  "trigger-screenshot",
  "toggle-system-audio",
  "voice-to-text-pressed",
  "voice-to-text-released",
  "custom-shortcut-triggered",
  "shortcut-registration-error",
];

const flush = () => act(async () => {});

let bridge: FakeBridge;
let clock: number;

function controllerWith(overrides: Partial<ControllerDeps> = {}): ShortcutController {
  return createShortcutController({
    listen,
    now: () => clock,
    dispatchWindowEvent: (name, detail) => window.dispatchEvent(new CustomEvent(name, { detail })),
    ...overrides,
  });
}

beforeEach(() => {
  bridge = installFakeBridge();
  clock = 10_000;
  localStorage.clear();
});

afterEach(async () => {
  await getShortcutController().detachListeners();
});

describe("one listener per event", () => {
  it("however often and however concurrently the listeners are set up", async () => {
    const controller = controllerWith();
    const calls: string[] = [];
    controller.registerAudioCallback(() => void calls.push("audio"));
    controller.registerSystemAudioCallback(() => void calls.push("system-audio"));
    controller.registerVoiceToTextPressedCallback(() => void calls.push("pressed"));
    controller.registerVoiceToTextReleasedCallback(() => void calls.push("released"));
    controller.registerScreenshotCallback(() => void calls.push("screenshot"));
    controller.registerCustomShortcutCallback("mine", () => void calls.push("mine"));

    await controller.setupListeners();
    await Promise.all([controller.setupListeners(), controller.setupListeners(), controller.setupListeners()]);

    for (const [event, payload] of [
      ["start-audio-recording", {}],
      ["toggle-system-audio", {}],
      ["voice-to-text-pressed", {}],
      ["voice-to-text-released", {}],
      ["trigger-screenshot", {}],
      ["custom-shortcut-triggered", { action: "mine" }],
    ] as const) {
      bridge.fire(event, payload);
    }
    expect(calls).toEqual(["audio", "system-audio", "pressed", "released", "screenshot", "mine"]);
  });

  it("two views holding the controller at once still give one call per event", async () => {
    const first = vi.fn();
    const second = vi.fn();
    function View({ shot }: { shot: () => void }) {
      useShortcutCallbacks({ takeScreenshot: shot, toggleAudio: shot });
      return null;
    }
    render(
      <StrictMode>
        <View shot={first} />
        <View shot={second} />
      </StrictMode>,
    );
    await flush();
    bridge.fire("trigger-screenshot", {});
    bridge.fire("start-audio-recording", {});
    // The last registration wins.
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(2);
  });

  it("logs a listener that fails to detach, by name, and still attaches a fresh set", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    let attached = 0;
    const controller = controllerWith({
      listen: async (event, handler) => {
        attached += 1;
        const stop = await listen(event, handler);
        return () => {
          stop();
          if (event === "focus-text-input") throw new Error("gone");
        };
      },
    });
    await controller.setupListeners();
    await controller.setupListeners();
    expect(warn).toHaveBeenCalledWith("Error cleaning up focus listener:", expect.any(Error));
    expect(attached).toBe(2 * EVENTS.length);
    const audio = vi.fn();
    controller.registerAudioCallback(audio);
    bridge.fire("start-audio-recording", {});
    expect(audio).toHaveBeenCalledTimes(1);
  });

  it("logs a failure to attach and keeps the listeners that did attach", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const controller = controllerWith({
      listen: (event, handler) =>
        event === "toggle-system-audio" ? Promise.reject(new Error("no channel")) : listen(event, handler),
    });
    await controller.setupListeners();
    expect(error).toHaveBeenCalledWith("Failed to setup event listeners:", expect.any(Error));
    const audio = vi.fn();
    controller.registerAudioCallback(audio);
    bridge.fire("start-audio-recording", {});
    expect(audio).toHaveBeenCalledTimes(1);
  });
});

describe("screenshot guard", () => {
  it.each([
    [[200], 1],
    [[400], 2],
    [[299], 1],
    [[300], 2],
    // An ignored event does not move the mark: 0 and 400 run, 200 does not.
    [[200, 200], 2],
    [[100, 100, 100], 2],
  ])("gaps %j ms run the procedure %i times", async (gaps, runs) => {
    const controller = controllerWith();
    const shot = vi.fn();
    controller.registerScreenshotCallback(shot);
    await controller.setupListeners();
    bridge.fire("trigger-screenshot", {});
    for (const gap of gaps) {
      clock += gap;
      bridge.fire("trigger-screenshot", {});
    }
    expect(shot).toHaveBeenCalledTimes(runs);
  });

  it("logs when nothing is registered and when the procedure fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const controller = controllerWith();
    await controller.setupListeners();
    bridge.fire("trigger-screenshot", {});
    expect(warn).toHaveBeenCalledWith("Screenshot shortcut triggered but no callback registered.");

    controller.registerScreenshotCallback(() => {
      throw new Error("thrown");
    });
    clock += 1_000;
    bridge.fire("trigger-screenshot", {});
    controller.registerScreenshotCallback(() => Promise.reject(new Error("rejected")));
    clock += 1_000;
    bridge.fire("trigger-screenshot", {});
    await flush();
    expect(error.mock.calls).toEqual([
      ["Screenshot shortcut callback failed:", new Error("thrown")],
      ["Screenshot shortcut callback failed:", new Error("rejected")],
    ]);
  });
});

describe("dispatch", () => {
  it("focuses the last registered input 100 ms after focus-text-input", async () => {
    vi.useFakeTimers();
    try {
      const controller = controllerWith();
      await controller.setupListeners();
      const stale = { focus: vi.fn() };
      const input = document.createElement("input");
      document.body.append(input);
      controller.registerInputRef(stale);
      bridge.fire("focus-text-input", {});
      controller.registerInputRef(input);
      vi.advanceTimersByTime(99);
      expect(document.activeElement).not.toBe(input);
      vi.advanceTimersByTime(1);
      expect(document.activeElement).toBe(input);
      expect(stale.focus).not.toHaveBeenCalled();
      input.remove();
    } finally {
      vi.useRealTimers();
    }
  });

  it("calls custom callbacks by action id and logs ids without one", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const controller = controllerWith();
    await controller.setupListeners();
    const mine = vi.fn();
    controller.registerCustomShortcutCallback("mine", mine);
    bridge.fire("custom-shortcut-triggered", { action: "mine" });
    bridge.fire("custom-shortcut-triggered", { action: "other" });
    controller.unregisterCustomShortcutCallback("mine");
    bridge.fire("custom-shortcut-triggered", { action: "mine" });
    expect(mine).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls).toEqual([
      ["No callback registered for custom shortcut: other"],
      ["No callback registered for custom shortcut: mine"],
    ]);
  });

  it("re-sends registration errors as a window event with the list as detail", async () => {
    const controller = controllerWith();
    await controller.setupListeners();
    const details: unknown[] = [];
    const onError = (e: Event) => details.push((e as CustomEvent).detail);
    window.addEventListener(REGISTRATION_ERROR_WINDOW_EVENT, onError);
    const list = [["screenshot", "ctrl+shift+s", "taken"]];
    bridge.fire("shortcut-registration-error", list);
    window.removeEventListener(REGISTRATION_ERROR_WINDOW_EVENT, onError);
    expect(details).toEqual([list]);
  });
});

describe("useShortcutCallbacks", () => {
  function View(props: { focusInput?: () => void; takeScreenshot?: () => void; toggleAudio?: () => void }) {
    useShortcutCallbacks(props);
    return null;
  }

  it("runs the latest render's callbacks and lets go on unmount unless replaced", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const view = render(<View toggleAudio={first} />);
    await flush();
    view.rerender(<View toggleAudio={second} />);
    bridge.fire("start-audio-recording", {});
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);

    const other = vi.fn();
    const replacing = render(<View toggleAudio={other} />);
    await flush();
    view.unmount();
    bridge.fire("start-audio-recording", {});
    expect(other).toHaveBeenCalledTimes(1);

    replacing.unmount();
    bridge.fire("start-audio-recording", {});
    expect(other).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(1);
  });
});

describe("startOverlayShortcuts", () => {
  afterEach(() => resetOverlayShortcutsStart());

  it("sends the stored configuration once per window", async () => {
    localStorage.setItem(
      STORAGE_KEYS.SHORTCUTS,
      JSON.stringify({ bindings: { screenshot: { action: "screenshot", key: "ctrl+s", enabled: false } } }),
    );
    bridge.handle("update_shortcuts", () => null);
    await Promise.all([startOverlayShortcuts(), startOverlayShortcuts()]);
    await startOverlayShortcuts();
    const sent = bridge.callsTo("update_shortcuts");
    expect(sent).toHaveLength(1);
    const expected = getDefaultShortcutsConfig();
    expected.bindings["screenshot"] = { action: "screenshot", key: "ctrl+s", enabled: false };
    expect(sent[0]!.args).toEqual({ config: expected });
    const audio = vi.fn();
    getShortcutController().registerAudioCallback(audio);
    bridge.fire("start-audio-recording", {});
    expect(audio).toHaveBeenCalledTimes(1);
  });

  it("logs a refused configuration and the entries of a registration error", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    bridge.handle("update_shortcuts", () => {
      bridge.fire("shortcut-registration-error", [
        ["screenshot", "ctrl+shift+s", "taken"],
        ["", "ctrl+x", "no action"],
        ["toggle_window", "", "no key"],
        "not an entry",
      ]);
      throw "Some shortcuts could not be registered: screenshot (ctrl+shift+s) - taken";
    });
    await startOverlayShortcuts();
    expect(error).toHaveBeenCalledWith(
      "Failed to initialize shortcuts:",
      "Some shortcuts could not be registered: screenshot (ctrl+shift+s) - taken",
    );
    expect(warn).toHaveBeenCalledWith("Some shortcuts could not be registered:", [
      { action: "screenshot", key: "ctrl+shift+s", error: "taken" },
    ]);
  });
});
