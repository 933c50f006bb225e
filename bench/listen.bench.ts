// What the system-audio controller itself adds between a "speech-detected" event and the first
// answer fragment in its state, with transcription and answer returning at once: decoding the
// WAV from Base64, the checks, the history and the state updates. Measured with an empty
// conversation and with 100 exchanges in it; and the live transcript's cost per chunk with 500
// entries already in the transcript.
// Run: cd ui && npx vitest bench --run --config vitest.bench.config.ts ../bench/listen.bench.ts
import { afterAll, beforeAll, bench, describe } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/bus/testing";
import type { AskOutcome } from "@/completion/ask";
import type { ProviderRecord } from "@/engine/providers";
import { createLiveController, type LiveController } from "@/listen/live-controller";
import { createSystemAudioController, type SystemAudioController } from "@/listen/system-audio-controller";

const chat = { id: "chat", isCustom: true } as unknown as ProviderRecord;
const stt = { id: "stt", isCustom: true } as unknown as ProviderRecord;
const context = {
  systemPrompt: "Be brief.",
  selectedAIProvider: { provider: "chat", variables: {} },
  allAiProviders: [chat],
  selectedSttProvider: { provider: "stt", variables: {} },
  allSttProviders: [stt],
  deviceId: "",
};

// A 3 s utterance as the core sends it: 48 kHz mono 16-bit WAV, Base64.
function utteranceBase64(seconds: number): string {
  const bytes = new Uint8Array(44 + seconds * 48_000 * 2);
  bytes.set(new TextEncoder().encode("RIFF"), 0);
  for (let i = 44; i < bytes.length; i++) bytes[i] = (i * 31) & 0xff;
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}
const WAV = utteranceBase64(3);

let core: FakeBridge;
let firstFragment: (() => void) | null = null;

function controllerWith(exchanges: number): { controller: SystemAudioController; ready: Promise<void> } {
  let n = 0;
  const controller = createSystemAudioController({
    getContext: () => context,
    log: () => undefined,
    initialMode: "auto",
    save: () => Promise.resolve(),
    transcribe: () => Promise.resolve(`Question ${++n}?`),
    ask: (ticket, input, onText): Promise<AskOutcome> => {
      onText("First");
      firstFragment?.();
      return Promise.resolve({ kind: "answered", answer: `Answer to ${input.userMessage} ${"word ".repeat(40)}` });
    },
  });
  const ready = (async () => {
    await controller.start();
    for (let i = 0; i < exchanges; i++) await controller.onSpeechDetected(WAV);
  })();
  return { controller, ready };
}

async function oneUtterance(controller: SystemAudioController, base: ReturnType<SystemAudioController["store"]["get"]>): Promise<void> {
  // Every run starts from the same conversation.
  controller.store.set({ conversation: base.conversation });
  const reached = new Promise<void>((resolve) => (firstFragment = resolve));
  void controller.onSpeechDetected(WAV);
  await reached;
}

let empty: SystemAudioController;
let long: SystemAudioController;
let live: LiveController;
let emptyBase: ReturnType<SystemAudioController["store"]["get"]>;
let longBase: ReturnType<SystemAudioController["store"]["get"]>;
let liveBase: ReturnType<LiveController["store"]["get"]>["transcript"];

beforeAll(async () => {
  core = installFakeBridge();
  for (const name of ["check_system_audio_access"]) core.handle(name, () => true);
  for (const name of ["stop_system_audio_capture", "start_system_audio_capture", "update_vad_config", "start_listen_capture"]) {
    core.handle(name, () => null);
  }
  const a = controllerWith(0);
  const b = controllerWith(100);
  await Promise.all([a.ready, b.ready]);
  empty = a.controller;
  long = b.controller;
  emptyBase = empty.store.get();
  longBase = long.store.get();

  let chunk = 0;
  live = createLiveController({
    getContext: () => context,
    log: () => undefined,
    sleep: () => Promise.resolve(),
    transcribe: () => Promise.resolve(`Chunk ${++chunk} ${"said ".repeat(20)}`),
    save: () => Promise.resolve(),
  });
  await live.startCapture();
  for (let i = 0; i < 500; i++) await live.onChunk(WAV);
  liveBase = live.store.get().transcript;
}, 120_000);

afterAll(() => {
  empty.dispose();
  long.dispose();
  live.dispose();
  core.uninstall();
});

describe("utterance to first answer fragment (our code only)", () => {
  bench("empty conversation", () => oneUtterance(empty, emptyBase), { time: 3000 });
  bench("100 exchanges", () => oneUtterance(long, longBase), { time: 3000 });
});

describe("live transcript", () => {
  bench(
    "one chunk into a 500-entry transcript",
    () => {
      live.store.set({ transcript: liveBase });
      return live.onChunk(WAV);
    },
    { time: 3000 },
  );
});
