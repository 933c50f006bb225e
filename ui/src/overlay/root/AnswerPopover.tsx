import { forwardRef } from "react";
import { X } from "lucide-react";
import { CopyButton } from "@/dashboard/components";
import { useFrameText, type TextSource } from "@/components/markdown/frame-text";
import { Spinner } from "@/components/ui/spinner";
import type { Completion } from "@/completion";
import { commandKeyName } from "./format";
import { MessageList, newestFirst } from "./MessageList";
import { RichText } from "./RichText";
import { Switch } from "./Switch";
import {
  ANSWER_TITLE,
  CANCEL_LOADING,
  CLEAR_CONVERSATION,
  CLOSE_AND_START_NEW,
  CONVERSATION_MODE_TITLE,
  GENERATING,
  SCROLL_HINT,
} from "./texts";
import { FLOATING_POPOVER_ATTRIBUTE } from "./window-resize";

export type AnswerPopoverProps = Pick<
  Completion,
  | "response"
  | "answer"
  | "followAnswer"
  | "error"
  | "isLoading"
  | "keepEngaged"
  | "conversationHistory"
  | "responseAreaRef"
  | "cancel"
  | "reset"
  | "setKeepEngaged"
  | "startNewConversation"
  | "toggleKeepEngaged"
> & { mac: boolean };

/** What the close button does now, and its tooltip. */
export function closeAction(p: Pick<AnswerPopoverProps, "isLoading" | "keepEngaged" | "cancel" | "reset" | "setKeepEngaged" | "startNewConversation">) {
  if (p.isLoading) return { label: CANCEL_LOADING, run: p.cancel };
  if (p.keepEngaged) {
    return {
      label: CLOSE_AND_START_NEW,
      run: () => {
        p.setKeepEngaged(false);
        p.startNewConversation();
      },
    };
  }
  return { label: CLEAR_CONVERSATION, run: p.reset };
}

/**
 * Earlier messages in conversation mode, newest first. Once the answer is
 * complete the newest message is that answer, already shown above.
 */
export function earlierMessages(p: Pick<AnswerPopoverProps, "keepEngaged" | "conversationHistory" | "isLoading">) {
  if (!p.keepEngaged || p.conversationHistory.length <= 1) return [];
  const messages = newestFirst(p.conversationHistory);
  return p.isLoading ? messages : messages.slice(1);
}

/** Copies the answer as drawn: while it streams, the text of the last frame. */
function CopyAnswerButton({ answer, streaming }: { answer: TextSource; streaming: boolean }) {
  const text = useFrameText(answer, streaming);
  return (
    <CopyButton
      text={text}
      className="h-7 w-7 text-neutral-600 dark:text-neutral-300 dark:hover:bg-neutral-800"
      data-testid="copy-answer"
    />
  );
}

/**
 * The answer under the bar, with conversation mode, copy and close. The
 * streaming text comes from `answer`: only the body and the copy button
 * follow it, not the rest of the popover.
 */
export const AnswerPopover = forwardRef<HTMLDivElement, AnswerPopoverProps>(function AnswerPopover(props, ref) {
  const { response, answer, error, isLoading, keepEngaged, responseAreaRef, mac } = props;
  const close = closeAction(props);
  const earlier = earlierMessages(props);
  return (
    <div
      ref={ref}
      {...{ [FLOATING_POPOVER_ATTRIBUTE]: "" }}
      data-testid="answer-popover"
      role="dialog"
      aria-label={keepEngaged ? CONVERSATION_MODE_TITLE : ANSWER_TITLE}
      className="overlay-surface on-window mx-1.5 flex max-h-[500px] flex-col overflow-hidden rounded-xl border border-neutral-200 shadow-lg dark:border-neutral-700"
    >
      <div className="flex items-center gap-2 border-b border-neutral-200 px-3 py-2 dark:border-neutral-700">
        <h2 className="shrink-0 whitespace-nowrap text-sm font-semibold text-neutral-900 dark:text-neutral-100">
          {keepEngaged ? CONVERSATION_MODE_TITLE : ANSWER_TITLE}
        </h2>
        <span className="min-w-0 truncate text-[11px] text-neutral-500 dark:text-neutral-400">{SCROLL_HINT}</span>
        <div className="ml-auto flex shrink-0 items-center gap-1.5">
          <span
            className="whitespace-nowrap text-[11px] text-neutral-600 dark:text-neutral-300"
            data-testid="mode-toggle-label"
          >
            {"Toggle "}
            {keepEngaged ? "AI response" : "conversation mode"}{" "}
            <kbd className="rounded border border-neutral-300 px-1 font-sans text-[10px] dark:border-neutral-600">
              {commandKeyName(mac)} + K
            </kbd>
          </span>
          <Switch checked={keepEngaged} onCheckedChange={() => props.toggleKeepEngaged()} label="Conversation mode" />
          <CopyAnswerButton answer={answer} streaming={isLoading} />
          <button
            type="button"
            aria-label={close.label}
            title={close.label}
            data-testid="close-answer"
            onClick={() => close.run()}
            className="inline-flex h-7 w-7 items-center justify-center rounded-md text-neutral-600 hover:bg-neutral-100 dark:text-neutral-300 dark:hover:bg-neutral-800"
          >
            <X className="h-4 w-4" aria-hidden="true" />
          </button>
        </div>
      </div>
      <div
        ref={responseAreaRef}
        data-testid="answer-body"
        className="scrollbar-slim flex-1 overflow-y-auto px-3 py-2 text-neutral-900 dark:text-neutral-100"
      >
        {error !== null ? (
          <div
            role="alert"
            className="mb-2 rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700 dark:border-red-900 dark:bg-red-950/60 dark:text-red-300"
          >
            <strong>Error:</strong> {error}
          </div>
        ) : null}
        {isLoading ? (
          <div className="mb-2 flex items-center gap-2 text-sm text-neutral-500 dark:text-neutral-400">
            <Spinner label={GENERATING} />
            <span>{GENERATING}</span>
          </div>
        ) : null}
        {response !== "" ? <RichText content={answer} streaming={isLoading} onDraw={props.followAnswer} /> : null}
        {earlier.length > 0 ? (
          <MessageList messages={earlier} className="mt-3 border-t border-neutral-200 pt-3 dark:border-neutral-700" />
        ) : null}
      </div>
    </div>
  );
});
