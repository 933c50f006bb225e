// Hands-free voice input's utterances: each is transcribed as soon as it ends, several at once,
// but asked in the order they were spoken: a short later utterance whose transcription returns
// first waits for the earlier one.
import { floatArrayToWav } from "./wav";

/** The speech detector's settings: 96 ms frames of 1536 samples at 16 kHz. */
export const VAD_FRAME_SAMPLES = 1536;
export const VAD_FRAME_MS = 96;
export const VAD_SETTINGS = {
  positiveSpeechThreshold: 0.5,
  negativeSpeechThreshold: 0.35,
  redemptionMs: 8 * VAD_FRAME_MS,
  minSpeechMs: 3 * VAD_FRAME_MS,
  preSpeechPadMs: 1 * VAD_FRAME_MS,
} as const;
/** Above this the page shows that the user is speaking. */
export const SPEAKING_PROBABILITY = 0.6;

export const NO_SPEECH_PROVIDER = "No speech provider selected. Please select one in settings.";
export const SPEECH_PROVIDER_NOT_FOUND = "Speech provider configuration not found. Please check your settings.";
export const TRANSCRIPTION_FAILED = "Transcription failed";

export type ProviderCheck = "ok" | "none" | "not-found";

export interface UtteranceDeps {
  checkProvider(): ProviderCheck;
  transcribe(wav: Blob): Promise<string>;
  submit(text: string): void;
  setError(text: string): void;
  /** Whether any transcription is under way, for the button's spinner. */
  onBusyChange?(busy: boolean): void;
}

export interface UtteranceQueue {
  /** A finished utterance as 16 kHz float samples. */
  push(samples: Float32Array): void;
  /** Results still arriving afterwards are dropped. */
  dispose(): void;
}

type Outcome = { text: string } | { error: string };

export function createUtteranceQueue(deps: UtteranceDeps): UtteranceQueue {
  let nextNumber = 0;
  let nextToAsk = 0;
  let running = 0;
  let disposed = false;
  const done = new Map<number, Outcome>();

  const deliver = () => {
    for (let outcome = done.get(nextToAsk); outcome !== undefined; outcome = done.get(nextToAsk)) {
      done.delete(nextToAsk);
      nextToAsk++;
      if ("error" in outcome) deps.setError(outcome.error);
      else if (outcome.text.trim() !== "") deps.submit(outcome.text);
    }
  };

  return {
    push: (samples) => {
      if (disposed) return;
      const check = deps.checkProvider();
      if (check !== "ok") {
        deps.setError(check === "none" ? NO_SPEECH_PROVIDER : SPEECH_PROVIDER_NOT_FOUND);
        return;
      }
      const number = nextNumber++;
      const wav = floatArrayToWav(samples, 16000);
      running++;
      deps.onBusyChange?.(true);
      deps
        .transcribe(wav)
        .then(
          (text): Outcome => ({ text }),
          (e: unknown): Outcome => {
            const message = (e as { message?: unknown } | null)?.message;
            return { error: typeof message === "string" && message !== "" ? message : TRANSCRIPTION_FAILED };
          },
        )
        .then((outcome) => {
          if (disposed) return;
          running--;
          if (running === 0) deps.onBusyChange?.(false);
          done.set(number, outcome);
          deliver();
        });
    },
    dispose: () => {
      disposed = true;
      done.clear();
    },
  };
}
