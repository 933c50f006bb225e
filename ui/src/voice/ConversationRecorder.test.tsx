import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConversationMicButton } from "./ConversationMicButton";
import { ConversationRecorder } from "./ConversationRecorder";
import { MAX_DURATION, formatElapsed } from "./conversation-recorder";
import { meterBars } from "./level-meter";
import { MICROPHONE_GONE_NOTICE } from "./microphones";
import type { Recording } from "./recorder";

const provider = vi.hoisted(() => ({ selected: null as object | null }));
vi.mock("./dictation", () => ({ findSpeechProvider: () => provider.selected }));

function fakeRecording() {
  const calls: string[] = [];
  const recording: Recording = {
    stream: {} as MediaStream,
    stop: async () => {
      calls.push("stop");
      return new Blob(["x"], { type: "audio/webm" });
    },
    cancel: () => calls.push("cancel"),
  };
  return { recording, calls };
}

async function flush() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

describe("conversation recorder", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("sends by itself at 3:00 and hands the text over", async () => {
    const { recording, calls } = fakeRecording();
    const done = vi.fn();
    const cancel = vi.fn();
    render(<ConversationRecorder open={async () => recording} transcribe={async () => "the words"} onTranscriptionComplete={done} onCancel={cancel} />);
    await flush();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(61_000);
    });
    expect(screen.getByTestId("recorder-clock")).toHaveTextContent("1:01 / 3:00");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(MAX_DURATION - 61_000);
    });
    await flush();
    expect(calls).toEqual(["stop"]);
    expect(done).toHaveBeenCalledWith("the words");
    expect(cancel).not.toHaveBeenCalled();
  });

  it.each([
    ["Stop recording discards", "Stop recording", async () => "unused", ["cancel"], true],
    ["a failed transcription cancels", "Send to AI", async () => Promise.reject(new Error("500")), ["stop"], true],
    ["Send to AI transcribes", "Send to AI", async () => "hi", ["stop"], false],
  ])("%s", async (_name, button, transcribe, expectedCalls, cancelled) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { recording, calls } = fakeRecording();
    const cancel = vi.fn();
    render(<ConversationRecorder open={async () => recording} transcribe={transcribe} onTranscriptionComplete={() => {}} onCancel={cancel} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: button }));
    await flush();
    expect(calls).toEqual(expectedCalls);
    expect(cancel).toHaveBeenCalledTimes(cancelled ? 1 : 0);
  });

  it("says so when the chosen microphone is gone and the default one records", async () => {
    const { recording } = fakeRecording();
    render(
      <ConversationRecorder
        open={async (_interrupted, notice) => {
          notice(MICROPHONE_GONE_NOTICE);
          return recording;
        }}
        onTranscriptionComplete={() => {}}
        onCancel={() => {}}
      />,
    );
    await flush();
    expect(screen.getByRole("status")).toHaveTextContent(MICROPHONE_GONE_NOTICE);
    expect(screen.getByRole("button", { name: "Send to AI" })).toBeEnabled();
  });

  it("a microphone that does not open cancels with the failure logged", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const cancel = vi.fn();
    render(<ConversationRecorder open={async () => Promise.reject(new Error("No microphone is available."))} onTranscriptionComplete={() => {}} onCancel={cancel} />);
    await flush();
    expect(cancel).toHaveBeenCalledTimes(1);
    expect(error.mock.calls[0]?.[0]).toBe("Failed to start recording:");
  });
});

interface Deferred {
  promise: Promise<string>;
  resolve(text: string): void;
  reject(error: Error): void;
}

function deferred(): Deferred {
  const d = {} as Deferred;
  d.promise = new Promise<string>((resolve, reject) => Object.assign(d, { resolve, reject }));
  return d;
}

describe("conversation recorder closed while sending", () => {
  it.each([
    ["a transcript", (d: Deferred) => d.resolve("late words")],
    ["a failure", (d: Deferred) => d.reject(new Error("500"))],
  ])("%s that arrives afterwards is neither asked nor cancels a newer recorder", async (_name, settle) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { recording } = fakeRecording();
    const pending = deferred();
    const done = vi.fn();
    const cancel = vi.fn();
    const view = render(
      <ConversationRecorder open={async () => recording} transcribe={() => pending.promise} onTranscriptionComplete={done} onCancel={cancel} />,
    );
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Send to AI" }));
    await flush();
    view.unmount();
    settle(pending);
    await flush();
    expect(done).not.toHaveBeenCalled();
    expect(cancel).not.toHaveBeenCalled();
  });
});

describe("conversation microphone button", () => {
  afterEach(() => {
    provider.selected = null;
  });

  it.each([
    { name: "no provider: the popover, no recorder", selected: null, recording: false, toggled: 0, popover: true },
    { name: "a provider: the recorder", selected: {}, recording: false, toggled: 1, popover: false },
    // The provider removed meanwhile must not keep the recorder open.
    { name: "recording without a provider: closes the recorder", selected: null, recording: true, toggled: 1, popover: false },
  ])("$name", ({ selected, recording, toggled, popover }) => {
    provider.selected = selected;
    const onToggle = vi.fn();
    render(<ConversationMicButton isRecording={recording} onToggle={onToggle} />);
    fireEvent.click(screen.getByTestId("conversation-mic-button"));
    expect(onToggle).toHaveBeenCalledTimes(toggled);
    expect(screen.queryByText("Speech Provider Required") !== null).toBe(popover);
  });

  it("closes the popover once a provider lets it record", () => {
    const onToggle = vi.fn();
    render(<ConversationMicButton isRecording={false} onToggle={onToggle} />);
    fireEvent.click(screen.getByTestId("conversation-mic-button"));
    expect(screen.getByText("Speech Provider Required")).toBeInTheDocument();
    provider.selected = {};
    fireEvent.click(screen.getByTestId("conversation-mic-button"));
    expect(onToggle).toHaveBeenCalledTimes(1);
    expect(screen.queryByText("Speech Provider Required")).toBeNull();
  });
});

describe("level meter bars and the clock", () => {
  it("mirrors bars about the middle with the minimum sizes and grey levels", () => {
    const bars = meterBars([0, 255, 128], 300, 32);
    expect(bars.map((b) => b.width)).toEqual([96, 96, 96]);
    expect(bars.map((b) => b.x)).toEqual([0, 100, 200]);
    expect(bars[0]).toMatchObject({ y: 14, height: 4, grey: 100 });
    expect(bars[1]).toMatchObject({ y: 0, height: 32, grey: 255 });
    expect(meterBars(new Uint8Array(256), 100, 32)[0]?.width).toBe(2);
  });

  it.each([
    [0, "0:00"],
    [9_999, "0:09"],
    [61_000, "1:01"],
    [180_000, "3:00"],
  ])("%i ms reads %s", (ms, text) => expect(formatElapsed(ms)).toBe(text));
});
