import { forwardRef } from "react";
import { ChevronUp, Plus } from "lucide-react";
import type { Message } from "@/store/conversations";
import { conversationCountLine } from "./format";
import { MessageList, newestFirst } from "./MessageList";
import { CLOSE, CURRENT_CONVERSATION, NEW_CHAT } from "./texts";
import { FLOATING_POPOVER_ATTRIBUTE } from "./window-resize";

export interface ConversationPopoverProps {
  messages: readonly Message[];
  onNewChat(): void;
  onClose(): void;
}

/** The current conversation's messages, opened from the button in the field. */
export const ConversationPopover = forwardRef<HTMLDivElement, ConversationPopoverProps>(function ConversationPopover(
  { messages, onNewChat, onClose },
  ref,
) {
  return (
    <div
      ref={ref}
      {...{ [FLOATING_POPOVER_ATTRIBUTE]: "" }}
      data-testid="conversation-popover"
      role="dialog"
      aria-label={CURRENT_CONVERSATION}
      className="overlay-surface absolute inset-x-1.5 top-0 z-30 flex max-h-[500px] flex-col overflow-hidden rounded-xl border border-neutral-200 shadow-lg dark:border-neutral-700"
    >
      <div className="flex items-center gap-2 border-b border-neutral-200 px-3 py-2 dark:border-neutral-700">
        <div className="flex flex-col">
          <h2 className="text-sm font-semibold text-neutral-900 dark:text-neutral-100">{CURRENT_CONVERSATION}</h2>
          <span className="text-[11px] text-neutral-500 dark:text-neutral-400">{conversationCountLine(messages.length)}</span>
        </div>
        <button
          type="button"
          onClick={onNewChat}
          className="ml-auto inline-flex h-7 items-center gap-1 rounded-md border border-neutral-200 px-2 text-xs font-medium text-neutral-800 hover:bg-neutral-100 dark:border-neutral-700 dark:text-neutral-100 dark:hover:bg-neutral-800"
        >
          <Plus className="h-3.5 w-3.5" aria-hidden="true" />
          {NEW_CHAT}
        </button>
        <button
          type="button"
          aria-label={CLOSE}
          title={CLOSE}
          onClick={onClose}
          className="inline-flex h-7 w-7 items-center justify-center rounded-md text-neutral-600 hover:bg-neutral-100 dark:text-neutral-300 dark:hover:bg-neutral-800"
        >
          <ChevronUp className="h-4 w-4" aria-hidden="true" />
        </button>
      </div>
      <div className="scrollbar-slim flex-1 overflow-y-auto px-3 py-2 text-neutral-900 dark:text-neutral-100">
        <MessageList messages={newestFirst(messages)} />
      </div>
    </div>
  );
});
