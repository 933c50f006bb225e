// The overlay's completion controller without React: the question box, the
// streamed answer, attachments, screenshots and the current conversation.
import type { ScreenshotConfig } from "@/engine/settings";
import { getConversationById, saveConversation } from "@/store/history";
import {
  generateConversationId,
  generateConversationTitle,
  generateMessageId,
  MESSAGE_ID_OFFSET,
  type Conversation,
  type Message,
} from "@/store/conversations";
import { askForTicket, chooseProviders, errorTextOr, historyOf, type ChatContext } from "./ask";
import {
  attachmentOperations,
  imagesOf,
  screenshotAttachment,
  type AttachedFile,
} from "./attachments";
import { fieldOperations, type KeyPress, type PasteLike } from "./field";
import { isListenCapturing } from "./listen-capture-flag";
import { createRequestTracker } from "./requests";
import { createScreenshotFlow } from "./screenshot-flow";
import { createStateStore, type StateStore } from "./state-store";
import {
  CONVERSATION_LOAD_FAILED,
  CONVERSATION_NOT_FOUND,
  INVALID_CONVERSATION_SELECTED,
  MAX_FILES,
  SAVE_FAILED,
  SCREENSHOT_PROCESSING_FAILED,
  UPLOAD_LIMIT,
} from "./texts";

export const FOCUS_DELAY_MS = 100;

export interface CompletionState {
  input: string;
  response: string;
  isLoading: boolean;
  error: string | null;
  attachedFiles: AttachedFile[];
  currentConversationId: string | null;
  conversationHistory: Message[];
  micOpen: boolean;
  enableVAD: boolean;
  messageHistoryOpen: boolean;
  isFilesPopoverOpen: boolean;
  isScreenshotLoading: boolean;
  keepEngaged: boolean;
}

export interface CompletionContext extends ChatContext {
  screenshotConfiguration: ScreenshotConfig;
}

export interface CompletionDeps {
  /** The application context as it is now. */
  getContext(): CompletionContext;
  /** Focuses the question box. */
  focusInput?(): void;
  skipsPermissionCheck(): boolean;
  /**
   * Null when the configured variables are complete; otherwise a promise that
   * settles once the window's secrets are cached (or the wait gave up).
   */
  variablesReady?(): Promise<void> | null;
}

export { isComposing, type KeyPress, type PasteLike } from "./field";

export interface CompletionOperations {
  setInput(input: string): void;
  setResponse(response: string): void;
  /** Reads a file and attaches it; false when it was not attached. */
  addFile(file: File): Promise<boolean>;
  removeFile(id: string): void;
  clearFiles(): void;
  submit(text?: string): Promise<void>;
  cancel(): void;
  reset(): void;
  loadConversation(conversation: Conversation): void;
  startNewConversation(): void;
  /** Loads a stored conversation by id, as the "conversationSelected" notice asks. */
  selectConversation(id: unknown): Promise<void>;
  handleScreenshotSubmit(base64: string, prompt?: string): Promise<void>;
  captureScreenshot(): Promise<void>;
  /** Attaches the picked images, in order, while fewer than MAX_FILES are attached. */
  handleFileSelect(files: Iterable<File> | ArrayLike<File> | null | undefined): Promise<void>;
  handleKeyPress(event: KeyPress): void;
  handlePaste(event: PasteLike): Promise<void>;
  onRemoveAllFiles(): void;
  /** "listen-mode-query": submits unless the live transcript captures, an answer is loading or there is nothing to ask. */
  onListenModeQuery(): void;
  onCapturedSelection(base64: unknown): Promise<void>;
  onCaptureClosed(): void;
  setMicOpen(open: boolean): void;
  setEnableVAD(enabled: boolean): void;
  setMessageHistoryOpen(open: boolean): void;
  setIsFilesPopoverOpen(open: boolean): void;
  setIsScreenshotLoading(loading: boolean): void;
  setKeepEngaged(engaged: boolean): void;
  /** The voice shortcut: flips `enableVAD` and `micOpen`. */
  toggleVoiceInput(): void;
  /** A change of the cross-window selection key: loads that conversation when it exists. */
  onConversationSelectionStored(value: string | null): Promise<void>;
  /** Cancels the running request and stops timers. */
  dispose(): void;
}

export interface CompletionController extends CompletionOperations {
  store: StateStore<CompletionState>;
}

export function initialCompletionState(): CompletionState {
  return {
    input: "",
    response: "",
    isLoading: false,
    error: null,
    attachedFiles: [],
    currentConversationId: null,
    conversationHistory: [],
    micOpen: false,
    enableVAD: false,
    messageHistoryOpen: false,
    isFilesPopoverOpen: false,
    isScreenshotLoading: false,
    keepEngaged: false,
  };
}

export function isPopoverOpen(state: CompletionState): boolean {
  return state.isLoading || state.response !== "" || state.error !== null || state.keepEngaged;
}

export function createCompletionController(deps: CompletionDeps): CompletionController {
  const store = createStateStore(initialCompletionState());
  const requests = createRequestTracker();
  const timers = new Set<ReturnType<typeof setTimeout>>();

  const later = (ms: number, action: () => void) => {
    const timer = setTimeout(() => {
      timers.delete(timer);
      action();
    }, ms);
    timers.add(timer);
  };

  const { attach, addFile, addFilesInOrder } = attachmentOperations(store);

  /** Stores the exchange; true when it was saved. */
  const saveExchange = async (message: string, answer: string, history: Message[]): Promise<boolean> => {
    if (!message || !answer) {
      console.error("Cannot save conversation: missing message content");
      return false;
    }
    const currentId = store.get().currentConversationId;
    const id = currentId ?? generateConversationId("chat");
    const now = Date.now();
    const messages: Message[] = [
      ...history,
      { id: generateMessageId("user", now), role: "user", content: message, timestamp: now },
      {
        id: generateMessageId("assistant", now + MESSAGE_ID_OFFSET),
        role: "assistant",
        content: answer,
        timestamp: now + MESSAGE_ID_OFFSET,
      },
    ];
    let existing: Conversation | null = null;
    if (currentId) {
      try {
        existing = await getConversationById(currentId);
      } catch (error) {
        console.error("Failed to get existing conversation:", error);
      }
    }
    const title =
      history.length === 0 ? generateConversationTitle(message) : existing?.title || generateConversationTitle(message);
    const record: Conversation = {
      id,
      title,
      messages,
      createdAt: existing?.createdAt ?? now,
      updatedAt: now,
    };
    try {
      await saveConversation(record);
    } catch (error) {
      console.error("Failed to save conversation:", error);
      store.set({ error: SAVE_FAILED });
      return false;
    }
    store.set({ currentConversationId: id, conversationHistory: messages });
    return true;
  };

  /**
   * Asks one question as the current request. On success the exchange is
   * saved and the input (and, unless only the input is to go, the
   * attachments) cleared; on failure everything stays for a retry.
   */
  const ask = async (message: string, images: string[], clear: "input-and-files" | "input") => {
    const ticket = requests.begin();
    const history = store.get().conversationHistory;
    // A question asked before the keyring answered would go without its key.
    const pending = deps.variablesReady?.() ?? null;
    if (pending) {
      store.set({ isLoading: true, error: null, response: "" });
      await pending;
      if (!ticket.live()) return;
    }
    const choice = chooseProviders(deps.getContext(), images.length > 0);
    if (!choice.ok) {
      store.set({ error: choice.error, isLoading: false });
      return;
    }
    store.set({ isLoading: true, error: null, response: "" });
    const systemPrompt = deps.getContext().systemPrompt || null;
    const outcome = await askForTicket(
      ticket,
      { ...choice.providers, systemPrompt, history: historyOf(history), userMessage: message, imagesBase64: images },
      (answer) => store.set({ response: answer }),
    );
    if (outcome.kind === "dropped") return;
    if (outcome.kind === "failed") {
      store.set({ isLoading: false, error: outcome.error });
      return;
    }
    store.set({ isLoading: false });
    later(FOCUS_DELAY_MS, () => deps.focusInput?.());
    if (outcome.answer === "") return;
    const saved = await saveExchange(message, outcome.answer, history);
    // A question asked meanwhile owns the input now.
    if (!saved || requests.currentId !== ticket.id) return;
    store.set(clear === "input" ? { input: "" } : { input: "", attachedFiles: [] });
  };

  const submit = async (text?: string) => {
    const state = store.get();
    const question = text ?? state.input;
    if (question.trim() === "" && state.attachedFiles.length === 0) return;
    const message = question.trim() || deps.getContext().screenshotConfiguration.autoPrompt;
    if (text !== undefined) store.set({ input: text });
    await ask(message, imagesOf(store.get().attachedFiles), "input-and-files");
  };

  const cancel = () => {
    requests.cancel();
    store.set({ isLoading: false });
  };

  const loadConversation = (conversation: Conversation) => {
    // The running answer belonged to the conversation being left.
    requests.cancel();
    store.set({
      currentConversationId: conversation.id,
      conversationHistory: conversation.messages,
      input: "",
      response: "",
      error: null,
      isLoading: false,
    });
  };

  const startNewConversation = () => {
    requests.cancel();
    store.set({
      currentConversationId: null,
      conversationHistory: [],
      input: "",
      response: "",
      error: null,
      isLoading: false,
      attachedFiles: [],
    });
  };

  const handleScreenshotSubmit = async (base64: string, prompt?: string) => {
    if (store.get().attachedFiles.length >= MAX_FILES) {
      store.set({ error: UPLOAD_LIMIT });
      return;
    }
    try {
      const attachment = screenshotAttachment(base64);
      if (!prompt) {
        attach(attachment);
        return;
      }
      // Sent at once on its own: other attachments are neither sent nor cleared.
      store.set({ input: prompt });
      await ask(prompt, [attachment.base64], "input");
    } catch (error) {
      console.error("Failed to process screenshot:", error);
      store.set({ error: errorTextOr(error, SCREENSHOT_PROCESSING_FAILED) });
    }
  };

  const screenshots = createScreenshotFlow({
    getConfig: () => deps.getContext().screenshotConfiguration,
    setLoading: (loading) => store.set({ isScreenshotLoading: loading }),
    setError: (text) => store.set({ error: text }),
    submitScreenshot: handleScreenshotSubmit,
    skipsPermissionCheck: deps.skipsPermissionCheck,
  });

  const selectConversation = async (id: unknown) => {
    if (typeof id !== "string" || id === "") {
      store.set({ error: INVALID_CONVERSATION_SELECTED });
      return;
    }
    try {
      const conversation = await getConversationById(id);
      if (!conversation) {
        store.set({ error: CONVERSATION_NOT_FOUND });
        return;
      }
      loadConversation(conversation);
    } catch (error) {
      console.error("Failed to load conversation:", error);
      store.set({ error: CONVERSATION_LOAD_FAILED });
    }
  };

  const onConversationSelectionStored = async (value: string | null) => {
    if (value === null) return;
    let id: unknown;
    try {
      id = (JSON.parse(value) as { id?: unknown } | null)?.id;
    } catch (error) {
      console.error("Failed to parse conversation selection:", error);
      return;
    }
    if (typeof id !== "string" || id === "") return;
    // Not found: the panel stays as it is.
    const conversation = await getConversationById(id);
    if (conversation) loadConversation(conversation);
  };

  return {
    store,
    setInput: (input) => store.set({ input }),
    setResponse: (response) => store.set({ response }),
    addFile,
    removeFile: (id) => store.set((s) => ({ attachedFiles: s.attachedFiles.filter((f) => f.id !== id) })),
    clearFiles: () => store.set({ attachedFiles: [] }),
    submit,
    cancel,
    reset() {
      if (store.get().keepEngaged) return;
      cancel();
      store.set({ input: "", response: "", error: null, attachedFiles: [] });
    },
    loadConversation,
    startNewConversation,
    selectConversation,
    handleScreenshotSubmit,
    captureScreenshot: screenshots.captureScreenshot,
    ...fieldOperations(store, submit, addFilesInOrder),
    onListenModeQuery() {
      // While the live transcript captures, the query is that feature's.
      if (isListenCapturing()) return;
      const state = store.get();
      if (state.isLoading) return;
      if (state.input.trim() !== "" || state.attachedFiles.length > 0) void submit();
    },
    onCapturedSelection: screenshots.onCapturedSelection,
    onCaptureClosed: screenshots.onCaptureClosed,
    setMicOpen: (micOpen) => store.set({ micOpen }),
    setEnableVAD: (enableVAD) => store.set({ enableVAD }),
    setMessageHistoryOpen: (messageHistoryOpen) => store.set({ messageHistoryOpen }),
    setIsFilesPopoverOpen: (isFilesPopoverOpen) => store.set({ isFilesPopoverOpen }),
    setIsScreenshotLoading: (isScreenshotLoading) => store.set({ isScreenshotLoading }),
    setKeepEngaged: (keepEngaged) => store.set({ keepEngaged }),
    toggleVoiceInput: () => store.set((s) => ({ enableVAD: !s.enableVAD, micOpen: !s.micOpen })),
    onConversationSelectionStored,
    dispose() {
      requests.cancel();
      screenshots.dispose();
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
    },
  };
}
