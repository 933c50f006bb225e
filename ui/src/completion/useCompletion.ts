// The overlay's completion controller as a hook: the plain controller, fed
// from the application context and wired to the core's events, the in-window
// notices, the cross-window selection key and the keyboard.
import {
  useCallback,
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type ChangeEvent,
  type ClipboardEvent,
  type KeyboardEvent,
  type RefObject,
} from "react";
import { useApp } from "@/app";
import { isLinuxPlatform } from "@/app/platform";
import type { TextSource } from "@/components/markdown/frame-text";
import { getResponseSettings, onStorageChange } from "@/engine/settings";
import { deletionOf, type ConversationNoticeDetail } from "@/store/notices";
import {
  createCompletionController,
  FOCUS_DELAY_MS,
  isPopoverOpen as popoverOpen,
  type CompletionContext,
  type CompletionController,
  type CompletionOperations,
  type CompletionState,
} from "./completion-controller";
import {
  CONVERSATION_DELETED_NOTICE,
  CONVERSATION_SELECTED_KEY,
  CONVERSATION_SELECTED_NOTICE,
  NEW_CONVERSATION_NOTICE,
} from "./notices";
import { useBusEvent } from "./useBusEvent";

export const ANSWER_SCROLL_STEP_PX = 100;

export interface UseCompletionOptions {
  /**
   * Asked with true whenever the answer popover, the microphone, the message
   * history or the attachments popover needs room, and with false otherwise.
   */
  resizeWindow?: (expand: boolean) => void;
  /**
   * The caller draws the answer from `answer` and calls `followAnswer` after
   * each draw: new text of a streaming answer alone then does not re-render
   * the caller, whose `response` is the text as of its last render.
   */
  answerApart?: boolean;
}

type InputElement = HTMLInputElement | HTMLTextAreaElement;

export interface Completion
  extends CompletionState,
    Omit<
      CompletionOperations,
      | "handleFileSelect"
      | "handleKeyPress"
      | "handlePaste"
      | "dispose"
      | "onCapturedSelection"
      | "onCaptureClosed"
      | "onConversationSelectionStored"
      | "onConversationsDeleted"
      | "onListenModeQuery"
    > {
  /** The answer popover is open. */
  isPopoverOpen: boolean;
  /** The question box: focused after an answer and by the shortcut handling. */
  inputRef: RefObject<InputElement>;
  /** The popover's scrolling body: arrow keys and new text scroll it. */
  responseAreaRef: RefObject<HTMLDivElement>;
  /** `response` as it changes, for the one view that draws it. */
  answer: TextSource;
  /** Brings the end of the answer into view when auto-scroll asks for it; for after a draw. */
  followAnswer(): void;
  /** The file picker's change: attaches the chosen images within the limit. */
  handleFileSelect(event: ChangeEvent<HTMLInputElement>): void;
  /** Enter without Shift asks the question; Shift+Enter is left to the field. */
  handleKeyPress(event: KeyboardEvent<InputElement>): void;
  /** Takes over a paste that carries images. */
  handlePaste(event: ClipboardEvent<InputElement>): void;
  /** Flips conversation mode and focuses the question box. */
  toggleKeepEngaged(): void;
}

export function useCompletion(options: UseCompletionOptions = {}): Completion {
  const app = useApp();
  const context: CompletionContext = {
    systemPrompt: app.systemPrompt,
    selectedAIProvider: app.selectedAIProvider,
    allAiProviders: app.allAiProviders,
    screenshotConfiguration: app.screenshotConfiguration,
  };
  const contextRef = useRef(context);
  contextRef.current = context;
  const whenSecretsRef = useRef(app.whenSecretsReady);
  whenSecretsRef.current = app.whenSecretsReady;

  const inputRef = useRef<InputElement>(null);
  const responseAreaRef = useRef<HTMLDivElement>(null);
  const [controller] = useState<CompletionController>(() =>
    createCompletionController({
      getContext: () => contextRef.current,
      focusInput: () => inputRef.current?.focus(),
      skipsPermissionCheck: isLinuxPlatform,
      variablesReady: () => whenSecretsRef.current(),
    }),
  );
  const answerApart = options.answerApart ?? false;
  const viewState = useRef<CompletionState | null>(null);
  const getViewState = () => {
    const state = controller.store.get();
    const last = viewState.current;
    if (answerApart && last && onlyAnswerTextChanged(last, state)) return last;
    viewState.current = state;
    return state;
  };
  const state = useSyncExternalStore(controller.store.subscribe, getViewState);
  const open = popoverOpen(state);
  const [answer] = useState<TextSource>(() => answerSource(controller));

  useEffect(() => () => controller.dispose(), [controller]);

  useBusEvent("listen-mode-query", () => controller.onListenModeQuery());
  useBusEvent("captured-selection", (payload) => void controller.onCapturedSelection(payload));
  useBusEvent("capture-closed", () => controller.onCaptureClosed());
  // Deletions made in any window, this one included.
  useBusEvent(CONVERSATION_DELETED_NOTICE, (payload) => {
    const deleted = deletionOf(payload);
    if (deleted) controller.onConversationsDeleted(deleted);
  });

  useEffect(() => {
    const onSelected = (event: Event) => {
      void controller.selectConversation((event as CustomEvent<ConversationNoticeDetail | undefined>).detail?.id);
    };
    const onNew = () => controller.startNewConversation();
    const onDeleted = (event: Event) => {
      const id = (event as CustomEvent<ConversationNoticeDetail | undefined>).detail?.id;
      if (typeof id === "string") controller.onConversationsDeleted({ ids: [id], all: false });
    };
    window.addEventListener(CONVERSATION_SELECTED_NOTICE, onSelected);
    window.addEventListener(NEW_CONVERSATION_NOTICE, onNew);
    window.addEventListener(CONVERSATION_DELETED_NOTICE, onDeleted);
    const stopStorage = onStorageChange([CONVERSATION_SELECTED_KEY], (key, value) => {
      if (key === CONVERSATION_SELECTED_KEY) void controller.onConversationSelectionStored(value);
    });
    return () => {
      window.removeEventListener(CONVERSATION_SELECTED_NOTICE, onSelected);
      window.removeEventListener(NEW_CONVERSATION_NOTICE, onNew);
      window.removeEventListener(CONVERSATION_DELETED_NOTICE, onDeleted);
      stopStorage();
    };
  }, [controller]);

  const focusLater = () => {
    setTimeout(() => inputRef.current?.focus(), FOCUS_DELAY_MS);
  };
  const toggleKeepEngaged = () => {
    controller.setKeepEngaged(!controller.store.get().keepEngaged);
    focusLater();
  };
  const toggleRef = useRef(toggleKeepEngaged);
  toggleRef.current = toggleKeepEngaged;

  // Only while the answer area is open: scrolling it and conversation mode.
  useEffect(() => {
    if (!open) return;
    const onKeyDown = (event: globalThis.KeyboardEvent) => {
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        event.stopPropagation();
        const top = event.key === "ArrowDown" ? ANSWER_SCROLL_STEP_PX : -ANSWER_SCROLL_STEP_PX;
        responseAreaRef.current?.scrollBy?.({ top, behavior: "smooth" });
      } else if ((event.metaKey || event.ctrlKey) && event.key.toLowerCase() === "k") {
        event.preventDefault();
        toggleRef.current();
      }
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, [open]);

  const followAnswer = useCallback(() => {
    const { response, keepEngaged, isLoading } = controller.store.get();
    if (response === "" || keepEngaged || !getResponseSettings().autoScroll) return;
    const area = responseAreaRef.current;
    // A jump while the answer streams: a smooth scroll restarted every frame never settles and costs frames.
    area?.scrollTo?.({ top: area.scrollHeight, behavior: isLoading ? "instant" : "smooth" });
  }, [controller]);

  useEffect(() => {
    if (!answerApart) followAnswer();
  }, [answerApart, state.response, state.keepEngaged, followAnswer]);

  const expand = open || state.micOpen || state.messageHistoryOpen || state.isFilesPopoverOpen;
  const resizeRef = useRef(options.resizeWindow);
  resizeRef.current = options.resizeWindow;
  // Only on changes: at start the root view sets the panel's first height.
  const lastExpand = useRef(expand);
  useEffect(() => {
    if (lastExpand.current === expand) return;
    lastExpand.current = expand;
    resizeRef.current?.(expand);
  }, [expand]);

  return {
    ...state,
    isPopoverOpen: open,
    inputRef,
    responseAreaRef,
    answer,
    followAnswer,
    setInput: controller.setInput,
    setResponse: controller.setResponse,
    addFile: controller.addFile,
    removeFile: controller.removeFile,
    clearFiles: controller.clearFiles,
    submit: controller.submit,
    cancel: controller.cancel,
    reset: controller.reset,
    loadConversation: controller.loadConversation,
    startNewConversation: controller.startNewConversation,
    selectConversation: controller.selectConversation,
    handleScreenshotSubmit: controller.handleScreenshotSubmit,
    captureScreenshot: controller.captureScreenshot,
    handleFileSelect(event) {
      const target = event.target;
      const files = target.files ? Array.from(target.files) : [];
      // The same file can be picked again next time.
      target.value = "";
      void controller.handleFileSelect(files);
    },
    handleKeyPress: (event) => controller.handleKeyPress(event),
    handlePaste: (event) => void controller.handlePaste(event),
    onRemoveAllFiles: controller.onRemoveAllFiles,
    setMicOpen: controller.setMicOpen,
    setError: controller.setError,
    setEnableVAD: controller.setEnableVAD,
    setMessageHistoryOpen: controller.setMessageHistoryOpen,
    setIsFilesPopoverOpen: controller.setIsFilesPopoverOpen,
    setIsScreenshotLoading: controller.setIsScreenshotLoading,
    setKeepEngaged: controller.setKeepEngaged,
    toggleVoiceInput: controller.toggleVoiceInput,
    toggleKeepEngaged,
  };
}

/** Nothing changed but the text of an answer that was and stays non-empty. */
function onlyAnswerTextChanged(last: CompletionState, next: CompletionState): boolean {
  if (last === next) return true;
  for (const key of Object.keys(next) as (keyof CompletionState)[]) {
    if (key !== "response" && !Object.is(last[key], next[key])) return false;
  }
  return last.response !== "" && next.response !== "";
}

function answerSource(controller: CompletionController): TextSource {
  const get = () => controller.store.get().response;
  return {
    get,
    subscribe(listener) {
      let last = get();
      return controller.store.subscribe(() => {
        const next = get();
        if (next === last) return;
        last = next;
        listener();
      });
    },
  };
}
