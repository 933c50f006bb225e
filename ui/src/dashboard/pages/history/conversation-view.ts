// The conversation view without React: messages with a day heading wherever the day changes.
import type { Message } from "@/store/conversations";
import { dayHeading, dayKey } from "./history-list";

export type ViewItem = { kind: "day"; key: string; heading: string } | { kind: "message"; key: string; message: Message };

export function viewItems(messages: readonly Message[]): ViewItem[] {
  const items: ViewItem[] = [];
  let day: string | null = null;
  for (const message of messages) {
    const key = dayKey(message.timestamp);
    if (key !== day) {
      day = key;
      items.push({ kind: "day", key: `day:${key}:${message.id}`, heading: dayHeading(message.timestamp) });
    }
    items.push({ kind: "message", key: message.id, message });
  }
  return items;
}

/** The description under the title; nothing while the conversation is not (yet) there. */
export function messagesLine(count: number | null): string {
  return count === null ? "" : `${count} messages in this conversation`;
}
