// The live transcript (the panel's Live mode), without React: fixed-length
// chunks from the core become a running transcript; Ask sends the entries not
// sent yet with a rolling summary, which a second request updates.
//
// Threading: everything runs on the overlay window's UI thread.
import { invoke as busInvoke, listen as busListen, type Unlisten } from "@/bus";
import { decodeBase64 } from "@/bus/base64";
import { chooseProviders, errorTextOr, type ChatContext } from "@/completion/ask";
import { setListenCapturing } from "@/completion/listen-capture-flag";
import { createSaveQueue } from "@/completion/save-queue";
import { createStateStore, type StateStore } from "@/completion/state-store";
import { fetchAIResponse, type ChatOperationInput } from "@/engine/chat";
import type { ProviderRecord } from "@/engine/providers";
import { getConfiguredVariables, type SelectedProvider } from "@/engine/settings";
import {
  getListenModeConfig,
  getListenModeContext,
  normaliseListenModeConfig,
  setListenModeConfig,
  setListenModeContext,
  type ListenModeConfig,
} from "@/engine/settings/listen-settings";
import { ensureWhisperReady, fetchSTT } from "@/engine/speech";
import { generateMessageId, type Conversation, type Message } from "@/store/conversations";
import { saveConversation } from "@/store/history";
import { ERROR_STOPPED_UNEXPECTEDLY } from "./texts";
import { downsampleForSpeech } from "./wav";

export const LIVE_NO_STT = "Configure an STT provider in Ostrel";
export const LIVE_STT_NOT_FOUND = "Selected STT provider not found";
export const LIVE_WHISPER_UNAVAILABLE = "Whisper model not available. Please configure in Ostrel.";
export const LIVE_START_FAILED = "Failed to start listen mode: ";
export const LIVE_NOTHING_NEW = "No new transcript to send. Wait for audio to be transcribed.";
export const LIVE_NO_AI = "No AI provider selected. Please configure one in Ostrel.";
export const LIVE_AI_NOT_FOUND = "Selected AI provider not found.";
export const LIVE_AI_FAILED_PREFIX = "AI request failed: ";
export const LIVE_AI_FAILED = "AI request failed";
/** The core keeps at most two chunks; a chunk shorter than the interval would drop audio. */
export const MIN_CHUNK_DURATION_SECS = 10;
export const START_SETTLE_MS = 350;

export interface TranscriptEntry {
  id: string;
  text: string;
  timestamp: number;
  isProcessed: boolean;
  /** The chunk's place in the capture: entries are kept in this order. */
  chunk: number;
}

export interface LiveState {
  capturing: boolean;
  isProcessing: boolean;
  transcript: TranscriptEntry[];
  aiResponse: string;
  contextSummary: string;
  error: string | null;
  recordingDuration: number;
  config: ListenModeConfig;
  conversationId: string;
  /** Chunks that arrived and are still being transcribed. */
  pendingChunks: number;
}

export interface LiveContext extends ChatContext {
  selectedSttProvider: SelectedProvider;
  allSttProviders: readonly ProviderRecord[];
}

export type RequestResult = { ok: true; text: string } | { ok: false; error: string; text: string };

export interface LiveDeps {
  getContext(): LiveContext;
  invoke?(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen?(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  transcribe?(provider: ProviderRecord, selected: SelectedProvider, audio: Uint8Array): Promise<string>;
  whisperReady?(): Promise<boolean>;
  /** One chat request; aborting it ends it with what arrived so far as a success. */
  request?(input: Omit<ChatOperationInput, "signal">, signal: AbortSignal, onText: (text: string) => void): Promise<RequestResult>;
  save?(conversation: Conversation): Promise<unknown>;
  now?(): number;
  sleep?(ms: number): Promise<void>;
  log?(...args: unknown[]): void;
}

export interface LiveController {
  readonly store: StateStore<LiveState>;
  attach(): () => void;
  startCapture(): Promise<void>;
  stopCapture(): Promise<void>;
  askAI(): Promise<void>;
  updateConfig(change: Partial<ListenModeConfig>): void;
  clearContext(): void;
  onChunk(payload: unknown): Promise<void>;
  onQuery(): void;
  dispose(): void;
}

/** The chunk length the core is asked for: never shorter than the interval, so no audio is lost. */
export function chunkDurationFor(intervalSecs: number): number {
  return Math.max(MIN_CHUNK_DURATION_SECS, intervalSecs);
}

function contextBlock(summary: string): string {
  return summary === "" ? "" : `\n\nPrevious conversation context:\n${summary}`;
}

export function buildQuestion(config: ListenModeConfig, fresh: readonly TranscriptEntry[], summary: string): string {
  return `${config.answerPrompt}\n\n---\nNew transcript:\n${fresh.map((e) => e.text).join("\n")}${contextBlock(summary)}`;
}

/** The summary request carries the previous summary and only the new entries, so it stays bounded. */
export function buildSummaryRequest(config: ListenModeConfig, fresh: readonly TranscriptEntry[], summary: string): string {
  return `${config.contextPrompt}\n\n---\nNew transcript:\n${fresh.map((e) => e.text).join("\n")}${contextBlock(summary)}`;
}

async function defaultRequest(
  input: Omit<ChatOperationInput, "signal">,
  signal: AbortSignal,
  onText: (text: string) => void,
): Promise<RequestResult> {
  let text = "";
  try {
    for await (const fragment of fetchAIResponse({ ...input, signal })) {
      text += fragment;
      onText(text);
    }
  } catch (error) {
    if (signal.aborted) return { ok: true, text };
    return { ok: false, error: errorTextOr(error, LIVE_AI_FAILED), text };
  }
  return { ok: true, text };
}

function randomBase36(length: number): string {
  let out = "";
  while (out.length < length) out += Math.random().toString(36).slice(2);
  return out.slice(0, length);
}

export function createLiveController(deps: LiveDeps): LiveController {
  const invoke = deps.invoke ?? ((command: string, args?: Record<string, unknown>) => busInvoke(command, args ?? {}));
  const listen = deps.listen ?? busListen;
  const transcribe =
    deps.transcribe ??
    ((provider: ProviderRecord, selected: SelectedProvider, audio: Uint8Array) => fetchSTT(provider, selected, audio));
  const whisperReady = deps.whisperReady ?? ensureWhisperReady;
  const request = deps.request ?? defaultRequest;
  const save = deps.save ?? saveConversation;
  const now = deps.now ?? Date.now;
  const sleep = deps.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  const log = deps.log ?? ((...args: unknown[]) => console.error(...args));
  const saves = createSaveQueue();

  const store = createStateStore<LiveState>({
    capturing: false,
    isProcessing: false,
    transcript: [],
    aiResponse: "",
    contextSummary: getListenModeContext(),
    error: null,
    recordingDuration: 0,
    config: getListenModeConfig(),
    conversationId: "",
    pendingChunks: 0,
  });
  const get = store.get;
  const set = store.set;

  let nextChunk = 0;
  let lastEntryTime = 0;
  let askGeneration = 0;
  let askAbort: AbortController | null = null;
  let stopRequested = false;

  const stopAsk = () => {
    askAbort?.abort();
    askAbort = null;
  };

  const onChunk = async (payload: unknown): Promise<void> => {
    const chunk = ++nextChunk;
    // The chunk's own time: entries of chunks finished in one millisecond still differ.
    const arrivedAt = Math.max(now(), lastEntryTime + 1);
    lastEntryTime = arrivedAt;
    const ctx = deps.getContext();
    const id = ctx.selectedSttProvider.provider;
    const provider = id ? ctx.allSttProviders.find((p) => p.id === id) : undefined;
    if (!provider) {
      log("No STT provider configured for listen mode chunk");
      return;
    }
    set((s) => ({ pendingChunks: s.pendingChunks + 1 }));
    let text: string;
    try {
      if (typeof payload !== "string" || payload === "") throw new Error("The chunk is not Base64 text");
      text = await transcribe(provider, { provider: id, variables: getConfiguredVariables(id) ?? {} }, downsampleForSpeech(decodeBase64(payload)));
    } catch (error) {
      log("Transcription chunk failed:", error);
      set((s) => ({ pendingChunks: s.pendingChunks - 1 }));
      return;
    }
    const trimmed = text.trim();
    set((s) => {
      if (trimmed === "") return { pendingChunks: s.pendingChunks - 1 };
      const entry: TranscriptEntry = {
        id: generateMessageId("user", arrivedAt),
        text: trimmed,
        timestamp: arrivedAt,
        isProcessed: false,
        chunk,
      };
      const transcript = [...s.transcript, entry].sort((a, b) => a.chunk - b.chunk);
      return { transcript, pendingChunks: s.pendingChunks - 1 };
    });
  };

  const saveLive = (answer: string | null) => {
    const s = get();
    if (!s.conversationId) return;
    const t = Math.max(now(), lastEntryTime + 1);
    const messages: Message[] = s.transcript.map((e) => ({ id: e.id, role: "user", content: e.text, timestamp: e.timestamp }));
    if (answer !== null) messages.push({ id: generateMessageId("assistant", t), role: "assistant", content: answer, timestamp: t });
    const conversation: Conversation = {
      id: s.conversationId,
      title: `Listen Mode - ${new Date(t).toLocaleString()}`,
      messages,
      createdAt: s.transcript[0]?.timestamp ?? t,
      updatedAt: t,
    };
    saves.run(() => save(conversation)).catch((error: unknown) => log("Failed to save listen mode conversation:", error));
  };

  const askAI = async (): Promise<void> => {
    const s = get();
    const fresh = s.transcript.filter((e) => !e.isProcessed);
    if (fresh.length === 0) {
      set({ error: LIVE_NOTHING_NEW });
      return;
    }
    const ctx = deps.getContext();
    const choice = chooseProviders(ctx, false);
    if (!choice.ok) {
      set({ error: ctx.selectedAIProvider.provider === "" ? LIVE_NO_AI : LIVE_AI_NOT_FOUND });
      return;
    }
    stopAsk();
    const generation = ++askGeneration;
    const abort = new AbortController();
    askAbort = abort;
    set({ isProcessing: true, aiResponse: "", error: null });
    const base = {
      ...choice.providers,
      systemPrompt: ctx.systemPrompt.trim() === "" ? null : ctx.systemPrompt,
      history: [],
    };
    const sentIds = new Set(fresh.map((e) => e.id));
    try {
      const [answer, summary] = await Promise.all([
        request({ ...base, userMessage: buildQuestion(s.config, fresh, s.contextSummary) }, abort.signal, (text) => {
          if (generation === askGeneration) set({ aiResponse: text });
        }),
        request({ ...base, userMessage: buildSummaryRequest(s.config, fresh, s.contextSummary) }, abort.signal, () => undefined),
      ]);
      if (generation !== askGeneration) return; // a newer ask owns the state
      if (askAbort === abort) askAbort = null;
      // Only the entries this question carried, and only when it was answered, count as sent.
      set((now) => ({
        isProcessing: false,
        transcript: answer.ok ? now.transcript.map((e) => (sentIds.has(e.id) ? { ...e, isProcessed: true } : e)) : now.transcript,
        error: answer.ok ? now.error : LIVE_AI_FAILED_PREFIX + answer.error,
      }));
      if (summary.ok && summary.text.trim() !== "") {
        set({ contextSummary: summary.text });
        setListenModeContext(summary.text);
      }
      saveLive(answer.ok ? answer.text : null);
    } catch (error) {
      if (generation !== askGeneration) return;
      set({ isProcessing: false, error: errorTextOr(error, LIVE_AI_FAILED) });
    }
  };

  const controller: LiveController = {
    store,
    attach() {
      const unlistens: Unlisten[] = [];
      let active = true;
      const on = (event: string, handler: (payload: unknown) => void) => {
        listen(event, handler)
          .then((stop) => (active ? unlistens.push(stop) : stop()))
          .catch((error: unknown) => log(`Failed to listen for ${event}:`, error));
      };
      on("listen-audio-chunk", (payload) => void onChunk(payload));
      on("listen-recording-progress", (payload) => {
        if (typeof payload === "number" && get().capturing) set({ recordingDuration: payload });
      });
      on("listen-capture-stopped", () => {
        const unrequested = get().capturing && !stopRequested;
        set({ capturing: false, recordingDuration: 0, ...(unrequested ? { error: ERROR_STOPPED_UNEXPECTEDLY } : {}) });
        setListenCapturing(false);
      });
      on("listen-mode-query", () => controller.onQuery());
      return () => {
        active = false;
        for (const stop of unlistens) stop();
      };
    },
    async startCapture() {
      const ctx = deps.getContext();
      const id = ctx.selectedSttProvider.provider;
      if (!id) {
        set({ error: LIVE_NO_STT });
        return;
      }
      const provider = ctx.allSttProviders.find((p) => p.id === id);
      if (!provider) {
        set({ error: LIVE_STT_NOT_FOUND });
        return;
      }
      if (provider.isLocalWhisper && !(await whisperReady().catch(() => false))) {
        set({ error: LIVE_WHISPER_UNAVAILABLE });
        return;
      }
      stopRequested = true;
      await invoke("stop_system_audio_capture").catch(() => undefined);
      await sleep(START_SETTLE_MS);
      stopRequested = false;
      set({
        capturing: true,
        error: null,
        transcript: [],
        aiResponse: "",
        contextSummary: "",
        recordingDuration: 0,
        conversationId: `listen_conv_${now()}_${randomBase36(9)}`,
      });
      setListenCapturing(true);
      const interval = get().config.chunkIntervalSecs;
      try {
        await invoke("start_listen_capture", {
          config: { chunk_interval_secs: interval, chunk_duration_secs: chunkDurationFor(interval) },
          deviceId: null,
        });
      } catch (error) {
        set({ capturing: false, error: LIVE_START_FAILED + errorTextOr(error, "unknown error") });
        setListenCapturing(false);
      }
    },
    async stopCapture() {
      stopAsk(); // a running ask keeps what arrived
      stopRequested = true;
      try {
        await invoke("stop_system_audio_capture");
      } catch (error) {
        log("Failed to stop listen capture:", error);
      }
      set({ capturing: false, recordingDuration: 0 });
      setListenCapturing(false);
    },
    askAI,
    updateConfig(change) {
      const config = normaliseListenModeConfig({ ...get().config, ...change });
      set({ config });
      setListenModeConfig(config);
    },
    clearContext() {
      set({ contextSummary: "" });
      setListenModeContext("");
    },
    onChunk,
    onQuery() {
      const s = get();
      if (s.capturing && !s.isProcessing) void askAI();
    },
    dispose() {
      askGeneration += 1;
      stopAsk();
      if (get().capturing) {
        stopRequested = true;
        invoke("stop_system_audio_capture").catch(() => undefined);
        setListenCapturing(false);
      }
    },
  };
  return controller;
}
