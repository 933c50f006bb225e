// The overlay's completion controller without React: the question box, the
// streamed answer, attachments, screenshots and the current conversation.
import type { ScreenshotConfig } from "@/engine/settings";
import {
  findConversation,
  getConversationById,
  isConversationNotFound,
  saveConversation,
  updateConversation,
} from "@/store/history";
import { deletionCovers, type ConversationsDeleted } from "@/store/notices";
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
import { createSaveQueue } from "./save-queue";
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
  /** Shows a failure of a feature outside the controller (voice input) in the answer popover. */
  setError(text: string | null): void;
  setEnableVAD(enabled: boolean): void;
  setMessageHistoryOpen(open: boolean): void;
  setIsFilesPopoverOpen(open: boolean): void;
  setIsScreenshotLoading(loading: boolean): void;
  setKeepEngaged(engaged: boolean): void;
  /** The voice shortcut: flips `enableVAD` and `micOpen`. */
  toggleVoiceInput(): void;
  /** A change of the cross-window selection key: loads that conversation when it exists. */
  onConversationSelectionStored(value: string | null): Promise<void>;
  /**
   * Conversations deleted by some window: nothing more is saved into them, and a deleted
   * current conversation gives way to a new one.
   */
  onConversationsDeleted(deleted: ConversationsDeleted): void;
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

  /**
   * The conversation the panel continues. Questions asked in it keep to it even when the
   * panel moves on before their answers are saved.
   */
  interface Session {
    /** Null until its first exchange is stored. */
    id: string | null;
    /** As stored by the last save (or as loaded). */
    messages: Message[];
    /** Answered exchanges waiting for their turn to be saved, oldest first. */
    waiting: Message[][];
    /** Deleted by some window: never saved again. */
    deleted: boolean;
  }
  const sessionOf = (id: string | null, messages: Message[]): Session => ({
    id,
    messages,
    waiting: [],
    deleted: false,
  });
  let session = sessionOf(null, []);
  /** Sessions with exchanges still to save, besides the current one. */
  const unsettled = new Set<Session>();
  const saves = createSaveQueue();

  const enterSession = (next: Session, change: Partial<CompletionState>) => {
    if (session !== next && session.waiting.length > 0 && !session.deleted) unsettled.add(session);
    session = next;
    store.set({ ...change, currentConversationId: next.id, conversationHistory: next.messages });
  };

  /** A question asked in the session sees its stored messages and the exchanges still waiting. */
  const historyIn = (s: Session): Message[] => [...s.messages, ...s.waiting.flat()];

  const startNewConversation = () => {
    requests.cancel();
    enterSession(sessionOf(null, []), {
      input: "",
      response: "",
      error: null,
      isLoading: false,
      attachedFiles: [],
    });
  };

  /**
   * Stores one exchange of `owner` once the saves before it are done, onto the conversation
   * as that last save left it. True when it was saved.
   */
  const saveExchange = async (owner: Session, message: string, answer: string): Promise<boolean> => {
    if (!message || !answer) {
      console.error("Cannot save conversation: missing message content");
      return false;
    }
    const now = Date.now();
    const exchange: Message[] = [
      { id: generateMessageId("user", now), role: "user", content: message, timestamp: now },
      {
        id: generateMessageId("assistant", now + MESSAGE_ID_OFFSET),
        role: "assistant",
        content: answer,
        timestamp: now + MESSAGE_ID_OFFSET,
      },
    ];
    owner.waiting.push(exchange);
    const settle = () => {
      owner.waiting.splice(owner.waiting.indexOf(exchange), 1);
      if (owner.waiting.length === 0) unsettled.delete(owner);
    };
    return saves.run(async () => {
      if (owner.deleted) {
        settle();
        return false;
      }
      let stored: Conversation | null = null;
      let readFailed = false;
      if (owner.id !== null) {
        try {
          stored = await findConversation(owner.id);
        } catch (error) {
          console.error("Failed to get existing conversation:", error);
          readFailed = true;
        }
        if (!stored && !readFailed) {
          // Deleted by another window whose notice has not come yet: it stays deleted.
          settle();
          leaveDeleted(owner);
          return false;
        }
      }
      const earlier = stored?.messages ?? owner.messages;
      const id = owner.id ?? generateConversationId("chat");
      const messages = [...earlier, ...exchange];
      const title =
        earlier.length === 0 ? generateConversationTitle(message) : stored?.title || generateConversationTitle(message);
      const record: Conversation = { id, title, messages, createdAt: stored?.createdAt ?? now, updatedAt: now };
      try {
        // A stored conversation is only updated: deleted meanwhile, it is not created again.
        await (stored ? updateConversation(record) : saveConversation(record));
      } catch (error) {
        if (stored && isConversationNotFound(error)) {
          settle();
          leaveDeleted(owner);
          return false;
        }
        console.error("Failed to save conversation:", error);
        settle();
        if (owner === session) store.set({ error: SAVE_FAILED });
        return false;
      }
      settle();
      owner.id = id;
      owner.messages = messages;
      // The panel may have moved to another conversation meanwhile: it stays there.
      if (owner === session) store.set({ currentConversationId: id, conversationHistory: messages });
      return true;
    });
  };

  /** The session's conversation is gone: nothing more goes into it. */
  const forget = (gone: Session) => {
    gone.deleted = true;
    unsettled.delete(gone);
  };

  /** Found deleted while saving: the panel keeps what it shows, in a new conversation. */
  const leaveDeleted = (gone: Session) => {
    forget(gone);
    if (gone === session) enterSession(sessionOf(null, []), {});
  };

  /**
   * Asks one question as the current request. On success the exchange is
   * saved and the input (and, unless only the input is to go, the
   * attachments) cleared; on failure everything stays for a retry.
   */
  const ask = async (message: string, images: string[], clear: "input-and-files" | "input") => {
    const ticket = requests.begin();
    const owner = session;
    const history = historyIn(owner);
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
    const saved = await saveExchange(owner, message, outcome.answer);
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
    // Back to a conversation whose exchanges are still being saved: they stay its own.
    const known = [session, ...unsettled].find((s) => s.id === conversation.id && !s.deleted);
    if (known) {
      unsettled.delete(known);
      known.messages = conversation.messages;
    }
    enterSession(known ?? sessionOf(conversation.id, conversation.messages), {
      input: "",
      response: "",
      error: null,
      isLoading: false,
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
    setError: (error) => store.set({ error }),
    setEnableVAD: (enableVAD) => store.set({ enableVAD }),
    setMessageHistoryOpen: (messageHistoryOpen) => store.set({ messageHistoryOpen }),
    setIsFilesPopoverOpen: (isFilesPopoverOpen) => store.set({ isFilesPopoverOpen }),
    setIsScreenshotLoading: (isScreenshotLoading) => store.set({ isScreenshotLoading }),
    setKeepEngaged: (keepEngaged) => store.set({ keepEngaged }),
    toggleVoiceInput: () => store.set((s) => ({ enableVAD: !s.enableVAD, micOpen: !s.micOpen })),
    onConversationSelectionStored,
    onConversationsDeleted(deleted) {
      for (const s of [...unsettled]) if (deleted.all || deletionCovers(deleted, s.id)) forget(s);
      // A first exchange still being stored has no id yet; "all" covers it too.
      const current = deleted.all && (session.id !== null || session.waiting.length > 0);
      if (!current && !deletionCovers(deleted, session.id)) return;
      forget(session);
      startNewConversation();
    },
    dispose() {
      requests.cancel();
      screenshots.dispose();
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
    },
  };
}
