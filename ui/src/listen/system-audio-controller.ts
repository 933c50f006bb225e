// The system-audio assistant's controller (Auto and Manual), without React:
// the capture in the core, each utterance's transcription and answer, the
// capture's conversation and the panel's settings.
//
// Threading: everything runs on the overlay window's UI thread; commands,
// transcriptions and answers are promises that settle there.
import { invoke as busInvoke, listen as busListen, type Unlisten } from "@/bus";
import { decodeBase64 } from "@/bus/base64";
import { askForTicket, chooseProviders, errorTextOr, historyOf, type AskOutcome, type ChatContext } from "@/completion/ask";
import { createRequestTracker, type RequestTicket } from "@/completion/requests";
import { createStateStore, type StateStore } from "@/completion/state-store";
import type { ChatOperationInput } from "@/engine/chat";
import type { HistoryMessage, ProviderRecord } from "@/engine/providers";
import {
  DEFAULT_SYSTEM_PROMPT,
  getConfiguredVariables,
  getSystemAudioContext,
  getSystemAudioQuickActions,
  setSystemAudioContext,
  setSystemAudioQuickActions,
  type SelectedProvider,
} from "@/engine/settings";
import { DEFAULT_VAD_CONFIG, getVadConfig, setVadConfig, type VadConfig } from "@/engine/settings/listen-settings";
import { fetchSTT } from "@/engine/speech";
import { generateConversationId, generateConversationTitle, generateMessageId, type Conversation } from "@/store/conversations";
import { saveConversation } from "@/store/history";
import {
  ERROR_AI_FAILED,
  ERROR_AI_NOT_FOUND,
  ERROR_DISCARD_PREFIX,
  ERROR_EMPTY_TRANSCRIPTION,
  ERROR_ENCODING_PREFIX,
  ERROR_MANUAL_STOP_PREFIX,
  ERROR_NO_AI_PROVIDER,
  ERROR_NO_STT_PROVIDER,
  ERROR_PROCESS_SPEECH,
  ERROR_START_RECORDING_PREFIX,
  ERROR_STOP_PREFIX,
  ERROR_STOPPED_UNEXPECTEDLY,
  ERROR_STT_NOT_FOUND,
  ERROR_STT_TIMEOUT,
  ERROR_TRANSCRIBE_FAILED,
  PROMPT_TEMPLATES,
  SAVE_DELAY_MS,
  SENSITIVITY_PRESETS,
  STT_TIMEOUT_MS,
  type SensitivityPresetKey,
} from "./texts";
import { downsampleForSpeech } from "./wav";

export type PanelMode = "live" | "manual" | "auto";

/** How long the last answer took, from the utterance's arrival to its first fragment. */
export interface AnswerLatency {
  transcriptionMs: number;
  answerMs: number;
  totalMs: number;
}

export interface SystemAudioState {
  capturing: boolean;
  isProcessing: boolean;
  isAIProcessing: boolean;
  lastTranscription: string;
  lastAIResponse: string;
  error: string;
  setupRequired: boolean;
  isCheckingAccess: boolean;
  isPopoverOpen: boolean;
  /** Messages oldest first, as the store keeps them. */
  conversation: Conversation;
  useSystemPrompt: boolean;
  contextContent: string;
  quickActions: string[];
  isManagingQuickActions: boolean;
  showQuickActions: boolean;
  vadConfig: VadConfig;
  isContinuousMode: boolean;
  isRecordingInContinuousMode: boolean;
  recordingProgress: number;
  /** The panel's mode switch. */
  mode: PanelMode;
  /** A screenshot (Base64 PNG) that goes with the next utterance's question. */
  screenshot: string | null;
  isScreenshotLoading: boolean;
  latency: AnswerLatency | null;
}

export interface SystemAudioContext extends ChatContext {
  selectedSttProvider: SelectedProvider;
  allSttProviders: readonly ProviderRecord[];
  /** The chosen output device: null for the default, "" when none was ever chosen. */
  deviceId: string | null;
}

export interface SystemAudioDeps {
  getContext(): SystemAudioContext;
  /** Asked to expand (true) or collapse (false) the window when the panel opens or closes. */
  resizeWindow?(expand: boolean): void;
  invoke?(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen?(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  transcribe?(provider: ProviderRecord, selected: SelectedProvider, audio: Uint8Array, signal: AbortSignal): Promise<string>;
  ask?(ticket: RequestTicket, input: Omit<ChatOperationInput, "signal">, onText: (answer: string) => void): Promise<AskOutcome>;
  save?(conversation: Conversation): Promise<unknown>;
  now?(): number;
  log?(...args: unknown[]): void;
  /** Panel mode at start; the switch keeps its position afterwards. */
  initialMode?: PanelMode;
}

export interface SystemAudioController {
  readonly store: StateStore<SystemAudioState>;
  /** Subscribes to the core's events; the returned function unsubscribes. */
  attach(): () => void;
  start(): Promise<void>;
  stop(): Promise<void>;
  toggle(): Promise<void>;
  /** The Linux permission flow's "Try again": checks once and starts when available. */
  retryAccess(): Promise<void>;
  closePanel(): void;
  newConversation(): void;
  setMode(mode: PanelMode): Promise<void>;
  startRecording(): Promise<void>;
  stopAndSend(): Promise<void>;
  discardRecording(): Promise<void>;
  askQuickAction(text: string): Promise<void>;
  addQuickAction(text: string): void;
  removeQuickAction(text: string): void;
  setManagingQuickActions(on: boolean): void;
  setShowQuickActions(on: boolean): void;
  setUseSystemPrompt(on: boolean): void;
  setContextContent(text: string): void;
  applyTemplate(id: string): void;
  updateVadConfig(change: Partial<VadConfig>): Promise<void>;
  applyPreset(key: SensitivityPresetKey): Promise<void>;
  resetVadConfig(): Promise<void>;
  captureScreenshot(): Promise<void>;
  removeScreenshot(): void;
  /** The view goes away: a running answer is cancelled and the core's capture stopped. */
  dispose(): void;
  // Core events, exposed for the view's wiring and for tests.
  onSpeechDetected(payload: unknown): Promise<void>;
  onCaptureStopped(): void;
}

function emptyConversation(): Conversation {
  return { id: generateConversationId("sysaudio"), title: "", messages: [], createdAt: 0, updatedAt: 0 };
}

/** The mode switch is disabled while a manual recording runs, while transcribing and while answering. */
export function modeSwitchDisabled(s: SystemAudioState): boolean {
  return s.isRecordingInContinuousMode || s.isProcessing || s.isAIProcessing;
}

export function createSystemAudioController(deps: SystemAudioDeps): SystemAudioController {
  const invoke = deps.invoke ?? ((command: string, args?: Record<string, unknown>) => busInvoke(command, args ?? {}));
  const listen = deps.listen ?? busListen;
  const transcribe =
    deps.transcribe ??
    ((provider: ProviderRecord, selected: SelectedProvider, audio: Uint8Array, signal: AbortSignal) =>
      fetchSTT(provider, selected, audio, { signal }));
  const ask = deps.ask ?? askForTicket;
  const save = deps.save ?? saveConversation;
  const now = deps.now ?? Date.now;
  const log = deps.log ?? ((...args: unknown[]) => console.error(...args));

  const context = getSystemAudioContext();
  const vadConfig = getVadConfig();
  const store = createStateStore<SystemAudioState>({
    capturing: false,
    isProcessing: false,
    isAIProcessing: false,
    lastTranscription: "",
    lastAIResponse: "",
    error: "",
    setupRequired: false,
    isCheckingAccess: false,
    isPopoverOpen: false,
    conversation: emptyConversation(),
    useSystemPrompt: context.useSystemPrompt,
    contextContent: context.contextContent,
    quickActions: getSystemAudioQuickActions(),
    isManagingQuickActions: false,
    showQuickActions: true,
    vadConfig,
    isContinuousMode: false,
    isRecordingInContinuousMode: false,
    recordingProgress: 0,
    mode: deps.initialMode ?? "live",
    screenshot: null,
    isScreenshotLoading: false,
    latency: null,
  });
  const get = store.get;
  const set = store.set;
  const tracker = createRequestTracker();

  // Utterances are numbered as they arrive; a transcription older than the
  // newest one already asked is dropped, so it can never cancel a newer answer.
  let nextUtterance = 0;
  let newestAsked = 0;
  let pendingTranscriptions = 0;
  const transcriptionAborts = new Set<AbortController>();
  let answering = false;
  let awaitingManualRecording = false;
  // Bumped by Stop: work of an earlier capture never touches the state again.
  let generation = 0;
  // A core capture that this controller started and did not ask to stop.
  let coreRunning = false;
  let lastExchangeAt = 0;
  let disposed = false;

  const refreshProcessing = () => {
    set({ isProcessing: pendingTranscriptions > 0 || answering || awaitingManualRecording });
  };

  // Panel visibility follows five fields; it changes only when one of them does.
  let visibilityKey = "";
  let expanded = false;
  const applyVisibility = () => {
    const s = get();
    const key = [s.capturing, s.setupRequired, s.isAIProcessing, s.lastAIResponse !== "", s.error !== ""].join();
    if (key === visibilityKey) return;
    visibilityKey = key;
    const open = s.capturing || s.setupRequired || s.isAIProcessing || s.lastAIResponse !== "" || s.error !== "";
    set({ isPopoverOpen: open });
    if (expanded !== open) {
      expanded = open;
      deps.resizeWindow?.(open);
    }
  };
  store.subscribe(applyVisibility);

  // Saves: one at a time; a save due while another runs is run once that one ends.
  let saveTimer: ReturnType<typeof setTimeout> | null = null;
  let saving = false;
  let saveAgain = false;
  const runSave = async (): Promise<void> => {
    if (saving) {
      saveAgain = true;
      return;
    }
    const conversation = get().conversation;
    if (!conversation.id || conversation.updatedAt === 0 || conversation.messages.length === 0) return;
    saving = true;
    try {
      await save(conversation);
    } catch (error) {
      log("Failed to save system audio conversation:", error);
    } finally {
      saving = false;
    }
    if (saveAgain) {
      saveAgain = false;
      await runSave();
    }
  };
  const scheduleSave = () => {
    if (saveTimer !== null) clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      saveTimer = null;
      void runSave();
    }, SAVE_DELAY_MS);
  };

  const stopCore = async (): Promise<void> => {
    coreRunning = false;
    await invoke("stop_system_audio_capture");
  };

  const startCore = async (config: VadConfig): Promise<void> => {
    await stopCore();
    await invoke("start_system_audio_capture", { vadConfig: config, deviceId: deps.getContext().deviceId });
    coreRunning = true;
  };

  const systemPromptFor = (s: SystemAudioState, ctx: ChatContext): string => {
    const chosen = s.useSystemPrompt ? ctx.systemPrompt : s.contextContent;
    return chosen.trim() !== "" ? chosen : DEFAULT_SYSTEM_PROMPT;
  };

  interface Timing {
    arrivedAt: number;
    transcribedAt: number;
  }

  const askQuestion = async (
    question: string,
    extraHistory: readonly HistoryMessage[],
    image: string | null,
    timing: Timing | null,
  ): Promise<void> => {
    const ticket = tracker.begin();
    set({ isAIProcessing: true, lastAIResponse: "", error: "" });
    const ctx = deps.getContext();
    const choice = chooseProviders(ctx, image !== null);
    if (!choice.ok) {
      const known = ctx.selectedAIProvider.provider === "" ? ERROR_NO_AI_PROVIDER : ERROR_AI_NOT_FOUND;
      set({ error: known, isAIProcessing: false });
      return;
    }
    answering = true;
    refreshProcessing();
    const s = get();
    const history = [...historyOf(s.conversation.messages), ...extraHistory];
    let first = true;
    const outcome = await ask(
      ticket,
      {
        ...choice.providers,
        systemPrompt: systemPromptFor(s, ctx),
        history,
        userMessage: question,
        ...(image !== null ? { imagesBase64: [image] } : {}),
      },
      (answer) => {
        if (first && timing) {
          first = false;
          const firstAt = now();
          const latency = {
            transcriptionMs: timing.transcribedAt - timing.arrivedAt,
            answerMs: firstAt - timing.transcribedAt,
            totalMs: firstAt - timing.arrivedAt,
          };
          console.info(
            `System audio latency: ${latency.totalMs} ms to the first word (transcription ${latency.transcriptionMs} ms, answer ${latency.answerMs} ms)`,
          );
          set({ latency });
        }
        set({ lastAIResponse: answer });
      },
    );
    if (outcome.kind === "dropped") return; // a newer question or Stop owns the state now
    answering = false;
    if (outcome.kind === "failed") {
      set({ error: errorTextOr(outcome.error, ERROR_AI_FAILED) });
    } else if (outcome.answer !== "") {
      // Message ids carry the time: two exchanges in one millisecond still get distinct ones.
      const t = Math.max(now(), lastExchangeAt + 2);
      lastExchangeAt = t;
      const conversation = get().conversation;
      set({
        conversation: {
          ...conversation,
          title: conversation.title === "" ? generateConversationTitle(question) : conversation.title,
          updatedAt: t,
          messages: [
            ...conversation.messages,
            { id: generateMessageId("user", t), role: "user", content: question, timestamp: t },
            { id: generateMessageId("assistant", t + 1), role: "assistant", content: outcome.answer, timestamp: t + 1 },
          ],
        },
      });
      scheduleSave();
    }
    set({ isAIProcessing: false });
    refreshProcessing();
  };

  const withTimeout = <T>(work: Promise<T>, abort: AbortController): Promise<T> =>
    new Promise<T>((resolve, reject) => {
      const timer = setTimeout(() => {
        abort.abort();
        reject(new Error(ERROR_STT_TIMEOUT));
      }, STT_TIMEOUT_MS);
      work.then(
        (value) => {
          clearTimeout(timer);
          resolve(value);
        },
        (error: unknown) => {
          clearTimeout(timer);
          reject(error instanceof Error ? error : new Error(errorTextOr(error, ERROR_TRANSCRIBE_FAILED)));
        },
      );
    });

  const onSpeechDetected = async (payload: unknown): Promise<void> => {
    if (!get().capturing) return;
    const arrivedAt = now();
    const utterance = ++nextUtterance;
    const own = generation;
    awaitingManualRecording = false;
    let audio: Uint8Array;
    try {
      if (typeof payload !== "string" || payload === "") throw new Error("not Base64 text");
      audio = downsampleForSpeech(decodeBase64(payload));
    } catch (error) {
      log("Failed to decode speech audio:", error);
      set({ error: ERROR_PROCESS_SPEECH });
      refreshProcessing();
      return;
    }
    const ctx = deps.getContext();
    const sttId = ctx.selectedSttProvider.provider;
    if (!sttId) {
      set({ error: ERROR_NO_STT_PROVIDER });
      refreshProcessing();
      return;
    }
    const provider = ctx.allSttProviders.find((p) => p.id === sttId);
    if (!provider) {
      set({ error: ERROR_STT_NOT_FOUND });
      refreshProcessing();
      return;
    }
    const image = get().screenshot;
    if (image !== null) set({ screenshot: null });
    const putBackImage = () => {
      if (image !== null && get().screenshot === null && generation === own) set({ screenshot: image });
    };

    pendingTranscriptions += 1;
    refreshProcessing();
    const abort = new AbortController();
    transcriptionAborts.add(abort);
    let text: string;
    try {
      const selected = { provider: sttId, variables: getConfiguredVariables(sttId) ?? {} };
      text = await withTimeout(transcribe(provider, selected, audio, abort.signal), abort);
    } catch (error) {
      pendingTranscriptions -= 1;
      transcriptionAborts.delete(abort);
      if (generation !== own || disposed) return;
      if (utterance < newestAsked) {
        log(`Dropped a failed transcription of utterance ${utterance}: a newer one was asked`, error);
        putBackImage();
        refreshProcessing();
        return;
      }
      set({ error: errorTextOr(error, ERROR_TRANSCRIBE_FAILED) });
      putBackImage();
      refreshProcessing();
      return;
    }
    pendingTranscriptions -= 1;
    transcriptionAborts.delete(abort);
    if (generation !== own || disposed) return;
    if (utterance < newestAsked) {
      console.info(`Dropped the transcription of utterance ${utterance}: a newer one was asked`);
      putBackImage();
      refreshProcessing();
      return;
    }
    if (text.trim() === "") {
      set({ error: ERROR_EMPTY_TRANSCRIPTION });
      putBackImage();
      refreshProcessing();
      return;
    }
    newestAsked = utterance;
    set({ lastTranscription: text, error: "" });
    try {
      await askQuestion(text, [], image, { arrivedAt, transcribedAt: now() });
      refreshProcessing();
    } catch (error) {
      log("Failed to process speech:", error);
      answering = false;
      set({ error: ERROR_PROCESS_SPEECH, isAIProcessing: false });
      refreshProcessing();
    }
  };

  const resetCaptureState = () => {
    tracker.cancel();
    answering = false;
    awaitingManualRecording = false;
    set({
      capturing: false,
      isProcessing: false,
      isAIProcessing: false,
      isContinuousMode: false,
      isRecordingInContinuousMode: false,
      recordingProgress: 0,
    });
  };

  const start = async (): Promise<void> => {
    set({ error: "" });
    let available: unknown;
    try {
      available = await invoke("check_system_audio_access");
    } catch (error) {
      set({ error: errorTextOr(error, "Failed to check system audio access"), isPopoverOpen: true });
      return;
    }
    if (available !== true) {
      set({ setupRequired: true, isPopoverOpen: true });
      return;
    }
    const s = get();
    generation += 1;
    set({
      setupRequired: false,
      conversation: emptyConversation(),
      capturing: true,
      isPopoverOpen: true,
      isContinuousMode: !s.vadConfig.enabled,
      recordingProgress: 0,
    });
    if (s.mode !== "auto") {
      // Manual waits for "Start Recording"; Live for its own start.
      set({ isRecordingInContinuousMode: false });
      return;
    }
    try {
      await startCore(s.vadConfig);
    } catch (error) {
      set({ error: errorTextOr(error, "Failed to start capture"), isPopoverOpen: true });
    }
  };

  const stop = async (): Promise<void> => {
    generation += 1;
    for (const abort of transcriptionAborts) abort.abort();
    transcriptionAborts.clear();
    pendingTranscriptions = 0;
    let failure: string | null = null;
    tracker.cancel();
    try {
      await stopCore();
    } catch (error) {
      failure = ERROR_STOP_PREFIX + errorTextOr(error, "unknown error");
    }
    resetCaptureState();
    set({ lastTranscription: "", lastAIResponse: "", error: failure ?? "" });
    if (failure === null) {
      set({ isPopoverOpen: false });
      if (expanded !== false) {
        expanded = false;
        deps.resizeWindow?.(false);
      }
    }
  };

  const applyVadConfig = async (config: VadConfig): Promise<void> => {
    set({ vadConfig: config });
    setVadConfig(config);
    try {
      await invoke("update_vad_config", { config });
    } catch (error) {
      log("Failed to update VAD config:", error);
    }
  };

  const setMode = async (mode: PanelMode): Promise<void> => {
    const s = get();
    if (s.mode === mode || modeSwitchDisabled(s)) return;
    set({ mode });
    if (mode === "live") {
      // The Live box starts its own capture; an Auto capture must not answer unseen meanwhile.
      if (coreRunning) {
        await stopCore().catch((error: unknown) => log("Failed to stop capture:", error));
      }
      return;
    }
    const config = { ...get().vadConfig, enabled: mode === "auto" };
    await applyVadConfig(config);
    if (!get().capturing) return;
    set({ isContinuousMode: !config.enabled, ...(config.enabled ? {} : { isRecordingInContinuousMode: false }) });
    // A running capture never reads a new configuration: restart it in the new mode.
    try {
      if (config.enabled) await startCore(config);
      else if (coreRunning) await stopCore();
    } catch (error) {
      set({ error: errorTextOr(error, "Failed to start capture") });
    }
  };

  const controller: SystemAudioController = {
    store,
    attach() {
      const unlistens: Unlisten[] = [];
      let active = true;
      const on = (event: string, handler: (payload: unknown) => void) => {
        listen(event, handler)
          .then((stop) => (active ? unlistens.push(stop) : stop()))
          .catch((error: unknown) => log(`Failed to listen for ${event}:`, error));
      };
      on("speech-detected", (payload) => void controller.onSpeechDetected(payload));
      on("speech-discarded", (payload) => console.info("Speech discarded:", payload));
      on("recording-progress", (payload) => {
        if (typeof payload === "number") set({ recordingProgress: payload });
      });
      on("continuous-recording-start", () => set({ recordingProgress: 0, isRecordingInContinuousMode: true }));
      on("continuous-recording-stopped", () => {
        // The recording's task ended by itself; the core takes a new start now.
        coreRunning = false;
        set({ recordingProgress: 0, isRecordingInContinuousMode: false });
      });
      on("audio-encoding-error", (payload) => {
        awaitingManualRecording = false;
        answering = false;
        tracker.cancel();
        set({
          error: ERROR_ENCODING_PREFIX + String(payload ?? ""),
          isAIProcessing: false,
          isRecordingInContinuousMode: false,
        });
        refreshProcessing();
        set({ isProcessing: false });
      });
      on("capture-stopped", () => controller.onCaptureStopped());
      return () => {
        active = false;
        for (const stop of unlistens) stop();
      };
    },
    start,
    stop,
    async toggle() {
      if (get().capturing) await stop();
      else await start();
    },
    async retryAccess() {
      set({ isCheckingAccess: true });
      let available: unknown = false;
      try {
        available = await invoke("check_system_audio_access");
      } catch (error) {
        log("Permission check failed:", error);
      }
      set({ isCheckingAccess: false });
      if (available === true) {
        set({ setupRequired: false });
        await start();
      }
    },
    closePanel() {
      if (get().capturing) return;
      set({ isPopoverOpen: false, setupRequired: false });
      if (expanded !== false) {
        expanded = false;
        deps.resizeWindow?.(false);
      }
    },
    newConversation() {
      tracker.cancel();
      answering = false;
      set({
        conversation: emptyConversation(),
        lastTranscription: "",
        lastAIResponse: "",
        error: "",
        setupRequired: false,
        isProcessing: false,
        isAIProcessing: false,
        useSystemPrompt: true,
        latency: null,
      });
      refreshProcessing();
      if (!get().capturing) controller.closePanel();
    },
    setMode,
    async startRecording() {
      const s = get();
      if (!s.capturing || s.isRecordingInContinuousMode || s.isProcessing || s.isAIProcessing) return;
      set({ recordingProgress: 0, error: "" });
      try {
        await invoke("start_system_audio_capture", {
          vadConfig: { ...s.vadConfig, enabled: false },
          deviceId: deps.getContext().deviceId,
        });
        coreRunning = true;
      } catch (error) {
        set({ error: ERROR_START_RECORDING_PREFIX + errorTextOr(error, "unknown error") });
      }
    },
    async stopAndSend() {
      if (!get().isContinuousMode) {
        console.info("Not in continuous mode");
        return;
      }
      awaitingManualRecording = true;
      refreshProcessing();
      try {
        await invoke("manual_stop_continuous");
      } catch (error) {
        awaitingManualRecording = false;
        set({ error: ERROR_MANUAL_STOP_PREFIX + errorTextOr(error, "unknown error") });
        refreshProcessing();
      }
    },
    async discardRecording() {
      if (!get().isRecordingInContinuousMode) return;
      try {
        await stopCore();
        awaitingManualRecording = false;
        set({ recordingProgress: 0, isRecordingInContinuousMode: false });
        refreshProcessing();
      } catch (error) {
        set({ error: ERROR_DISCARD_PREFIX + errorTextOr(error, "unknown error") });
      }
    },
    async askQuickAction(text) {
      const s = get();
      // The last transcription goes along when the newest question asked was not it.
      const newestUser = [...s.conversation.messages].reverse().find((m) => m.role === "user");
      const extra: HistoryMessage[] =
        s.lastTranscription.trim() !== "" && newestUser?.content !== s.lastTranscription
          ? [{ role: "user", content: s.lastTranscription }]
          : [];
      await askQuestion(text, extra, null, null);
    },
    addQuickAction(text) {
      const trimmed = text.trim();
      const actions = get().quickActions;
      if (trimmed === "" || actions.includes(trimmed)) return;
      const next = [...actions, trimmed];
      set({ quickActions: next });
      setSystemAudioQuickActions(next);
    },
    removeQuickAction(text) {
      const next = get().quickActions.filter((a) => a !== text);
      set({ quickActions: next });
      setSystemAudioQuickActions(next);
    },
    setManagingQuickActions(on) {
      set({ isManagingQuickActions: on });
    },
    setShowQuickActions(on) {
      set(on ? { showQuickActions: true } : { showQuickActions: false, isManagingQuickActions: false });
    },
    setUseSystemPrompt(on) {
      set({ useSystemPrompt: on });
      setSystemAudioContext({ useSystemPrompt: on, contextContent: get().contextContent });
    },
    setContextContent(text) {
      set({ contextContent: text });
      setSystemAudioContext({ useSystemPrompt: get().useSystemPrompt, contextContent: text });
    },
    applyTemplate(id) {
      const template = PROMPT_TEMPLATES.find((t) => t.id === id);
      if (template) controller.setContextContent(template.text);
    },
    async updateVadConfig(change) {
      await applyVadConfig({ ...get().vadConfig, ...change });
    },
    async applyPreset(key) {
      const preset = SENSITIVITY_PRESETS.find((p) => p.key === key);
      if (!preset) return;
      await applyVadConfig({
        ...get().vadConfig,
        sensitivity_rms: preset.sensitivity_rms,
        noise_gate_threshold: preset.noise_gate_threshold,
      });
    },
    async resetVadConfig() {
      await applyVadConfig({ ...DEFAULT_VAD_CONFIG, enabled: get().vadConfig.enabled });
    },
    async captureScreenshot() {
      if (get().isScreenshotLoading) return;
      set({ isScreenshotLoading: true });
      try {
        const base64 = await invoke("capture_to_base64");
        if (typeof base64 === "string" && base64 !== "") set({ screenshot: base64 });
      } catch (error) {
        log("Failed to capture screenshot:", error);
      } finally {
        set({ isScreenshotLoading: false });
      }
    },
    removeScreenshot() {
      set({ screenshot: null });
    },
    dispose() {
      disposed = true;
      tracker.cancel();
      for (const abort of transcriptionAborts) abort.abort();
      if (saveTimer !== null) {
        clearTimeout(saveTimer);
        saveTimer = null;
        void runSave();
      }
      if (get().capturing || coreRunning) {
        coreRunning = false;
        invoke("stop_system_audio_capture").catch(() => undefined);
      }
    },
    onSpeechDetected,
    onCaptureStopped() {
      // Our own stops clear coreRunning first; anything else is the device or server going away.
      if (!coreRunning || !get().capturing) return;
      coreRunning = false;
      resetCaptureState();
      set({ error: ERROR_STOPPED_UNEXPECTEDLY });
    },
  };
  applyVisibility();
  return controller;
}
