import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/bus/testing";
import { isListenCapturing } from "@/completion/listen-capture-flag";
import type { ChatOperationInput } from "@/engine/chat";
import type { ProviderRecord } from "@/engine/providers";
import { DEFAULT_LISTEN_MODE_CONFIG } from "@/engine/settings/listen-settings";
import type { Conversation } from "@/store/conversations";
import {
  buildQuestion,
  chunkDurationFor,
  createLiveController,
  LIVE_AI_FAILED_PREFIX,
  LIVE_NO_STT,
  LIVE_NOTHING_NEW,
  LIVE_WHISPER_UNAVAILABLE,
  type LiveContext,
  type LiveController,
  type RequestResult,
} from "./live-controller";
import { ERROR_STOPPED_UNEXPECTEDLY } from "./texts";

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

interface RequestCall {
  input: Omit<ChatOperationInput, "signal">;
  signal: AbortSignal;
  onText(text: string): void;
  done: Deferred<RequestResult>;
}

const chat = { id: "chat", isCustom: true } as unknown as ProviderRecord;
const stt = { id: "stt", isCustom: true } as unknown as ProviderRecord;
const local = { id: "local-whisper", isLocalWhisper: true } as unknown as ProviderRecord;

let core: FakeBridge;
let ctx: LiveContext;
let chunks: Map<number, Deferred<string>>;
let requests: RequestCall[];
let saves: Conversation[];
let live: LiveController;
let detach: () => void;
let clock: number;
let whisper: boolean;

const chunk = (tag: number) => btoa(`RIFF${String.fromCharCode(tag)}`);

beforeEach(() => {
  localStorage.clear();
  core = installFakeBridge();
  core.handle("stop_system_audio_capture", () => null);
  core.handle("start_listen_capture", () => null);
  ctx = {
    systemPrompt: "",
    selectedAIProvider: { provider: "chat", variables: {} },
    allAiProviders: [chat],
    selectedSttProvider: { provider: "stt", variables: {} },
    allSttProviders: [stt, local],
  };
  chunks = new Map();
  requests = [];
  saves = [];
  clock = 5_000;
  whisper = true;
  live = createLiveController({
    getContext: () => ctx,
    now: () => clock, // frozen: every chunk "finishes in the same millisecond"
    sleep: () => Promise.resolve(),
    log: () => undefined,
    whisperReady: () => Promise.resolve(whisper),
    transcribe: (_p, _s, audio) => {
      const d = deferred<string>();
      chunks.set(audio[audio.length - 1]!, d);
      return d.promise;
    },
    request: (input, signal, onText) => {
      const done = deferred<RequestResult>();
      requests.push({ input, signal, onText, done });
      return done.promise;
    },
    save: (c) => {
      saves.push(structuredClone(c));
      return Promise.resolve();
    },
  });
  detach = live.attach();
});

afterEach(() => {
  detach();
  live.dispose();
  core.uninstall();
});

const state = () => live.store.get();
async function until(check: () => boolean, what: string) {
  for (let i = 0; i < 200; i++) {
    if (check()) return;
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error(`Timed out waiting for ${what}`);
}

async function transcribed(entries: [number, string][]) {
  for (const [tag] of entries) {
    core.fire("listen-audio-chunk", chunk(tag));
    await until(() => chunks.has(tag), `chunk ${tag}`);
  }
  // Finish in the opposite order of arrival.
  for (const [tag, text] of [...entries].reverse()) chunks.get(tag)!.resolve(text);
  await until(() => state().pendingChunks === 0, "transcriptions");
}

function answerBoth(answer: RequestResult, summary: RequestResult) {
  const [q, s] = requests.slice(-2);
  if (answer.ok) q!.onText(answer.text);
  q!.done.resolve(answer);
  s!.done.resolve(summary);
}

describe("start and stop", () => {
  it("asks for chunks at least as long as the interval, so nothing is lost at 30 s", async () => {
    for (const [interval, duration] of [
      [3, 10],
      [10, 10],
      [30, 30],
    ] as const) {
      live.updateConfig({ chunkIntervalSecs: interval });
      await live.startCapture();
      expect(core.callsTo("start_listen_capture").at(-1)!.args).toEqual({
        config: { chunk_interval_secs: interval, chunk_duration_secs: duration },
        deviceId: null,
      });
      expect(chunkDurationFor(interval)).toBe(duration);
    }
    expect(state().conversationId).toMatch(/^listen_conv_\d+_[0-9a-z]{9}$/);
    expect(isListenCapturing()).toBe(true);
    await live.stopCapture();
    expect(isListenCapturing()).toBe(false);
  });

  it.each([
    ["no speech provider", () => (ctx.selectedSttProvider = { provider: "", variables: {} }), LIVE_NO_STT],
    ["a local model that cannot be made ready", () => {
      ctx.selectedSttProvider = { provider: "local-whisper", variables: {} };
      whisper = false;
    }, LIVE_WHISPER_UNAVAILABLE],
  ])("refuses to start with %s", async (_name, arrange, message) => {
    arrange();
    await live.startCapture();
    expect(state()).toMatchObject({ capturing: false, error: message });
    expect(core.callsTo("start_listen_capture")).toHaveLength(0);
  });

  it("a capture the core ends by itself shows why; a requested stop does not", async () => {
    await live.startCapture();
    core.fire("listen-capture-stopped", null);
    await until(() => !state().capturing, "stopped");
    expect(state().error).toBe(ERROR_STOPPED_UNEXPECTEDLY);
    await live.startCapture();
    await live.stopCapture();
    core.fire("listen-capture-stopped", null);
    await new Promise((r) => setTimeout(r, 10));
    expect(state().error).toBeNull();
  });
});

describe("the transcript", () => {
  it("keeps entries in chunk order with distinct ids, whatever order transcriptions finish in", async () => {
    await live.startCapture();
    await transcribed([
      [1, " one "],
      [2, "two"],
      [3, ""],
      [4, "four"],
    ]);
    expect(state().transcript.map((e) => e.text)).toEqual(["one", "two", "four"]);
    const ids = state().transcript.map((e) => e.id);
    expect(new Set(ids).size).toBe(3);
    expect(ids[0]).toMatch(/^msg_\d+_user$/);
  });

  it("drops a chunk while no speech provider is chosen and transcribes later ones", async () => {
    await live.startCapture();
    ctx.selectedSttProvider = { provider: "", variables: {} };
    core.fire("listen-audio-chunk", chunk(1));
    await new Promise((r) => setTimeout(r, 10));
    ctx.selectedSttProvider = { provider: "stt", variables: {} };
    await transcribed([[2, "later"]]);
    expect(chunks.has(1)).toBe(false);
    expect(state().transcript.map((e) => e.text)).toEqual(["later"]);
  });
});

describe("asking", () => {
  it("sends new entries with the summary, marks exactly them sent, and the summary request stays bounded", async () => {
    await live.startCapture();
    await transcribed([
      [1, "alpha"],
      [2, "beta"],
    ]);
    void live.askAI();
    await until(() => requests.length === 2, "requests");
    expect(requests[0]!.input.userMessage).toBe(buildQuestion(DEFAULT_LISTEN_MODE_CONFIG, state().transcript, ""));
    expect(requests[0]!.input.history).toEqual([]);
    expect(requests[0]!.input.systemPrompt).toBeNull();
    // An entry that arrives while the question runs was not in it.
    await transcribed([[3, "gamma"]]);
    answerBoth({ ok: true, text: "Say yes." }, { ok: true, text: "Two greetings so far." });
    await until(() => !state().isProcessing, "answer");
    expect(state().transcript.map((e) => e.isProcessed)).toEqual([true, true, false]);
    expect(state().aiResponse).toBe("Say yes.");
    expect(localStorage.getItem("listen_mode_context")).toBe("Two greetings so far.");

    void live.askAI();
    await until(() => requests.length === 4, "second requests");
    const summaryRequest = requests[3]!.input.userMessage;
    expect(summaryRequest).toContain("gamma");
    expect(summaryRequest).not.toContain("alpha");
    expect(summaryRequest).toContain("Previous conversation context:\nTwo greetings so far.");
    answerBoth({ ok: true, text: "Now no." }, { ok: true, text: "" });
    await until(() => !state().isProcessing, "answer");

    await until(() => saves.length === 2, "saves");
    const stored = saves[1]!;
    expect(stored.messages.map((m) => m.content)).toEqual(["alpha", "beta", "gamma", "Now no."]);
    expect(stored.title).toMatch(/^Listen Mode - /);
    expect(stored.createdAt).toBe(state().transcript[0]!.timestamp);
    expect(new Set(stored.messages.map((m) => m.id)).size).toBe(4);
  });

  it("a failed question leaves its entries unsent and shows why", async () => {
    await live.startCapture();
    await transcribed([[1, "alpha"]]);
    void live.askAI();
    await until(() => requests.length === 2, "requests");
    answerBoth({ ok: false, error: "HTTP 500", text: "" }, { ok: true, text: "" });
    await until(() => !state().isProcessing, "end");
    expect(state().error).toBe(`${LIVE_AI_FAILED_PREFIX}HTTP 500`);
    expect(state().transcript[0]!.isProcessed).toBe(false);
    expect(saves.at(-1)!.messages.map((m) => m.role)).toEqual(["user"]);
  });

  it("Ask twice without new transcript says so; the query event is ignored while answering", async () => {
    await live.startCapture();
    await transcribed([[1, "alpha"]]);
    core.fire("listen-mode-query", null);
    await until(() => requests.length === 2, "requests");
    core.fire("listen-mode-query", null);
    await new Promise((r) => setTimeout(r, 10));
    expect(requests).toHaveLength(2);
    answerBoth({ ok: true, text: "ok" }, { ok: true, text: "" });
    await until(() => !state().isProcessing, "end");
    await live.askAI();
    expect(state().error).toBe(LIVE_NOTHING_NEW);
  });

  it("Stop during an answer keeps what arrived", async () => {
    await live.startCapture();
    await transcribed([[1, "alpha"]]);
    void live.askAI();
    await until(() => requests.length === 2, "requests");
    requests[0]!.onText("partial");
    const stopping = live.stopCapture();
    expect(requests[0]!.signal.aborted).toBe(true);
    answerBoth({ ok: true, text: "partial" }, { ok: true, text: "" });
    await stopping;
    await until(() => !state().isProcessing, "end");
    expect(state().transcript[0]!.isProcessed).toBe(true);
    await until(() => saves.length === 1, "save");
    expect(saves[0]!.messages.at(-1)!.content).toBe("partial");
  });
});
