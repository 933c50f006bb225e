// The dashboard conversation view's chat-completion controller without React:
// continues the viewed conversation, showing the question at once and the
// answer as it streams. The conversation itself belongs to the view.
import {
  findConversation,
  getConversationById,
  isConversationNotFound,
  saveConversation,
  updateConversation,
} from "@/store/history";
import { deletionCovers, type ConversationsDeleted } from "@/store/notices";
import {
  generateConversationTitle,
  generateMessageId,
  MESSAGE_ID_OFFSET,
  type Conversation,
  type Message,
} from "@/store/conversations";
import { askForTicket, chooseProviders, historyOf } from "./ask";
import {
  attachmentOperations,
  imagesOf,
  screenshotAttachment,
  type AttachedFile,
} from "./attachments";
import { FOCUS_DELAY_MS, type CompletionContext } from "./completion-controller";
import { fieldOperations, type KeyPress, type PasteLike } from "./field";
import { createRequestTracker } from "./requests";
import { createSaveQueue } from "./save-queue";
import { createScreenshotFlow } from "./screenshot-flow";
import { createStateStore, type StateStore } from "./state-store";
import { MAX_FILES, SAVE_FAILED, UPLOAD_LIMIT } from "./texts";

/** The pause before a screenshot asked about in "auto" mode is submitted. */
export const SCREENSHOT_SUBMIT_DELAY_MS = 100;
export const SCROLL_DELAY_MS = 100;

export interface ChatCompletionState {
  input: string;
  isLoading: boolean;
  error: string | null;
  attachedFiles: AttachedFile[];
  micOpen: boolean;
  isRecording: boolean;
  isFilesPopoverOpen: boolean;
  isScreenshotLoading: boolean;
}

export type ConversationUpdate = (conversation: Conversation | null) => Conversation | null;

export interface ChatCompletionDeps {
  getContext(): CompletionContext;
  /** The viewed conversation's id (the route's). */
  getConversationId(): string;
  /** The conversation as the view shows it now. */
  getConversation(): Conversation | null;
  setConversation(update: ConversationUpdate): void;
  focusInput?(): void;
  /** Scrolls the view to its last message (when the settings ask for it). */
  scrollToEnd?(): void;
  skipsPermissionCheck(): boolean;
}

export interface ChatCompletionOperations {
  setInput(input: string): void;
  addFile(file: File): Promise<boolean>;
  removeFile(id: string): void;
  clearFiles(): void;
  submit(text?: string): Promise<void>;
  cancel(): void;
  handleScreenshotSubmit(base64: string, prompt?: string): Promise<void>;
  captureScreenshot(): Promise<void>;
  handleFileSelect(files: Iterable<File> | ArrayLike<File> | null | undefined): Promise<void>;
  handleKeyPress(event: KeyPress): void;
  handlePaste(event: PasteLike): Promise<void>;
  onRemoveAllFiles(): void;
  onCapturedSelection(base64: unknown): Promise<void>;
  onCaptureClosed(): void;
  setMicOpen(open: boolean): void;
  setIsRecording(recording: boolean): void;
  setIsFilesPopoverOpen(open: boolean): void;
  setIsScreenshotLoading(loading: boolean): void;
  /**
   * Conversations deleted by some window: exchanges asked in them before are not saved, and
   * a deleted viewed conversation is left for a new one.
   */
  onConversationsDeleted(deleted: ConversationsDeleted): void;
  dispose(): void;
}

export interface ChatCompletionController extends ChatCompletionOperations {
  store: StateStore<ChatCompletionState>;
}

export function initialChatCompletionState(): ChatCompletionState {
  return {
    input: "",
    isLoading: false,
    error: null,
    attachedFiles: [],
    micOpen: false,
    isRecording: false,
    isFilesPopoverOpen: false,
    isScreenshotLoading: false,
  };
}

export function createChatCompletionController(deps: ChatCompletionDeps): ChatCompletionController {
  const store = createStateStore(initialChatCompletionState());
  const requests = createRequestTracker();
  const timers = new Set<ReturnType<typeof setTimeout>>();
  // Messages shown for an exchange that is not part of the conversation: still
  // streaming, failed, cancelled, replaced or not saved. They are left out of the
  // history and of what is saved, so such an answer is never sent back to the
  // provider or stored later. An answered exchange waiting for its save is part of it.
  const excluded = new Set<string>();
  const saves = createSaveQueue();
  // Deletions heard, numbered: an exchange asked before a deletion of its conversation is not saved.
  let deletionCount = 0;
  let allDeletedAt = 0;
  const deletedAt = new Map<string, number>();
  const deletedSince = (id: string, asked: number) => allDeletedAt > asked || (deletedAt.get(id) ?? 0) > asked;
  // Conversations this controller stored: one of them missing later was deleted, not new.
  const storedHere = new Set<string>();

  const later = (ms: number, action: () => void) => {
    const timer = setTimeout(() => {
      timers.delete(timer);
      action();
    }, ms);
    timers.add(timer);
  };
  const pause = (ms: number) => new Promise<void>((resolve) => later(ms, resolve));

  const { attach, addFile, addFilesInOrder } = attachmentOperations(store);

  /** Puts the question and its attachments back so the user can retry. */
  const restore = (question: string, files: AttachedFile[]) => {
    store.set((s) => ({
      input: s.input.trim() === "" ? question : s.input,
      attachedFiles: [...files, ...s.attachedFiles].slice(0, MAX_FILES),
    }));
  };

  const show = (id: string, now: number, messages: Message[]) => {
    deps.setConversation((c) => ({
      ...(c ?? { id, title: "", createdAt: now, updatedAt: now }),
      messages,
    }));
  };

  const submit = async (text?: string) => {
    const state = store.get();
    const question = text ?? state.input;
    if (question.trim() === "" && state.attachedFiles.length === 0) return;
    const message = question.trim() || deps.getContext().screenshotConfiguration.autoPrompt;
    if (text !== undefined) store.set({ input: text });

    const ticket = requests.begin();
    const asked = deletionCount;
    const files = store.get().attachedFiles;
    const images = imagesOf(files);
    const conversationId = deps.getConversationId();
    const viewed = deps.getConversation();
    const base = (viewed?.messages ?? []).filter((m) => !excluded.has(m.id));
    const choice = chooseProviders(deps.getContext(), images.length > 0);
    if (!choice.ok) {
      store.set({ error: choice.error, isLoading: false });
      return;
    }

    const now = Date.now();
    const user: Message = { id: generateMessageId("user", now), role: "user", content: message, timestamp: now };
    const assistant = (content: string): Message => ({
      id: generateMessageId("assistant", now + MESSAGE_ID_OFFSET),
      role: "assistant",
      content,
      timestamp: now + MESSAGE_ID_OFFSET,
    });
    const exchangeIds = [user.id, assistant("").id];
    for (const id of exchangeIds) excluded.add(id);
    show(conversationId, now, [...base, user]);
    store.set({ input: "", attachedFiles: [], isLoading: true, error: null });
    later(SCROLL_DELAY_MS, () => deps.scrollToEnd?.());

    const outcome = await askForTicket(
      ticket,
      {
        ...choice.providers,
        systemPrompt: deps.getContext().systemPrompt || null,
        history: historyOf(base),
        userMessage: message,
        imagesBase64: images,
      },
      (answer) => {
        show(conversationId, now, [...base, user, assistant(answer)]);
        deps.scrollToEnd?.();
      },
    );
    if (outcome.kind === "dropped") return;
    if (outcome.kind === "failed") {
      store.set({ isLoading: false, error: outcome.error });
      // A partial answer stays on screen above the error; a bare question goes back to the box.
      if (outcome.answer === "") show(conversationId, now, base);
      restore(question, files);
      return;
    }

    store.set({ isLoading: false });
    later(FOCUS_DELAY_MS, () => deps.focusInput?.());
    if (outcome.answer === "") return;

    // Answered: a question asked from now on continues after it, even before it is saved.
    for (const id of exchangeIds) excluded.delete(id);
    const exchange = [user, assistant(outcome.answer)];
    const saved = await saves.run(async (): Promise<"saved" | "dropped" | "failed"> => {
      if (deletedSince(conversationId, asked)) return "dropped";
      let stored: Conversation | null = null;
      try {
        stored = await findConversation(conversationId);
      } catch (error) {
        console.error("Failed to get existing conversation:", error);
      }
      if (!stored && storedHere.has(conversationId)) return "dropped";
      // What the previous save left stored is the conversation now.
      const earlier = stored?.messages ?? base.filter((m) => !excluded.has(m.id));
      try {
        const record: Conversation = {
          id: conversationId,
          title: stored?.title || viewed?.title || generateConversationTitle(message),
          messages: [...earlier, ...exchange],
          createdAt: stored?.createdAt ?? viewed?.createdAt ?? now,
          updatedAt: now,
        };
        // A stored conversation is only updated: deleted meanwhile, it is not created again.
        await (stored ? updateConversation(record) : saveConversation(record));
      } catch (error) {
        if (stored && isConversationNotFound(error)) return "dropped";
        console.error("Failed to save conversation:", error);
        return "failed";
      }
      storedHere.add(conversationId);
      return "saved";
    });
    if (saved !== "saved") {
      for (const id of exchangeIds) excluded.add(id);
      if (saved === "failed") {
        store.set({ error: SAVE_FAILED });
        restore(question, files);
      }
      return;
    }
    const readBack = await getConversationById(conversationId);
    // A question asked meanwhile is on screen now, or another conversation is; its own save shows the stored state.
    if (readBack && requests.currentId === ticket.id && deps.getConversationId() === conversationId) {
      deps.setConversation(() => readBack);
    }
  };

  const handleScreenshotSubmit = async (base64: string, prompt?: string) => {
    if (store.get().attachedFiles.length >= MAX_FILES) {
      store.set({ error: UPLOAD_LIMIT });
      return;
    }
    try {
      attach(screenshotAttachment(base64));
      if (!prompt) return;
      store.set({ input: prompt });
      await pause(SCREENSHOT_SUBMIT_DELAY_MS);
      await submit(prompt);
    } catch (error) {
      console.error("Failed to process screenshot:", error);
    }
  };

  const screenshots = createScreenshotFlow({
    getConfig: () => deps.getContext().screenshotConfiguration,
    setLoading: (loading) => store.set({ isScreenshotLoading: loading }),
    setError: (text) => store.set({ error: text }),
    submitScreenshot: handleScreenshotSubmit,
    skipsPermissionCheck: deps.skipsPermissionCheck,
  });

  return {
    store,
    setInput: (input) => store.set({ input }),
    addFile,
    removeFile: (id) => store.set((s) => ({ attachedFiles: s.attachedFiles.filter((f) => f.id !== id) })),
    clearFiles: () => store.set({ attachedFiles: [] }),
    submit,
    cancel() {
      requests.cancel();
      store.set({ isLoading: false });
    },
    handleScreenshotSubmit,
    captureScreenshot: screenshots.captureScreenshot,
    ...fieldOperations(store, submit, addFilesInOrder),
    onCapturedSelection: screenshots.onCapturedSelection,
    onCaptureClosed: screenshots.onCaptureClosed,
    setMicOpen: (micOpen) => store.set({ micOpen }),
    setIsRecording: (isRecording) => store.set({ isRecording }),
    setIsFilesPopoverOpen: (isFilesPopoverOpen) => store.set({ isFilesPopoverOpen }),
    setIsScreenshotLoading: (isScreenshotLoading) => store.set({ isScreenshotLoading }),
    onConversationsDeleted(deleted) {
      deletionCount += 1;
      if (deleted.all) allDeletedAt = deletionCount;
      for (const id of deleted.ids) {
        deletedAt.set(id, deletionCount);
        storedHere.delete(id);
      }
      if (deleted.all) storedHere.clear();
      if (!deletionCovers(deleted, deps.getConversationId())) return;
      // The view starts over: nothing of the deleted conversation is shown, sent or saved again.
      requests.cancel();
      store.set({ isLoading: false });
      deps.setConversation(() => null);
    },
    dispose() {
      requests.cancel();
      screenshots.dispose();
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
    },
  };
}
