// The dashboard conversation view's chat-completion controller as a hook.
import {
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type ChangeEvent,
  type ClipboardEvent,
  type Dispatch,
  type KeyboardEvent,
  type RefObject,
  type SetStateAction,
} from "react";
import { useApp } from "@/app";
import { isLinuxPlatform } from "@/app/platform";
import type { ProviderRecord } from "@/engine/providers";
import { getResponseSettings, type SelectedAudioDevices, type SelectedProvider } from "@/engine/settings";
import type { Conversation } from "@/store/conversations";
import { CONVERSATION_DELETED_NOTICE, deletionOf } from "@/store/notices";
import {
  createChatCompletionController,
  type ChatCompletionController,
  type ChatCompletionOperations,
  type ChatCompletionState,
} from "./chat-completion-controller";
import type { CompletionContext } from "./completion-controller";
import { useBusEvent } from "./useBusEvent";

export interface UseChatCompletionProps {
  conversationId: string;
  conversation: Conversation | null;
  setConversation: Dispatch<SetStateAction<Conversation | null>>;
}

type InputElement = HTMLInputElement | HTMLTextAreaElement;

export interface ChatCompletion
  extends ChatCompletionState,
    Omit<
      ChatCompletionOperations,
      | "handleFileSelect"
      | "handleKeyPress"
      | "handlePaste"
      | "dispose"
      | "onCapturedSelection"
      | "onCaptureClosed"
      | "onConversationsDeleted"
    > {
  inputRef: RefObject<InputElement>;
  /** The anchor after the last message; the view scrolls to it. */
  messagesEndRef: RefObject<HTMLDivElement>;
  handleFileSelect(event: ChangeEvent<HTMLInputElement>): void;
  handleKeyPress(event: KeyboardEvent<InputElement>): void;
  handlePaste(event: ClipboardEvent<InputElement>): void;
  /** For the view's voice input. */
  selectedSttProvider: SelectedProvider;
  allSttProviders: ProviderRecord[];
  selectedAudioDevices: SelectedAudioDevices;
}

export function useChatCompletion({ conversationId, conversation, setConversation }: UseChatCompletionProps): ChatCompletion {
  const app = useApp();
  const context: CompletionContext = {
    systemPrompt: app.systemPrompt,
    selectedAIProvider: app.selectedAIProvider,
    allAiProviders: app.allAiProviders,
    screenshotConfiguration: app.screenshotConfiguration,
  };
  const latest = useRef({ context, conversationId, conversation, setConversation });
  latest.current = { context, conversationId, conversation, setConversation };

  const inputRef = useRef<InputElement>(null);
  const messagesEndRef = useRef<HTMLDivElement>(null);
  const [controller] = useState<ChatCompletionController>(() =>
    createChatCompletionController({
      getContext: () => latest.current.context,
      getConversationId: () => latest.current.conversationId,
      getConversation: () => latest.current.conversation,
      setConversation: (update) => latest.current.setConversation((c) => update(c)),
      focusInput: () => inputRef.current?.focus(),
      scrollToEnd: () => {
        if (getResponseSettings().autoScroll) messagesEndRef.current?.scrollIntoView?.({ behavior: "smooth" });
      },
      skipsPermissionCheck: isLinuxPlatform,
    }),
  );
  const state = useSyncExternalStore(controller.store.subscribe, controller.store.get);

  useEffect(() => () => controller.dispose(), [controller]);
  // An answer belongs to the conversation it was asked in.
  useEffect(() => () => controller.cancel(), [controller, conversationId]);

  useBusEvent("captured-selection", (payload) => void controller.onCapturedSelection(payload));
  useBusEvent("capture-closed", () => controller.onCaptureClosed());
  // Deletions made in any window, this one included.
  useBusEvent(CONVERSATION_DELETED_NOTICE, (payload) => {
    const deleted = deletionOf(payload);
    if (deleted) controller.onConversationsDeleted(deleted);
  });

  return {
    ...state,
    inputRef,
    messagesEndRef,
    setInput: controller.setInput,
    addFile: controller.addFile,
    removeFile: controller.removeFile,
    clearFiles: controller.clearFiles,
    submit: controller.submit,
    cancel: controller.cancel,
    handleScreenshotSubmit: controller.handleScreenshotSubmit,
    captureScreenshot: controller.captureScreenshot,
    handleFileSelect(event) {
      const target = event.target;
      const files = target.files ? Array.from(target.files) : [];
      target.value = "";
      void controller.handleFileSelect(files);
    },
    handleKeyPress: (event) => controller.handleKeyPress(event),
    handlePaste: (event) => void controller.handlePaste(event),
    onRemoveAllFiles: controller.onRemoveAllFiles,
    setMicOpen: controller.setMicOpen,
    setIsRecording: controller.setIsRecording,
    setIsFilesPopoverOpen: controller.setIsFilesPopoverOpen,
    setIsScreenshotLoading: controller.setIsScreenshotLoading,
    selectedSttProvider: app.selectedSttProvider,
    allSttProviders: app.allSttProviders,
    selectedAudioDevices: app.selectedAudioDevices,
  };
}
