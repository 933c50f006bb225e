import type { Message } from "@/store/conversations";
import { cn } from "@/components/ui/cn";
import { messageTime } from "./format";
import { RichText } from "./RichText";

/** Messages as given (callers put the newest first), each with who said it and when. */
export function MessageList({ messages, className }: { messages: readonly Message[]; className?: string }) {
  return (
    <ol className={cn("flex flex-col gap-2", className)} data-testid="message-list">
      {messages.map((message) => (
        <li
          key={message.id}
          data-role={message.role}
          className={cn(
            "rounded-lg border px-3 py-2",
            message.role === "user"
              ? "border-neutral-200 bg-neutral-50/80 dark:border-neutral-700 dark:bg-neutral-800/60"
              : "border-transparent",
          )}
        >
          <div className="mb-1 flex items-center gap-2 text-[11px] text-neutral-500 dark:text-neutral-400">
            <span className="font-semibold text-neutral-700 dark:text-neutral-200">
              {message.role === "user" ? "You" : "AI"}
            </span>
            <time>{messageTime(message.timestamp)}</time>
          </div>
          <RichText content={message.content} />
        </li>
      ))}
    </ol>
  );
}

/** Newest first. */
export function newestFirst(messages: readonly Message[]): Message[] {
  return [...messages].reverse();
}
