// Hands-free voice input without React: one detector at a time, each utterance through the
// numbered queue, and the state the bar's microphone draws.
import type { DetectorFactory, SpeechDetector } from "./speech-detector";
import { microphoneFailureText } from "./speech-detector";
import { createUtteranceQueue, type UtteranceDeps, type UtteranceQueue } from "./utterances";

export type HandsFreePhase = "off" | "starting" | "listening" | "paused" | "failed";

/** Where the time of the last asked utterance went, in ms from the detector's end of speech. */
export interface UtteranceTimings {
  /** The detector's end of speech on the page's clock (performance.now). */
  ended_at_ms: number;
  /** The utterance's length. */
  audio_ms: number;
  /** Encoded to WAV and handed to the speech client. */
  sent_ms: number;
  transcribed_ms: number;
  /** Given to the completion controller (after any earlier utterance was asked). */
  submitted_ms: number;
}

export interface HandsFreeState {
  phase: HandsFreePhase;
  lastTimings?: UtteranceTimings;
  /** The detector hears speech (a frame above the speaking threshold, until the utterance ends). */
  speaking: boolean;
  /** At least one utterance is being transcribed. */
  transcribing: boolean;
  /** Said while listening, e.g. that the chosen microphone is gone and the default one listens. */
  notice?: string;
}

export type HandsFreeIcon = "microphone" | "listening" | "speaking" | "transcribing";

/** Transcribing wins over speaking, speaking over listening; anything else is the plain microphone. */
export function handsFreeIcon(state: HandsFreeState): HandsFreeIcon {
  if (state.phase !== "listening") return state.transcribing ? "transcribing" : "microphone";
  if (state.transcribing) return "transcribing";
  return state.speaking ? "speaking" : "listening";
}

export interface HandsFreeDeps extends Omit<UtteranceDeps, "onBusyChange"> {
  createDetector: DetectorFactory;
  now?(): number;
  /** The detector could not start (refused or missing microphone); the text is for the answer popover. */
  onStartFailed(text: string): void;
}

export interface HandsFree {
  get(): HandsFreeState;
  subscribe(listener: () => void): () => void;
  /** Opens the microphone (again, when the input changed) and listens. */
  start(inputId: string | undefined): void;
  pause(): void;
  resume(): void;
  /** Releases the detector and the microphone; transcriptions under way still deliver. */
  stop(): void;
  /** Stops and drops results still arriving. */
  dispose(): void;
}

export function createHandsFree(deps: HandsFreeDeps): HandsFree {
  let state: HandsFreeState = { phase: "off", speaking: false, transcribing: false };
  const listeners = new Set<() => void>();
  const set = (patch: Partial<HandsFreeState>) => {
    const next = { ...state, ...patch };
    if (
      next.phase === state.phase &&
      next.speaking === state.speaking &&
      next.transcribing === state.transcribing &&
      next.lastTimings === state.lastTimings &&
      next.notice === state.notice
    )
      return;
    state = next;
    for (const listener of [...listeners]) listener();
  };

  // Marks of utterances not yet asked, in spoken order; the queue transcribes in that order too.
  const now = deps.now ?? (() => performance.now());
  interface Marks {
    ended: number;
    audioMs: number;
    sent?: number;
    transcribed?: number;
    text?: string;
  }
  let marks: Marks[] = [];
  const queue: UtteranceQueue = createUtteranceQueue({
    checkProvider: deps.checkProvider,
    transcribe: (wav) => {
      const mark = marks.find((m) => m.sent === undefined);
      if (mark) mark.sent = now();
      return deps.transcribe(wav).then(
        (text) => {
          if (mark) Object.assign(mark, { transcribed: now(), text });
          return text;
        },
        (error: unknown) => {
          marks = marks.filter((m) => m !== mark);
          throw error;
        },
      );
    },
    submit: (text) => {
      const at = marks.findIndex((m) => m.text === text);
      const mark = marks[at];
      if (mark?.sent !== undefined && mark.transcribed !== undefined) {
        marks = marks.slice(at + 1);
        const submitted = now();
        set({
          lastTimings: {
            ended_at_ms: mark.ended,
            audio_ms: mark.audioMs,
            sent_ms: mark.sent - mark.ended,
            transcribed_ms: mark.transcribed - mark.ended,
            submitted_ms: submitted - mark.ended,
          },
        });
      }
      deps.submit(text);
    },
    setError: deps.setError,
    onBusyChange: (transcribing) => set({ transcribing }),
  });

  // Each start is one generation; a detector that opens after a newer start or a stop is closed at once.
  let generation = 0;
  let detector: SpeechDetector | null = null;

  const release = () => {
    const current = detector;
    detector = null;
    if (current) void current.destroy().catch((e: unknown) => console.error("Failed to stop voice input:", e));
  };

  const stop = () => {
    generation++;
    release();
    set({ phase: "off", speaking: false });
  };

  return {
    get: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    start(inputId) {
      stop();
      const mine = generation;
      set({ phase: "starting", notice: undefined });
      deps
        .createDetector({
          inputId,
          onUtterance: (samples) => {
            if (mine !== generation) return;
            const mark = { ended: now(), audioMs: samples.length / 16 };
            marks.push(mark);
            queue.push(samples);
            // Not sent (no usable provider): nothing will be asked for it.
            if (!("sent" in mark)) marks = marks.filter((m) => m !== mark);
          },
          onSpeaking: (speaking) => {
            if (mine === generation) set({ speaking });
          },
          onNotice: (text) => {
            if (mine === generation) set({ notice: text });
          },
        })
        .then(
          (opened) => {
            if (mine !== generation) {
              void opened.destroy().catch(() => undefined);
              return;
            }
            detector = opened;
            set({ phase: "listening" });
          },
          (error: unknown) => {
            if (mine !== generation) return;
            console.error("Voice input could not start:", error);
            set({ phase: "failed", speaking: false });
            deps.onStartFailed(microphoneFailureText(error));
          },
        );
    },
    pause() {
      if (state.phase !== "listening" || !detector) return;
      set({ phase: "paused", speaking: false });
      void detector.pause().catch((e: unknown) => console.error("Failed to pause voice input:", e));
    },
    resume() {
      if (state.phase !== "paused" || !detector) return;
      set({ phase: "listening" });
      void detector.resume().catch((e: unknown) => {
        console.error("Failed to resume voice input:", e);
        set({ phase: "failed" });
        deps.onStartFailed(microphoneFailureText(e));
      });
    },
    stop,
    dispose() {
      stop();
      queue.dispose();
      listeners.clear();
    },
  };
}
