import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { VoiceToTextConfig } from "@/engine/settings";
import {
  CLIPBOARD_RESTORE_DELAY_MS,
  ERROR_DURATION_MS,
  ERROR_NO_PROVIDER,
  MAX_RECORDING_DURATION_MS,
  SUCCESS_DURATION_MS,
  TRANSCRIPTION_TIMEOUT_MS,
  createVoiceToTextController,
  type ActiveRecording,
  type SpeechChoice,
  type VoiceToTextDeps,
} from "./voice-to-text-controller";

const CHOICE = { provider: { id: "stt" }, selected: { provider: "stt", variables: {} } } as unknown as SpeechChoice;

interface Rig {
  deps: VoiceToTextDeps;
  calls: string[];
  config: VoiceToTextConfig;
  /** Resolves the pending microphone opening (the microphone opens when the test says). */
  openMic: () => void;
  failMic: (error: Error) => void;
  interrupt: () => void;
  transcript: { text: string | Error | null };
  recordings: { stopped: number; cancelled: number };
  provider: { value: SpeechChoice | null };
}

function rig(config: Partial<VoiceToTextConfig> = {}): Rig {
  const calls: string[] = [];
  const cfg: VoiceToTextConfig = { enabled: true, pasteMode: "clipboard", recordingMode: "hold-to-talk", ...config };
  const recordings = { stopped: 0, cancelled: 0 };
  const transcript: Rig["transcript"] = { text: "hello world" };
  const provider: Rig["provider"] = { value: CHOICE };
  let pending: { resolve: (r: ActiveRecording) => void; reject: (e: Error) => void } | null = null;
  let interrupted: () => void = () => {};
  const recording: ActiveRecording = {
    stop: async () => {
      recordings.stopped++;
      calls.push("stop-recorder");
      return new Blob([new Uint8Array(500)], { type: "audio/webm" });
    },
    cancel: () => {
      recordings.cancelled++;
      calls.push("cancel-recorder");
    },
  };
  const deps: VoiceToTextDeps = {
    readConfig: () => ({ ...cfg }),
    readKeepClipboard: () => true,
    findProvider: () => provider.value,
    startRecording: (onInterrupted) => {
      calls.push("open-mic");
      interrupted = onInterrupted;
      return new Promise((resolve, reject) => {
        pending = { resolve, reject };
      });
    },
    toWav: async (blob) => {
      calls.push("to-wav");
      return blob;
    },
    transcribe: (_choice, _wav, signal) => {
      calls.push("transcribe");
      const t = transcript.text;
      if (t === null) {
        return new Promise((_, reject) => signal.addEventListener("abort", () => reject(new Error("aborted"))));
      }
      return t instanceof Error ? Promise.reject(t) : Promise.resolve(t);
    },
    writeClipboard: async (text) => {
      calls.push(`write:${text}`);
    },
    keepClipboard: async () => {
      calls.push("keep");
    },
    restoreClipboard: async (text) => {
      calls.push(`restore:${text}`);
      return true;
    },
    paste: async () => {
      calls.push("paste");
    },
    now: () => Date.now(),
    log: () => {},
  };
  return {
    deps,
    calls,
    config: cfg,
    openMic: () => pending?.resolve(recording),
    failMic: (e) => pending?.reject(e),
    interrupt: () => interrupted(),
    transcript,
    recordings,
    provider,
  };
}

/** Lets awaited promise chains run without moving the clock. */
async function flush() {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

describe("voice-to-text controller", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("hold-to-talk: records while held, transcribes on release, copies, shows success for 2 s", async () => {
    const r = rig();
    const c = createVoiceToTextController(r.deps);
    c.pressed();
    r.openMic();
    await flush();
    expect(c.getState().iconState).toBe("recording");
    await vi.advanceTimersByTimeAsync(1000);
    c.released();
    await flush();
    expect(r.calls).toEqual(["open-mic", "stop-recorder", "to-wav", "transcribe", "write:hello world"]);
    expect(c.getState()).toMatchObject({ iconState: "success", lastTranscription: "hello world" });
    await vi.advanceTimersByTimeAsync(SUCCESS_DURATION_MS - 1);
    expect(c.getState().iconState).toBe("success");
    await vi.advanceTimersByTimeAsync(1);
    expect(c.getState().iconState).toBe("idle");
  });

  it("toggle: a press starts, the next press stops, releases do nothing", async () => {
    const r = rig({ recordingMode: "toggle" });
    const c = createVoiceToTextController(r.deps);
    c.pressed();
    c.released();
    r.openMic();
    await flush();
    await vi.advanceTimersByTimeAsync(800);
    expect(c.getState().iconState).toBe("recording");
    c.pressed();
    c.released();
    await flush();
    expect(r.recordings.stopped).toBe(1);
    expect(c.getState().iconState).toBe("success");
  });

  it("ignores key repeat: further presses without a release neither stop nor start again", async () => {
    for (const mode of ["toggle", "hold-to-talk"] as const) {
      const r = rig({ recordingMode: mode });
      const c = createVoiceToTextController(r.deps);
      c.pressed();
      r.openMic();
      await flush();
      await vi.advanceTimersByTimeAsync(500);
      for (let i = 0; i < 10; i++) c.pressed();
      await flush();
      expect(c.getState().iconState, mode).toBe("recording");
      expect(r.calls, mode).toEqual(["open-mic"]);
      c.dispose();
    }
  });

  it("hold-to-talk: a release while the microphone is still opening stops as soon as it records", async () => {
    const r = rig();
    const c = createVoiceToTextController(r.deps);
    c.pressed();
    await vi.advanceTimersByTimeAsync(600);
    c.released();
    await vi.advanceTimersByTimeAsync(400);
    r.openMic();
    await flush();
    expect(r.recordings.stopped).toBe(1);
    expect(c.getState().iconState).toBe("success");
    // No three-minute room recording afterwards.
    await vi.advanceTimersByTimeAsync(MAX_RECORDING_DURATION_MS);
    expect(r.calls.filter((x) => x === "transcribe")).toHaveLength(1);
  });

  it("drops a recording held under 200 ms without transcription or error, also when released while opening", async () => {
    for (const openFirst of [true, false]) {
      const r = rig();
      const c = createVoiceToTextController(r.deps);
      c.pressed();
      if (openFirst) r.openMic();
      await vi.advanceTimersByTimeAsync(150);
      c.released();
      if (!openFirst) {
        await vi.advanceTimersByTimeAsync(500);
        r.openMic();
      }
      await flush();
      expect(r.calls).toEqual(["open-mic", "cancel-recorder"]);
      expect(c.getState().iconState).toBe("idle");
    }
  });

  it("stops a recording by itself after 3 minutes and transcribes it", async () => {
    const r = rig();
    const c = createVoiceToTextController(r.deps);
    c.pressed();
    r.openMic();
    await flush();
    await vi.advanceTimersByTimeAsync(MAX_RECORDING_DURATION_MS - 1);
    expect(r.recordings.stopped).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    expect(r.recordings.stopped).toBe(1);
    expect(c.getState().iconState).toBe("success");
    // The late release finds nothing to stop.
    c.released();
    await flush();
    expect(r.recordings.stopped).toBe(1);
  });

  it("presses while transcribing do nothing", async () => {
    const r = rig({ recordingMode: "toggle" });
    r.transcript.text = null; // hangs until the timeout
    const c = createVoiceToTextController(r.deps);
    c.pressed();
    c.released();
    r.openMic();
    await vi.advanceTimersByTimeAsync(500);
    c.pressed();
    c.released();
    await flush();
    expect(c.getState().iconState).toBe("transcribing");
    c.pressed();
    c.released();
    c.toggleRecording();
    await flush();
    expect(r.calls.filter((x) => x === "open-mic")).toHaveLength(1);
  });

  const failures: { name: string; before?: (r: Rig) => void; open: (r: Rig) => void; error?: string }[] = [
    {
      name: "no provider",
      before: (r) => {
        r.provider.value = null;
      },
      open: () => {},
      error: ERROR_NO_PROVIDER,
    },
    { name: "a refused microphone", open: (r) => r.failMic(new Error("Permission denied")), error: "Permission denied" },
    {
      name: "a failing transcription",
      before: (r) => {
        r.transcript.text = new Error("401 Unauthorized");
      },
      open: (r) => r.openMic(),
      error: "401 Unauthorized",
    },
    {
      name: "a blank transcript",
      before: (r) => {
        r.transcript.text = "   ";
      },
      open: (r) => r.openMic(),
    },
    {
      name: "a hung transcription",
      before: (r) => {
        r.transcript.text = null;
      },
      open: (r) => r.openMic(),
    },
  ];

  it.each(failures)("$name shows error for 3 s, copies nothing, then idle", async ({ before, open, error }) => {
    const r = rig({ pasteMode: "auto-paste" });
    before?.(r);
    const c = createVoiceToTextController(r.deps);
    c.pressed();
    open(r);
    await flush();
    await vi.advanceTimersByTimeAsync(500);
    c.released();
    await flush();
    if (r.transcript.text === null) await vi.advanceTimersByTimeAsync(TRANSCRIPTION_TIMEOUT_MS);
    await flush();
    expect(c.getState().iconState).toBe("error");
    if (error) expect(c.getState().lastError).toBe(error);
    expect(r.calls.some((x) => x.startsWith("write:") || x === "paste" || x === "keep")).toBe(false);
    await vi.advanceTimersByTimeAsync(ERROR_DURATION_MS);
    expect(c.getState().iconState).toBe("idle");
    // And a new dictation works again.
    r.provider.value = CHOICE;
    r.transcript.text = "again";
    c.pressed();
    r.openMic();
    await flush();
    await vi.advanceTimersByTimeAsync(500);
    c.released();
    await flush();
    expect(r.calls).toContain("write:again");
  });

  it("auto-paste keeps the clipboard, writes, pastes, and restores 500 ms later", async () => {
    const r = rig({ pasteMode: "auto-paste" });
    const c = createVoiceToTextController(r.deps);
    c.pressed();
    r.openMic();
    await vi.advanceTimersByTimeAsync(700);
    c.released();
    await flush();
    expect(r.calls.slice(-3)).toEqual(["keep", "write:hello world", "paste"]);
    await vi.advanceTimersByTimeAsync(CLIPBOARD_RESTORE_DELAY_MS - 1);
    expect(r.calls).not.toContain("restore:hello world");
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    expect(r.calls.slice(-1)).toEqual(["restore:hello world"]);
  });

  it("a dictation started while the earlier clipboard waits to come back copies only after it is back", async () => {
    const r = rig({ pasteMode: "auto-paste" });
    const c = createVoiceToTextController(r.deps);
    c.pressed();
    r.openMic();
    await vi.advanceTimersByTimeAsync(700);
    c.released();
    await flush();
    expect(c.getState().iconState).toBe("success");
    // "success" is shown over an idle recorder: a press starts the next dictation at once.
    r.transcript.text = "second";
    c.pressed();
    r.openMic();
    await vi.advanceTimersByTimeAsync(250);
    c.released();
    await flush();
    expect(c.getState().iconState).toBe("transcribing");
    await vi.advanceTimersByTimeAsync(CLIPBOARD_RESTORE_DELAY_MS);
    await flush();
    const tail = r.calls.slice(r.calls.indexOf("paste") + 1);
    expect(tail).toEqual([
      "open-mic",
      "stop-recorder",
      "to-wav",
      "transcribe",
      "restore:hello world",
      "keep",
      "write:second",
      "paste",
    ]);
    expect(c.getState().iconState).toBe("success");
    await vi.advanceTimersByTimeAsync(CLIPBOARD_RESTORE_DELAY_MS);
    expect(r.calls.slice(-1)).toEqual(["restore:second"]);
  });

  it.each([
    ["copy-only mode", { pasteMode: "clipboard" as const }, true, false, ["write:hello world"]],
    ["keeping turned off", { pasteMode: "auto-paste" as const }, false, false, ["write:hello world", "paste"]],
    ["a paste that fails", { pasteMode: "auto-paste" as const }, true, true, ["keep", "write:hello world"]],
  ])("%s: the clipboard is not put back", async (_name, config, keep, pasteFails, expected) => {
    const r = rig(config);
    r.deps.readKeepClipboard = () => keep;
    if (pasteFails) r.deps.paste = async () => Promise.reject(new Error("XTest missing"));
    const c = createVoiceToTextController(r.deps);
    c.pressed();
    r.openMic();
    await vi.advanceTimersByTimeAsync(700);
    c.released();
    await flush();
    await vi.advanceTimersByTimeAsync(CLIPBOARD_RESTORE_DELAY_MS * 2);
    expect(r.calls.slice(4)).toEqual(expected);
    expect(c.getState().iconState).toBe("success");
  });

  it("a microphone removed while recording ends the recording and transcribes what was heard", async () => {
    const r = rig();
    const c = createVoiceToTextController(r.deps);
    c.pressed();
    r.openMic();
    await vi.advanceTimersByTimeAsync(900);
    r.interrupt();
    await flush();
    expect(r.recordings.stopped).toBe(1);
    expect(c.getState().iconState).toBe("success");
    c.released();
    await flush();
    expect(r.recordings.stopped).toBe(1);
  });

  it("does nothing on shortcut events while disabled, but the button still works", async () => {
    const r = rig({ enabled: false });
    const c = createVoiceToTextController(r.deps);
    c.pressed();
    c.released();
    await flush();
    expect(r.calls).toEqual([]);
    c.toggleRecording();
    r.openMic();
    await vi.advanceTimersByTimeAsync(300);
    c.toggleRecording();
    await flush();
    expect(c.getState().iconState).toBe("success");
  });

  it("dispose releases the microphone and a late opening is closed at once", async () => {
    const r = rig();
    const c = createVoiceToTextController(r.deps);
    c.pressed();
    c.dispose();
    r.openMic();
    await flush();
    expect(r.recordings.cancelled).toBe(1);
    expect(c.getState().iconState).toBe("idle");
  });
});
