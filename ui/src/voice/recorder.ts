// One microphone recording through the page's MediaRecorder.
import { microphoneConstraints } from "./microphones";

export const CHUNK_INTERVAL_MS = 100;
/** The formats voice-to-text asks for, in order of preference. */
export const DICTATION_FORMATS = ["audio/webm;codecs=opus", "audio/webm", "audio/mp4"] as const;
/** The formats of the conversation view's recorder. */
export const CONVERSATION_FORMATS = ["audio/webm", "audio/ogg"] as const;

export const NO_MICROPHONE = "No microphone is available.";

export interface Recording {
  /** The live microphone, for the level meter. */
  readonly stream: MediaStream;
  /** Stops, waits for the last chunk, releases the microphone; the chunks joined in the recorder's format. */
  stop(): Promise<Blob>;
  /** Releases the microphone and the recorder, keeping nothing. */
  cancel(): void;
}

export interface RecordingOptions {
  deviceId: string | undefined;
  formats: readonly string[];
  processing?: Pick<MediaTrackConstraints, "echoCancellation" | "autoGainControl" | "noiseSuppression">;
  /** The microphone went away (unplugged, revoked) while recording. */
  onInterrupted?: () => void;
}

function supported(formats: readonly string[]): string | undefined {
  if (typeof MediaRecorder === "undefined") return undefined;
  return formats.find((f) => MediaRecorder.isTypeSupported(f));
}

function releaseStream(stream: MediaStream): void {
  for (const track of stream.getTracks()) track.stop();
}

/** Opens the microphone and starts recording; resolves once chunks are being collected. */
export async function startRecording(options: RecordingOptions): Promise<Recording> {
  if (typeof navigator === "undefined" || !navigator.mediaDevices?.getUserMedia) throw new Error(NO_MICROPHONE);
  let stream: MediaStream;
  try {
    stream = await navigator.mediaDevices.getUserMedia(microphoneConstraints(options.deviceId, options.processing));
  } catch (e) {
    const name = (e as { name?: unknown } | null)?.name;
    if (name === "NotFoundError" || name === "OverconstrainedError") throw new Error(NO_MICROPHONE);
    throw e;
  }
  const mimeType = supported(options.formats);
  let recorder: MediaRecorder;
  try {
    recorder = new MediaRecorder(stream, mimeType ? { mimeType } : undefined);
  } catch (e) {
    releaseStream(stream);
    throw e;
  }
  const chunks: Blob[] = [];
  let finished = false;
  recorder.ondataavailable = (event) => {
    if (event.data.size > 0) chunks.push(event.data);
  };
  const onEnded = () => {
    if (!finished) options.onInterrupted?.();
  };
  for (const track of stream.getAudioTracks()) track.addEventListener("ended", onEnded);
  recorder.start(CHUNK_INTERVAL_MS);

  const finish = () => {
    finished = true;
    for (const track of stream.getAudioTracks()) track.removeEventListener("ended", onEnded);
    releaseStream(stream);
  };

  return {
    stream,
    stop: () =>
      new Promise<Blob>((resolve) => {
        const done = () => {
          finish();
          resolve(new Blob(chunks, { type: recorder.mimeType || mimeType || "" }));
        };
        if (recorder.state === "inactive") {
          done();
          return;
        }
        recorder.addEventListener("stop", done, { once: true });
        recorder.stop();
      }),
    cancel: () => {
      recorder.ondataavailable = null;
      if (recorder.state !== "inactive") {
        try {
          recorder.stop();
        } catch {
          // Already stopped by the browser.
        }
      }
      finish();
    },
  };
}
