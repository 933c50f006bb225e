// The completion controllers: the overlay's question box and the dashboard
// conversation view's continuation, as hooks over plain controllers.
export { useCompletion, ANSWER_SCROLL_STEP_PX, type Completion, type UseCompletionOptions } from "./useCompletion";
export { useChatCompletion, type ChatCompletion, type UseChatCompletionProps } from "./useChatCompletion";
export {
  createCompletionController,
  initialCompletionState,
  isPopoverOpen,
  FOCUS_DELAY_MS,
  type CompletionContext,
  type CompletionController,
  type CompletionDeps,
  type CompletionOperations,
  type CompletionState,
} from "./completion-controller";
export {
  createChatCompletionController,
  initialChatCompletionState,
  type ChatCompletionController,
  type ChatCompletionDeps,
  type ChatCompletionOperations,
  type ChatCompletionState,
} from "./chat-completion-controller";
export type { AttachedFile } from "./attachments";
export { isListenCapturing, setListenCapturing, subscribeListenCapturing } from "./listen-capture-flag";
export {
  announceConversationSelected,
  announceNewConversation,
  CONVERSATION_DELETED_NOTICE,
  CONVERSATION_SELECTED_KEY,
  CONVERSATION_SELECTED_NOTICE,
  NEW_CONVERSATION_NOTICE,
} from "./notices";
export * from "./texts";
