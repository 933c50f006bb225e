// System-wide dictation: record the microphone while the shortcut (or the bar's button) says
// so, transcribe, copy, and in auto-paste mode paste into the focused application and put
// the earlier clipboard back. No React here; views read the state through subscribe.
//
// Everything runs on the overlay page's UI thread. One recording and one transcription at a
// time: `phase` says where the recorder is, `busy` blocks everything while transcribing. A new
// dictation may start while the earlier clipboard waits to come back; its own copy waits for that.
import type { ProviderRecord } from "@/engine/providers";
import type { SelectedProvider, VoiceToTextConfig } from "@/engine/settings";

export const MAX_RECORDING_DURATION_MS = 180000;
export const MIN_RECORDING_DURATION_MS = 200;
export const SUCCESS_DURATION_MS = 2000;
export const ERROR_DURATION_MS = 3000;
/** After the paste keystroke the target reads the clipboard; only then is it put back. */
export const CLIPBOARD_RESTORE_DELAY_MS = 500;
/** A speech service that has not answered by then is given up. */
export const TRANSCRIPTION_TIMEOUT_MS = 60000;
/** A joined recording smaller than this holds no audio. */
export const MIN_RECORDING_BYTES = 100;

export type IconState = "idle" | "recording" | "transcribing" | "success" | "error";

export interface VoiceToTextState {
  iconState: IconState;
  lastTranscription: string;
  /** Why the last attempt failed, for the button's tooltip; empty when it did not. */
  lastError: string;
  /** Where the last delivered dictation spent its time, in ms from the stop request (benchmarks). */
  lastTimings: DictationTimings | null;
}

export interface DictationTimings {
  recorderStopped: number;
  encoded: number;
  transcribed: number;
  clipboard: number;
  /** The core's paste answered; absent in copy-only mode or when it failed. */
  pasted?: number;
}

export interface ActiveRecording {
  stop(): Promise<Blob>;
  cancel(): void;
}

export interface SpeechChoice {
  provider: ProviderRecord;
  selected: SelectedProvider;
}

export interface VoiceToTextDeps {
  readConfig(): VoiceToTextConfig;
  readKeepClipboard(): boolean;
  /** The selected, configured speech provider read from storage now; null when unusable. */
  findProvider(): SpeechChoice | null;
  /** Opens the microphone and starts recording; `onInterrupted` when the microphone goes away. */
  startRecording(onInterrupted: () => void): Promise<ActiveRecording>;
  /** The recording as 16 kHz mono WAV. */
  toWav(recording: Blob): Promise<Blob>;
  transcribe(choice: SpeechChoice, wav: Blob, signal: AbortSignal): Promise<string>;
  writeClipboard(text: string): Promise<void>;
  keepClipboard(): Promise<void>;
  restoreClipboard(expectedText: string): Promise<boolean>;
  paste(): Promise<void>;
  now(): number;
  log?(message: string, detail?: unknown): void;
}

export interface VoiceToTextController {
  getState(): VoiceToTextState;
  subscribe(listener: () => void): () => void;
  /** The bar's button: start from idle, stop while recording. */
  toggleRecording(): void;
  /** The shortcut went down. Repeats of a held key are ignored. */
  pressed(): void;
  /** The shortcut went up. */
  released(): void;
  /** The view goes away: release the microphone and every timer. */
  dispose(): void;
  /** Settles when the work started by the last event is over (tests, benchmarks). */
  idle(): Promise<void>;
}

export const ERROR_NO_PROVIDER = "No speech provider selected. Please select one in settings.";
export const ERROR_EMPTY_RECORDING = "Nothing was recorded.";
export const ERROR_NO_SPEECH = "No speech was recognised.";
export const ERROR_TIMEOUT = "The speech service did not answer in time.";

type Phase = "idle" | "opening" | "recording" | "stopping";

function messageOf(error: unknown, fallback: string): string {
  const text = typeof error === "string" ? error : (error as { message?: unknown } | null)?.message;
  return typeof text === "string" && text !== "" ? text : fallback;
}

export function createVoiceToTextController(deps: VoiceToTextDeps): VoiceToTextController {
  const log = deps.log ?? ((message: string, detail?: unknown) => console.error(message, detail));
  let state: VoiceToTextState = { iconState: "idle", lastTranscription: "", lastError: "", lastTimings: null };
  const listeners = new Set<() => void>();
  let phase: Phase = "idle";
  let busy = false;
  let recording: ActiveRecording | null = null;
  // When the user asked to start and, if it came while the microphone was opening, to stop.
  let requestedAt = 0;
  let stopRequestedAt: number | null = null;
  let held = false;
  let safetyTimer: ReturnType<typeof setTimeout> | null = null;
  let stateTimer: ReturnType<typeof setTimeout> | null = null;
  let restoreTimer: ReturnType<typeof setTimeout> | null = null;
  // The pending put-back of the earlier clipboard, which the next copy must not overtake.
  let restoring: Promise<void> | null = null;
  // Bumped by dispose so work finishing afterwards changes nothing.
  let generation = 0;
  let work: Promise<void> = Promise.resolve();

  const set = (patch: Partial<VoiceToTextState>) => {
    state = { ...state, ...patch };
    for (const listener of [...listeners]) listener();
  };

  const clearStateTimer = () => {
    if (stateTimer !== null) clearTimeout(stateTimer);
    stateTimer = null;
  };
  const clearSafetyTimer = () => {
    if (safetyTimer !== null) clearTimeout(safetyTimer);
    safetyTimer = null;
  };

  const show = (icon: "success" | "error", durationMs: number, error = "") => {
    clearStateTimer();
    set({ iconState: icon, lastError: error });
    stateTimer = setTimeout(() => {
      stateTimer = null;
      set({ iconState: "idle" });
    }, durationMs);
  };
  const showError = (error: string) => show("error", ERROR_DURATION_MS, error);

  const track = (promise: Promise<void>) => {
    work = work.then(
      () => promise,
      () => promise,
    );
  };

  const release = () => {
    clearSafetyTimer();
    const active = recording;
    recording = null;
    phase = "idle";
    try {
      active?.cancel();
    } catch (e) {
      log("Failed to release the microphone:", e);
    }
  };

  const start = async () => {
    if (phase !== "idle" || busy) return;
    const choice = deps.findProvider();
    if (choice === null) {
      showError(ERROR_NO_PROVIDER);
      return;
    }
    const mine = generation;
    phase = "opening";
    requestedAt = deps.now();
    stopRequestedAt = null;
    let opened: ActiveRecording;
    try {
      opened = await deps.startRecording(() => {
        // The microphone went away: keep what was recorded.
        if (generation === mine && phase === "recording") track(stop());
      });
    } catch (e) {
      if (generation !== mine) return;
      phase = "idle";
      log("Failed to start recording:", e);
      showError(messageOf(e, "Could not open the microphone."));
      return;
    }
    if (generation !== mine) {
      opened.cancel();
      return;
    }
    recording = opened;
    phase = "recording";
    clearStateTimer();
    set({ iconState: "recording", lastError: "" });
    safetyTimer = setTimeout(() => {
      safetyTimer = null;
      if (phase === "recording") track(stop());
    }, MAX_RECORDING_DURATION_MS);
    // A stop that came while the microphone was opening applies now.
    if (stopRequestedAt !== null) await stop();
  };

  const transcribeWithTimeout = async (choice: SpeechChoice, wav: Blob): Promise<string> => {
    const controller = new AbortController();
    let timer: ReturnType<typeof setTimeout> | null = null;
    const timeout = new Promise<never>((_, reject) => {
      timer = setTimeout(() => {
        controller.abort();
        reject(new Error(ERROR_TIMEOUT));
      }, TRANSCRIPTION_TIMEOUT_MS);
    });
    try {
      return await Promise.race([deps.transcribe(choice, wav, controller.signal), timeout]);
    } finally {
      if (timer !== null) clearTimeout(timer);
    }
  };

  /** Copies and, in auto-paste mode, pastes; true when the earlier clipboard waits to come back. */
  const deliver = async (text: string, marks: Partial<DictationTimings>, t0: number): Promise<boolean> => {
    const config = deps.readConfig();
    const autoPaste = config.pasteMode === "auto-paste";
    // Only a paste needs the earlier content back: in copy mode the text is what the user wants.
    let kept = false;
    // Otherwise this copy would keep the previous dictation's text as "the earlier clipboard".
    if (restoring !== null) await restoring;
    if (autoPaste && deps.readKeepClipboard()) {
      try {
        await deps.keepClipboard();
        kept = true;
      } catch (e) {
        log("Failed to keep the clipboard:", e);
      }
    }
    await deps.writeClipboard(text);
    marks.clipboard = deps.now() - t0;
    set({ lastTranscription: text });
    if (!autoPaste) return false;
    try {
      await deps.paste();
      marks.pasted = deps.now() - t0;
    } catch (e) {
      // The text stays on the clipboard for a manual paste.
      log("Failed to paste:", e);
      return false;
    }
    return kept;
  };

  /** Puts the earlier clipboard back once the target has read the pasted text. */
  const restoreLater = (text: string) => {
    const done = new Promise<void>((resolve) => {
      restoreTimer = setTimeout(() => {
        restoreTimer = null;
        deps
          .restoreClipboard(text)
          .catch((e: unknown) => log("Failed to restore the clipboard:", e))
          .finally(() => {
            if (restoring === done) restoring = null;
            resolve();
          });
      }, CLIPBOARD_RESTORE_DELAY_MS);
    });
    restoring = done;
  };

  const stop = async () => {
    if (phase === "opening") {
      stopRequestedAt ??= deps.now();
      return;
    }
    if (phase !== "recording" || busy || recording === null) return;
    clearSafetyTimer();
    const t0 = deps.now();
    const endedAt = stopRequestedAt ?? t0;
    const marks: Partial<DictationTimings> = {};
    if (endedAt - requestedAt < MIN_RECORDING_DURATION_MS) {
      release();
      clearStateTimer();
      set({ iconState: "idle" });
      return;
    }
    const mine = generation;
    const active = recording;
    recording = null;
    phase = "stopping";
    busy = true;
    set({ iconState: "transcribing" });
    try {
      const file = await active.stop();
      marks.recorderStopped = deps.now() - t0;
      if (generation !== mine) return;
      if (file.size < MIN_RECORDING_BYTES) {
        showError(ERROR_EMPTY_RECORDING);
        return;
      }
      const wav = await deps.toWav(file);
      marks.encoded = deps.now() - t0;
      const choice = deps.findProvider();
      if (choice === null) {
        showError(ERROR_NO_PROVIDER);
        return;
      }
      const text = await transcribeWithTimeout(choice, wav);
      marks.transcribed = deps.now() - t0;
      if (generation !== mine) return;
      if (text.trim() === "") {
        showError(ERROR_NO_SPEECH);
        return;
      }
      const restore = await deliver(text, marks, t0);
      if (generation !== mine) return;
      set({ lastTimings: marks as DictationTimings });
      show("success", SUCCESS_DURATION_MS);
      if (restore) restoreLater(text);
    } catch (e) {
      if (generation !== mine) return;
      log("Voice-to-text failed:", e);
      showError(messageOf(e, "Transcription failed"));
    } finally {
      if (generation === mine) {
        busy = false;
        phase = "idle";
      }
    }
  };

  return {
    getState: () => state,
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    toggleRecording: () => {
      if (phase === "idle") track(start());
      else if (phase === "recording" || phase === "opening") track(stop());
    },
    pressed: () => {
      if (held) return;
      held = true;
      const config = deps.readConfig();
      if (!config.enabled) return;
      if (config.recordingMode === "hold-to-talk") {
        track(start());
        return;
      }
      if (phase === "idle") track(start());
      else if (phase === "recording" || phase === "opening") track(stop());
    },
    released: () => {
      held = false;
      const config = deps.readConfig();
      if (!config.enabled || config.recordingMode !== "hold-to-talk") return;
      if (phase === "recording" || phase === "opening") track(stop());
    },
    dispose: () => {
      generation++;
      release();
      busy = false;
      clearStateTimer();
      if (restoreTimer !== null) clearTimeout(restoreTimer);
      restoreTimer = null;
      restoring = null;
      listeners.clear();
      work = Promise.resolve();
    },
    idle: () => work,
  };
}
