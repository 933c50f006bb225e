import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/bus/testing";
import type { AskOutcome } from "@/completion/ask";
import type { RequestTicket } from "@/completion/requests";
import type { ChatOperationInput } from "@/engine/chat";
import type { ProviderRecord } from "@/engine/providers";
import { DEFAULT_SYSTEM_PROMPT } from "@/engine/settings";
import { DEFAULT_VAD_CONFIG, getVadConfig, normaliseVadConfig } from "@/engine/settings/listen-settings";
import type { Conversation } from "@/store/conversations";
import {
  createSystemAudioController,
  type SystemAudioContext,
  type SystemAudioController,
} from "./system-audio-controller";
import {
  activePreset,
  ERROR_AI_NOT_FOUND,
  ERROR_EMPTY_TRANSCRIPTION,
  ERROR_NO_AI_PROVIDER,
  ERROR_NO_STT_PROVIDER,
  ERROR_STOPPED_UNEXPECTEDLY,
  ERROR_STT_NOT_FOUND,
  ERROR_STT_TIMEOUT,
  PROMPT_TEMPLATES,
} from "./texts";

// A WAV header is enough: the fake transcriber reads which utterance it is from the tail byte.
function wav(tag: number): string {
  return btoa(String.fromCharCode(...new TextEncoder().encode("RIFF....WAVE"), tag));
}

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

interface AskCall {
  input: Omit<ChatOperationInput, "signal">;
  ticket: RequestTicket;
  emit(text: string): void;
  finish(outcome?: Partial<AskOutcome>): void;
}

const chat = { id: "chat", isCustom: true } as unknown as ProviderRecord;
const stt = { id: "stt", isCustom: true } as unknown as ProviderRecord;

let core: FakeBridge;
let ctx: SystemAudioContext;
let transcriptions: Map<number, Deferred<string>>;
let asks: AskCall[];
let saves: Conversation[];
let saveGate: Deferred<void> | null;
let controller: SystemAudioController;
let detach: () => void;
let clock: number;

function make() {
  controller = createSystemAudioController({
    getContext: () => ctx,
    now: () => ++clock,
    log: () => undefined,
    initialMode: "auto",
    transcribe: (_p, _s, audio, signal) => {
      const d = deferred<string>();
      transcriptions.set(audio[audio.length - 1]!, d);
      signal.addEventListener("abort", () => d.reject(new Error("Request cancelled")));
      return d.promise;
    },
    ask: (ticket, input, onText) =>
      new Promise<AskOutcome>((resolve) => {
        let answer = "";
        asks.push({
          input,
          ticket,
          emit: (text) => {
            answer += text;
            if (ticket.live()) onText(answer);
          },
          finish: (outcome) =>
            resolve(
              !ticket.live()
                ? { kind: "dropped", answer }
                : ({ kind: "answered", answer, ...outcome } as AskOutcome),
            ),
        });
        ticket.signal.addEventListener("abort", () => resolve({ kind: "dropped", answer }));
      }),
    save: async (c) => {
      saves.push(c);
      if (saveGate) await saveGate.promise;
    },
  });
  detach = controller.attach();
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const state = () => controller.store.get();

async function until(check: () => boolean, what: string) {
  for (let i = 0; i < 200; i++) {
    if (check()) return;
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error(`Timed out waiting for ${what}`);
}

beforeEach(() => {
  localStorage.clear();
  core = installFakeBridge();
  core.handle("check_system_audio_access", () => true);
  core.handle("stop_system_audio_capture", () => null);
  core.handle("start_system_audio_capture", () => null);
  core.handle("update_vad_config", () => null);
  core.handle("manual_stop_continuous", () => null);
  ctx = {
    systemPrompt: "Be brief.",
    selectedAIProvider: { provider: "chat", variables: {} },
    allAiProviders: [chat],
    selectedSttProvider: { provider: "stt", variables: {} },
    allSttProviders: [stt],
    deviceId: "",
  };
  transcriptions = new Map();
  asks = [];
  saves = [];
  saveGate = null;
  clock = 1_000;
  make();
});

afterEach(() => {
  detach();
  controller.dispose();
  core.uninstall();
  vi.useRealTimers();
});

async function startAuto() {
  await controller.start();
  expect(state().capturing).toBe(true);
}

async function utterance(tag: number) {
  core.fire("speech-detected", wav(tag));
  await until(() => transcriptions.has(tag), `transcription ${tag}`);
}

describe("starting and stopping", () => {
  it("Auto stops any core capture, then starts one with the configuration and device", async () => {
    ctx.deviceId = null;
    await startAuto();
    const names = core.calls.map((c) => c.name).filter((n) => n !== "update_vad_config");
    expect(names).toEqual(["check_system_audio_access", "stop_system_audio_capture", "start_system_audio_capture"]);
    expect(core.callsTo("start_system_audio_capture")[0]!.args).toEqual({ vadConfig: DEFAULT_VAD_CONFIG, deviceId: null });
    expect(state()).toMatchObject({ isPopoverOpen: true, isContinuousMode: false, error: "" });
    expect(state().conversation.id).toMatch(/^sysaudio_conv_\d+_[0-9a-z]{9}$/);
  });

  it("Manual opens the panel and captures nothing until Start Recording", async () => {
    await controller.setMode("manual");
    await startAuto();
    expect(core.callsTo("start_system_audio_capture")).toHaveLength(0);
    expect(state().isContinuousMode).toBe(true);
    await controller.startRecording();
    expect(core.callsTo("start_system_audio_capture")[0]!.args["vadConfig"]).toMatchObject({ enabled: false });
  });

  it("without system audio the panel shows the setup and Try again checks once, then starts", async () => {
    core.handle("check_system_audio_access", () => false);
    await controller.start();
    expect(state()).toMatchObject({ setupRequired: true, capturing: false, isPopoverOpen: true });
    await controller.retryAccess();
    expect(state().setupRequired).toBe(true);
    core.handle("check_system_audio_access", () => true);
    await controller.retryAccess();
    expect(state()).toMatchObject({ setupRequired: false, capturing: true });
  });

  it("Stop clears the capture, closes the panel and ignores later utterances", async () => {
    await startAuto();
    await utterance(1);
    await controller.stop();
    expect(state()).toMatchObject({ capturing: false, isProcessing: false, isPopoverOpen: false, lastTranscription: "" });
    core.fire("speech-detected", wav(2));
    await flush();
    expect(transcriptions.has(2)).toBe(false);
    expect(asks).toHaveLength(0);
  });

  it("a capture-stopped nobody asked for ends the capture with its message; our own stops do not", async () => {
    await startAuto();
    core.fire("capture-stopped", null); // the one our pre-start stop caused may arrive late: no core capture was ours then
    await flush();
    // The start above already finished, so this one is unrequested.
    expect(state().error).toBe(ERROR_STOPPED_UNEXPECTEDLY);
    expect(state()).toMatchObject({ capturing: false, isPopoverOpen: true });

    await controller.start();
    await controller.stop();
    core.fire("capture-stopped", null);
    await flush();
    expect(state().error).toBe("");
  });

  it("a closing request from outside is refused while capturing", async () => {
    await startAuto();
    controller.closePanel();
    expect(state().isPopoverOpen).toBe(true);
  });
});

describe("one utterance", () => {
  it("is transcribed, asked with the system prompt and oldest-first history, and saved in order", async () => {
    await startAuto();
    for (const [tag, question, answer] of [
      [1, "First question?", "First answer."],
      [2, "Second question?", "Second answer."],
    ] as const) {
      await utterance(tag);
      transcriptions.get(tag)!.resolve(question);
      await until(() => asks.length === tag, "ask");
      asks[tag - 1]!.emit(answer);
      asks[tag - 1]!.finish();
      await until(() => !state().isAIProcessing, "answer end");
    }
    expect(asks[0]!.input.systemPrompt).toBe("Be brief.");
    expect(asks[1]!.input.history).toEqual([
      { role: "user", content: "First question?" },
      { role: "assistant", content: "First answer." },
    ]);
    await until(() => saves.length > 0, "save");
    const saved = saves.at(-1)!;
    expect(saved.title).toBe("First question?");
    expect(saved.messages.map((m) => m.content)).toEqual(["First question?", "First answer.", "Second question?", "Second answer."]);
    expect(new Set(saved.messages.map((m) => m.id)).size).toBe(4);
    const [u, a] = saved.messages;
    expect(a!.timestamp).toBe(u!.timestamp + 1);
    expect(u!.id).toBe(`msg_${u!.timestamp}_user`);
    expect(a!.id).toBe(`msg_${u!.timestamp + 1}_assistant`);
    expect(state().latency).not.toBeNull();
  });

  it.each([
    ["no speech provider", () => (ctx.selectedSttProvider = { provider: "", variables: {} }), ERROR_NO_STT_PROVIDER],
    ["an unknown speech provider", () => (ctx.selectedSttProvider = { provider: "gone", variables: {} }), ERROR_STT_NOT_FOUND],
  ])("with %s shows its error and keeps capturing", async (_name, arrange, message) => {
    await startAuto();
    arrange();
    core.fire("speech-detected", wav(1));
    await until(() => state().error !== "", "error");
    expect(state().error).toBe(message);
    expect(state().capturing).toBe(true);
  });

  it.each([
    ["an empty transcription", (d: Deferred<string>) => d.resolve("   "), ERROR_EMPTY_TRANSCRIPTION],
    ["a failed transcription", (d: Deferred<string>) => d.reject(new Error("HTTP 500: boom")), "HTTP 500: boom"],
  ])("%s shows its text and the capture goes on", async (_name, settle, message) => {
    await startAuto();
    await utterance(1);
    settle(transcriptions.get(1)!);
    await until(() => state().error !== "", "error");
    expect(state()).toMatchObject({ error: message, capturing: true, isProcessing: false });
    expect(asks).toHaveLength(0);
  });

  it.each([
    ["no chat provider", { provider: "", variables: {} }, ERROR_NO_AI_PROVIDER],
    ["an unknown chat provider", { provider: "gone", variables: {} }, ERROR_AI_NOT_FOUND],
  ])("with %s shows its error", async (_name, selection, message) => {
    ctx.selectedAIProvider = selection;
    await startAuto();
    await utterance(1);
    transcriptions.get(1)!.resolve("Hello?");
    await until(() => state().error !== "", "error");
    expect(state()).toMatchObject({ error: message, isAIProcessing: false, isProcessing: false });
  });

  it("a transcription that hangs ends after 30 s with its message; a late result is ignored", async () => {
    await startAuto();
    vi.useFakeTimers();
    core.fire("speech-detected", wav(1));
    await vi.advanceTimersByTimeAsync(10);
    expect(transcriptions.has(1)).toBe(true);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(state().error).toBe(ERROR_STT_TIMEOUT);
    transcriptions.get(1)!.resolve("Too late");
    await vi.advanceTimersByTimeAsync(10);
    expect(asks).toHaveLength(0);
    expect(state().capturing).toBe(true);
  });

  it("an older transcription finishing after a newer one was asked is dropped and cannot cancel its answer", async () => {
    await startAuto();
    await utterance(1);
    await utterance(2);
    transcriptions.get(2)!.resolve("Newer");
    await until(() => asks.length === 1, "newer ask");
    transcriptions.get(1)!.resolve("Older");
    await flush();
    await flush();
    expect(asks).toHaveLength(1);
    expect(asks[0]!.ticket.live()).toBe(true);
    asks[0]!.emit("Answer to newer");
    asks[0]!.finish();
    await until(() => !state().isProcessing, "idle");
    expect(state().lastTranscription).toBe("Newer");
    expect(state().lastAIResponse).toBe("Answer to newer");
  });

  it("a newer utterance's question stops the running answer", async () => {
    await startAuto();
    await utterance(1);
    transcriptions.get(1)!.resolve("One");
    await until(() => asks.length === 1, "first ask");
    asks[0]!.emit("partial");
    await utterance(2);
    transcriptions.get(2)!.resolve("Two");
    await until(() => asks.length === 2, "second ask");
    expect(asks[0]!.ticket.signal.aborted).toBe(true);
    asks[1]!.emit("done");
    asks[1]!.finish();
    await until(() => !state().isAIProcessing, "answer end");
    expect(state().conversation.messages.map((m) => m.content)).toEqual(["Two", "done"]);
  });

  it("an attached screenshot goes with the next utterance only", async () => {
    core.handle("capture_to_base64", () => "UE5H");
    await startAuto();
    await controller.captureScreenshot();
    await utterance(1);
    expect(state().screenshot).toBeNull();
    transcriptions.get(1)!.resolve("What is on screen?");
    await until(() => asks.length === 1, "ask");
    expect(asks[0]!.input.imagesBase64).toEqual(["UE5H"]);
    asks[0]!.finish();
    await utterance(2);
    transcriptions.get(2)!.resolve("Again?");
    await until(() => asks.length === 2, "ask");
    expect(asks[1]!.input.imagesBase64).toBeUndefined();
  });
});

describe("saving", () => {
  it("an exchange finished while a save runs is saved once that save ends", async () => {
    await startAuto();
    saveGate = deferred();
    await utterance(1);
    transcriptions.get(1)!.resolve("A");
    await until(() => asks.length === 1, "ask");
    asks[0]!.emit("a");
    asks[0]!.finish();
    await until(() => saves.length === 1, "first save");
    await utterance(2);
    transcriptions.get(2)!.resolve("B");
    await until(() => asks.length === 2, "ask");
    asks[1]!.emit("b");
    asks[1]!.finish();
    await new Promise((r) => setTimeout(r, 600)); // past the save delay, while the first save still runs
    expect(saves).toHaveLength(1);
    saveGate.resolve();
    await until(() => saves.length === 2, "trailing save");
    expect(saves[1]!.messages.map((m) => m.content)).toEqual(["A", "a", "B", "b"]);
  });
});

describe("mode switches", () => {
  it("Auto to Manual stops the running capture so Start Recording starts; Manual to Auto starts one", async () => {
    await startAuto();
    core.calls.length = 0;
    await controller.setMode("manual");
    expect(core.callsTo("update_vad_config")[0]!.args["config"]).toMatchObject({ enabled: false });
    expect(core.callsTo("stop_system_audio_capture")).toHaveLength(1);
    expect(state().isContinuousMode).toBe(true);
    expect(getVadConfig().enabled).toBe(false);

    core.calls.length = 0;
    await controller.setMode("auto");
    expect(core.calls.map((c) => c.name)).toEqual([
      "update_vad_config",
      "stop_system_audio_capture",
      "start_system_audio_capture",
    ]);
    expect(core.callsTo("start_system_audio_capture")[0]!.args["vadConfig"]).toMatchObject({ enabled: true });
  });

  it("the switch does nothing during a manual recording", async () => {
    await controller.setMode("manual");
    await startAuto();
    core.fire("continuous-recording-start", 180);
    await until(() => state().isRecordingInContinuousMode, "recording");
    await controller.setMode("auto");
    expect(state().mode).toBe("manual");
  });

  it("Stop & Send asks the core for the recording and keeps processing until it is answered", async () => {
    await controller.setMode("manual");
    await startAuto();
    await controller.startRecording();
    core.fire("continuous-recording-start", 180);
    core.fire("recording-progress", 3);
    await until(() => state().recordingProgress === 3, "progress");
    await controller.stopAndSend();
    expect(core.callsTo("manual_stop_continuous")).toHaveLength(1);
    expect(state().isProcessing).toBe(true);
    core.fire("continuous-recording-stopped", null);
    await utterance(1);
    transcriptions.get(1)!.resolve("Recorded");
    await until(() => asks.length === 1, "ask");
    asks[0]!.emit("ok");
    asks[0]!.finish();
    await until(() => !state().isProcessing, "idle");
    expect(state()).toMatchObject({ isRecordingInContinuousMode: false, recordingProgress: 0, lastAIResponse: "ok" });
  });
});

describe("quick actions", () => {
  it("send the last transcription along when it was not the newest question asked", async () => {
    await startAuto();
    await utterance(1);
    transcriptions.get(1)!.resolve("Asked one");
    await until(() => asks.length === 1, "ask");
    asks[0]!.emit("x");
    asks[0]!.finish();
    await until(() => !state().isAIProcessing, "end");
    void controller.askQuickAction("Recap");
    await until(() => asks.length === 2, "quick action");
    expect(asks[1]!.input.history?.at(-1)).toEqual({ role: "assistant", content: "x" });
    asks[1]!.finish({ kind: "failed", error: "down" } as Partial<AskOutcome>);
    await until(() => !state().isAIProcessing, "end");

    // A transcription whose answer failed is still sent with the next quick action.
    await utterance(2);
    transcriptions.get(2)!.resolve("Unanswered");
    await until(() => asks.length === 3, "ask");
    asks[2]!.finish({ kind: "failed", error: "down" } as Partial<AskOutcome>);
    await until(() => !state().isAIProcessing, "end");
    void controller.askQuickAction("Fact-check");
    await until(() => asks.length === 4, "quick action");
    expect(asks[3]!.input.userMessage).toBe("Fact-check");
    expect(asks[3]!.input.history?.at(-1)).toEqual({ role: "user", content: "Unanswered" });
  });

  it("are stored once each, trimmed", () => {
    controller.addQuickAction("  Summarise  ");
    controller.addQuickAction("Summarise");
    controller.addQuickAction("   ");
    expect(state().quickActions).toEqual(["What should I say?", "Follow-up questions", "Fact-check", "Recap", "Summarise"]);
    expect(JSON.parse(localStorage.getItem("system_audio_quick_actions")!)).toEqual(state().quickActions);
  });
});

describe("settings", () => {
  it.each([
    [{ sensitivity_rms: 0.015, noise_gate_threshold: 0.005 }, "low"],
    [{ sensitivity_rms: 0.0125, noise_gate_threshold: 0.0035 }, "normal"],
    [{ sensitivity_rms: 0.011, noise_gate_threshold: 0.002 }, "normal"],
    [{ sensitivity_rms: 0.008, noise_gate_threshold: 0.002 }, "high"],
    [{ sensitivity_rms: 0.0095, noise_gate_threshold: 0.003 }, "custom"],
    [{ sensitivity_rms: 0.02, noise_gate_threshold: 0.005 }, "custom"],
  ])("%o is the %s preset", (config, key) => {
    expect(activePreset(config)).toBe(key);
  });

  it.each([
    ["a record missing a field", JSON.stringify({ ...DEFAULT_VAD_CONFIG, hop_size: undefined, enabled: false }), { ...DEFAULT_VAD_CONFIG, enabled: false }],
    ["text that is not JSON", "{not json", DEFAULT_VAD_CONFIG],
    ["a field of the wrong kind", JSON.stringify({ ...DEFAULT_VAD_CONFIG, silence_chunks: "45", sensitivity_rms: 3 }), DEFAULT_VAD_CONFIG],
  ])("a stored vad_config with %s is merged over the defaults", (_name, stored, expected) => {
    localStorage.setItem("vad_config", stored);
    expect(getVadConfig()).toEqual(expected);
    expect(normaliseVadConfig(JSON.parse(JSON.stringify(getVadConfig())))).toEqual(expected);
  });

  it("Reset to Defaults keeps Manual", async () => {
    await controller.setMode("manual");
    await controller.updateVadConfig({ silence_chunks: 90 });
    await controller.resetVadConfig();
    expect(state().vadConfig).toEqual({ ...DEFAULT_VAD_CONFIG, enabled: false });
  });

  it("the custom context answers instead of the system prompt, the default when empty", async () => {
    controller.setUseSystemPrompt(false);
    await startAuto();
    await utterance(1);
    transcriptions.get(1)!.resolve("Q");
    await until(() => asks.length === 1, "ask");
    expect(asks[0]!.input.systemPrompt).toBe(DEFAULT_SYSTEM_PROMPT);
    controller.applyTemplate("meeting_assistant");
    expect(JSON.parse(localStorage.getItem("system_audio_context")!)).toEqual({
      useSystemPrompt: false,
      contextContent: PROMPT_TEMPLATES[1]!.text,
    });
  });

  it.each([
    [
      "real_time_translator",
      "You are a real-time translation assistant. Listen to system audio and provide instant, accurate translations. Be concise and quick.\n\n[ADD YOUR TRANSLATION SETTINGS HERE]\n- From language: \n- To language: \n- Context/Domain: (business, casual, technical, etc.)\n\nProvide immediate translations of what you hear. Keep responses short and clear for quick reading.",
    ],
    [
      "technical_interview",
      "You are a technical interview assistant. Provide quick hints, approaches, and explanations for technical questions.\n\n[ADD YOUR TECHNICAL BACKGROUND HERE]\n- Programming languages: \n- Technologies/frameworks: \n- Experience level: \n- Areas of expertise: \n\n[ADD JOB REQUIREMENTS HERE]\n- Technical stack: \n- Position level: \n- Key technical skills needed: \n\nListen to technical questions and provide brief, helpful guidance and approaches.",
    ],
  ])("template %s is word for word", (id, text) => {
    expect(PROMPT_TEMPLATES.find((t) => t.id === id)!.text).toBe(text);
  });

  it("lists the eight templates in order", () => {
    expect(PROMPT_TEMPLATES.map((t) => t.name)).toEqual([
      "Real-time Translator",
      "Meeting Assistant",
      "Interview Assistant",
      "Technical Interview Helper",
      "Presentation Coach",
      "Learning Assistant",
      "Customer Call Helper",
      "General Assistant",
    ]);
  });
});
