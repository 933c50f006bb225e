import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { listen } from "@/bus";
import { forgetPlatformCapabilities } from "@/app/platform";
import { TestAppProviders, resetSecretsForTests } from "@/app/testing";
import { OTHER_STORAGE_KEYS, STORAGE_KEYS } from "@/engine/settings";
import { CompletionView } from "@/overlay/root/CompletionView";
import { getShortcutController } from "@/shortcuts";
import { installSqliteBridge, type SqliteBridge } from "@/store/testing/sqlite-bridge";
import { MICROPHONE_GONE_NOTICE } from "./microphones";
import type { DetectorFactory, DetectorOptions } from "./speech-detector";
import { NO_SPEECH_PROVIDER } from "./utterances";
import { VOICE_INPUT_PROVIDER_TEXTS, VOICE_INPUT_TOOLTIP, VoiceInputButton } from "./VoiceInputButton";

interface FakeDetector {
  options: DetectorOptions;
  destroyed: boolean;
  paused: boolean;
}

let sqlite: SqliteBridge;
let opened: FakeDetector[];
let openFailure: unknown;

// Stands in for the microphone and the model: the test speaks through `options.onUtterance`.
const fakeDetector: DetectorFactory = async (options) => {
  if (openFailure !== undefined) throw openFailure;
  const detector: FakeDetector = { options, destroyed: false, paused: false };
  opened.push(detector);
  return {
    pause: async () => void (detector.paused = true),
    resume: async () => void (detector.paused = false),
    destroy: async () => void (detector.destroyed = true),
  };
};

beforeEach(() => {
  localStorage.clear();
  forgetPlatformCapabilities();
  opened = [];
  openFailure = undefined;
  sqlite = installSqliteBridge();
  for (const name of ["set_window_height", "set_app_icon_visibility", "set_always_on_top", "set_content_protected"]) {
    sqlite.bridge.handle(name, () => null);
  }
  sqlite.bridge.handle("platform.capabilities", () => ({ contentProtection: true, windowSystem: "x11", drawnCursor: false }));
  localStorage.setItem(STORAGE_KEYS.AUTOSTART_INITIALIZED, "true");
  localStorage.setItem(STORAGE_KEYS.INITIAL_PROMPT_SEEDED, "true");
  localStorage.setItem(OTHER_STORAGE_KEYS.CHAT_HISTORY_MIGRATED, "true");
});

afterEach(async () => {
  await getShortcutController().detachListeners();
  resetSecretsForTests();
  await sqlite.dispose();
});

async function renderBar() {
  render(
    <TestAppProviders>
      <CompletionView
        slots={{ microphone: (completion) => <VoiceInputButton completion={completion} createDetector={fakeDetector} /> }}
      />
    </TestAppProviders>,
  );
  await act(async () => (await listen("bridge-up", () => {}))());
}

const button = () => screen.getByTestId("voice-input-button");
const heights = () => sqlite.bridge.callsTo("set_window_height").map((c) => (c.args as { height: number }).height);

function selectSpeechProvider() {
  localStorage.setItem(STORAGE_KEYS.SELECTED_STT_PROVIDER, JSON.stringify({ provider: "openai-whisper", variables: {} }));
}

function storeInput(id: string) {
  const value = JSON.stringify({ input: { id, name: id }, output: { id: "default", name: "Default" } });
  localStorage.setItem(STORAGE_KEYS.SELECTED_AUDIO_DEVICES, value);
  // As the audio page in the dashboard writes it: another window's change.
  window.dispatchEvent(
    new StorageEvent("storage", { key: STORAGE_KEYS.SELECTED_AUDIO_DEVICES, newValue: value, storageArea: localStorage }),
  );
}

describe("the bar's hands-free microphone", () => {
  it("without a speech provider: the popover says where to set one, and an utterance reports it", async () => {
    await renderBar();
    expect(button()).toHaveAttribute("aria-label", VOICE_INPUT_TOOLTIP);
    expect(button()).toHaveAttribute("data-icon", "microphone");

    fireEvent.click(button());
    const popover = await screen.findByTestId("voice-input-popover");
    expect(popover).toHaveTextContent(VOICE_INPUT_PROVIDER_TEXTS.title);
    expect(popover).toHaveTextContent("PROVIDER IS MISSING");
    expect(popover).toHaveTextContent(VOICE_INPUT_PROVIDER_TEXTS.body);
    await waitFor(() => expect(button()).toHaveAttribute("data-state", "listening"));
    expect(button()).toHaveAttribute("data-icon", "listening");

    act(() => opened[0]!.options.onSpeaking(true));
    expect(button()).toHaveAttribute("data-icon", "speaking");
    act(() => {
      opened[0]!.options.onSpeaking(false);
      opened[0]!.options.onUtterance(new Float32Array(4800));
    });
    expect(await screen.findByText(NO_SPEECH_PROVIDER, { exact: false })).toBeInTheDocument();
    expect(sqlite.bridge.callsTo("http.request")).toHaveLength(0);
  });

  it("with a provider the popover is empty but keeps the panel open; a click while listening lets the microphone go", async () => {
    selectSpeechProvider();
    await renderBar();
    await waitFor(() => expect(heights().length).toBeGreaterThan(0));
    const collapsed = heights().at(-1)!;

    fireEvent.click(button());
    const popover = await screen.findByTestId("voice-input-popover");
    expect(popover).toBeEmptyDOMElement();
    await waitFor(() => expect(heights().at(-1)).toBeGreaterThan(collapsed));
    await waitFor(() => expect(button()).toHaveAttribute("data-state", "listening"));

    fireEvent.click(button());
    await waitFor(() => expect(opened[0]!.destroyed).toBe(true));
    expect(button()).toHaveAttribute("data-state", "off");
    expect(screen.queryByTestId("voice-input-popover")).toBeNull();
    await waitFor(() => expect(heights().at(-1)).toBe(collapsed));
  });

  it("the Voice Input shortcut turns it on and off", async () => {
    selectSpeechProvider();
    await renderBar();
    act(() => sqlite.bridge.fire("start-audio-recording", {}));
    await waitFor(() => expect(button()).toHaveAttribute("data-state", "listening"));
    expect(screen.getByTestId("voice-input-popover")).toBeInTheDocument();
    expect(opened).toHaveLength(1);

    act(() => sqlite.bridge.fire("start-audio-recording", {}));
    await waitFor(() => expect(button()).toHaveAttribute("data-state", "off"));
    expect(opened[0]!.destroyed).toBe(true);
    expect(screen.queryByTestId("voice-input-popover")).toBeNull();
  });

  it("a change of the input device opens the detector again on the new device", async () => {
    selectSpeechProvider();
    storeInput("mic-a");
    await renderBar();
    fireEvent.click(button());
    await waitFor(() => expect(opened).toHaveLength(1));
    expect(opened[0]!.options.inputId).toBe("mic-a");

    act(() => storeInput("mic-b"));
    await waitFor(() => expect(opened).toHaveLength(2));
    expect(opened[0]!.destroyed).toBe(true);
    expect(opened[1]!.options.inputId).toBe("mic-b");
    expect(opened[1]!.destroyed).toBe(false);
    // The new device is gone from the page's list: the default listens and the popover says so.
    act(() => opened[1]!.options.onNotice?.(MICROPHONE_GONE_NOTICE));
    expect(await screen.findByTestId("voice-input-notice")).toHaveTextContent(MICROPHONE_GONE_NOTICE);
    // The late notice of the released detector is not shown again after the next start.
    act(() => storeInput("mic-c"));
    await waitFor(() => expect(opened).toHaveLength(3));
    expect(screen.queryByTestId("voice-input-notice")).toBeNull();
    act(() => opened[1]!.options.onNotice?.(MICROPHONE_GONE_NOTICE));
    expect(screen.queryByTestId("voice-input-notice")).toBeNull();
    // An utterance from the released detector is not asked.
    act(() => opened[0]!.options.onUtterance(new Float32Array(4800)));
    expect(button()).not.toHaveAttribute("data-icon", "transcribing");
  });

  it.each([
    ["NotFoundError", "Voice input could not start: no microphone was found."],
    ["NotAllowedError", "Voice input could not start: microphone access was refused."],
  ])("a microphone that cannot be opened (%s) leaves a microphone button and says why", async (name, text) => {
    selectSpeechProvider();
    openFailure = new DOMException("Requested device not found", name);
    await renderBar();
    fireEvent.click(button());
    expect(await screen.findByText(text, { exact: false })).toBeInTheDocument();
    expect(button()).toHaveAttribute("data-state", "off");
    expect(button()).toHaveAttribute("data-icon", "microphone");
    expect(screen.queryByTestId("voice-input-popover")).toBeNull();
  });
});
