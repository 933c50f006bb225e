// The hands-free speech detector: the microphone through the page, a voice-activity model run
// in the page on 96 ms frames. Model, worklet and the runtime's wasm are the app's own files.
import { chooseMicrophone, microphoneConstraints } from "./microphones";
import { SPEAKING_PROBABILITY, VAD_FRAME_MS, VAD_FRAME_SAMPLES, VAD_SETTINGS } from "./utterances";

/** Where the build puts the model, worklet and runtime files (see vite.config.ts). */
export const VAD_ASSET_BASE = "/vad/";

export interface DetectorEvents {
  /** A finished utterance: 16 kHz float samples, the lead-in frame included. */
  onUtterance(samples: Float32Array): void;
  /** The speaking indicator: true from a frame above SPEAKING_PROBABILITY until the utterance ends. */
  onSpeaking(speaking: boolean): void;
  /** Shown once when the stored microphone is gone and the default one is used. */
  onNotice?(text: string): void;
}

export interface SpeechDetector {
  pause(): Promise<void>;
  resume(): Promise<void>;
  /** Stops listening and releases the microphone, the audio graph and the model. */
  destroy(): Promise<void>;
}

export interface DetectorOptions extends DetectorEvents {
  /** The audio page's stored input id; empty or "default" is the default microphone. */
  inputId: string | undefined;
}

/** Opens the microphone and starts listening; rejects when the microphone cannot be opened. */
export type DetectorFactory = (options: DetectorOptions) => Promise<SpeechDetector>;

/** The frame decisions: VAD_SETTINGS as the detector's frame processor takes them. */
export const DETECTOR_FRAME_OPTIONS = { ...VAD_SETTINGS, submitUserSpeechOnPause: false };

const PROCESSING = { echoCancellation: true, autoGainControl: true, noiseSuppression: true } as const;

/** The app's own files: this web view offers fetch() for no custom scheme, XMLHttpRequest works. */
function loadAsset(name: string): Promise<ArrayBuffer> {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open("GET", VAD_ASSET_BASE + name);
    request.responseType = "arraybuffer";
    request.onload = () =>
      request.status === 200 ? resolve(request.response as ArrayBuffer) : reject(new Error(`${name}: status ${request.status}`));
    request.onerror = () => reject(new Error(`${name} could not be loaded`));
    request.send();
  });
}

interface Runtime {
  vad: typeof import("@ricky0123/vad-web");
  createModel(): ReturnType<typeof import("@ricky0123/vad-web/dist/models/legacy").SileroLegacy.new>;
}

let runtime: Promise<Runtime> | null = null;

// Loaded on first use and kept: the runtime is large and most sessions never listen.
function loadRuntime(): Promise<Runtime> {
  runtime ??= (async () => {
    const [vad, { ort }, { SileroLegacy }, wasm] = await Promise.all([
      import("@ricky0123/vad-web"),
      import("@ricky0123/vad-web/dist/real-time-vad"),
      import("@ricky0123/vad-web/dist/models/legacy"),
      loadAsset("ort-wasm-simd-threaded.wasm"),
    ]);
    // The web view has no cross-origin isolation: one wasm thread, no proxy worker. The loader is
    // imported from the app's files; the wasm is handed over as bytes.
    ort.env.logLevel = "error";
    ort.env.wasm.numThreads = 1;
    ort.env.wasm.proxy = false;
    ort.env.wasm.wasmPaths = VAD_ASSET_BASE;
    ort.env.wasm.wasmBinary = wasm;
    return { vad, createModel: () => SileroLegacy.new(ort, () => loadAsset("silero_vad_legacy.onnx")) };
  })();
  runtime.catch(() => (runtime = null));
  return runtime;
}

export const openSpeechDetector: DetectorFactory = async (options) => {
  const choice = await chooseMicrophone(options.inputId);
  if (choice.notice !== null) options.onNotice?.(choice.notice);
  const constraints = microphoneConstraints(choice.deviceId, PROCESSING);
  // The microphone first: without one nothing else is loaded.
  let stream: MediaStream | null = await navigator.mediaDevices.getUserMedia(constraints);
  let context: AudioContext | null = null;
  try {
    const { vad, createModel } = await loadRuntime();
    const model = await createModel();
    let speaking = false;
    const setSpeaking = (next: boolean) => {
      if (next === speaking) return;
      speaking = next;
      options.onSpeaking(next);
    };
    const onEvent = (event: import("@ricky0123/vad-web/dist/frame-processor").FrameProcessorEvent) => {
      if (event.msg === vad.Message.FrameProcessed) {
        if (event.probs.isSpeech > SPEAKING_PROBABILITY) setSpeaking(true);
      } else if (event.msg === vad.Message.SpeechEnd) {
        setSpeaking(false);
        options.onUtterance(event.audio);
      } else if (event.msg === vad.Message.VADMisfire) {
        setSpeaking(false);
      }
    };
    const frames = new vad.FrameProcessor(model.process, model.reset_state, DETECTOR_FRAME_OPTIONS, VAD_FRAME_MS);

    context = new AudioContext();
    // The worklet averages the input down to 16 kHz and posts frames of VAD_FRAME_SAMPLES.
    await context.audioWorklet.addModule(`${VAD_ASSET_BASE}vad.worklet.bundle.min.js`);
    const node = new AudioWorkletNode(context, "vad-helper-worklet", {
      processorOptions: { frameSamples: VAD_FRAME_SAMPLES },
    });
    // Frames are judged one after another: the model keeps state between them.
    let queue = Promise.resolve();
    node.port.onmessage = (message: MessageEvent<{ message?: unknown; data?: unknown }>) => {
      const { data } = message;
      if (data?.message !== vad.Message.AudioFrame || !(data.data instanceof ArrayBuffer)) return;
      const frame = new Float32Array(data.data);
      queue = queue.then(() => frames.process(frame, onEvent)).catch((e: unknown) => console.error("Speech detector frame failed:", e));
    };
    let source: MediaStreamAudioSourceNode | null = new MediaStreamAudioSourceNode(context, { mediaStream: stream });
    source.connect(node);
    frames.resume();
    // Audio started without a fresh user gesture (the shortcut) may begin suspended.
    if (context.state === "suspended") await context.resume();

    const audio = context;
    const disconnect = () => {
      source?.disconnect();
      source = null;
      for (const track of stream?.getTracks() ?? []) track.stop();
      stream = null;
      setSpeaking(false);
      // Speech cut off by the pause is dropped, not asked.
      frames.pause(onEvent);
    };
    return {
      pause: async () => disconnect(),
      resume: async () => {
        if (stream) return;
        stream = await navigator.mediaDevices.getUserMedia(constraints);
        source = new MediaStreamAudioSourceNode(audio, { mediaStream: stream });
        source.connect(node);
        frames.resume();
      },
      destroy: async () => {
        disconnect();
        node.port.onmessage = null;
        node.port.postMessage(vad.Message.SpeechStop);
        node.disconnect();
        await queue;
        await model.release();
        await audio.close();
      },
    };
  } catch (error) {
    for (const track of stream?.getTracks() ?? []) track.stop();
    await context?.close().catch(() => undefined);
    throw error;
  }
};

/** A refused or missing microphone, in words for the answer popover. */
export function microphoneFailureText(error: unknown): string {
  const name = (error as { name?: unknown } | null)?.name;
  if (name === "NotAllowedError" || name === "SecurityError") return "Voice input could not start: microphone access was refused.";
  if (name === "NotFoundError" || name === "OverconstrainedError") return "Voice input could not start: no microphone was found.";
  if (name === "NotReadableError") return "Voice input could not start: the microphone is in use or unavailable.";
  const message = (error as { message?: unknown } | null)?.message;
  const detail = typeof message === "string" && message !== "" ? message : String(error);
  return `Voice input could not start: ${detail}`;
}
