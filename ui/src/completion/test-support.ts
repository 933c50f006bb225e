// Helpers for the controller tests. Only tests import this.
import { vi } from "vitest";
import type { ReceivedRequest } from "@/engine/chat/testing";
import { STORAGE_KEYS } from "@/engine/settings";
import type { ConversationRow, MessageRow } from "@/store/conversations";
import type { SqliteBridge } from "@/store/testing/sqlite-bridge";

/** Non-secret variables of the test providers (their API keys are primed secrets). */
export function seedVariables(): void {
  localStorage.setItem(
    STORAGE_KEYS.CONFIGURED_PROVIDER_VARIABLES,
    JSON.stringify({
      "test-chat": { variables: { MODEL: "chat-model" } },
      "test-image": { variables: { MODEL: "vision-model" } },
    }),
  );
}

export function imageFile(name: string, content = `${name}-bytes`): File {
  return new File([content], name, { type: "image/png" });
}

/** A paste event whose clipboard holds the files. */
export function pasteOf(files: File[]) {
  const items = files.map((file) => ({ kind: "file", type: file.type, getAsFile: () => file }));
  return { clipboardData: { items } as unknown as DataTransfer, preventDefault: vi.fn() };
}

type SentMessage = { role: string; content: string | { type: string; text?: string; image_url?: { url: string } }[] };

function lastUserMessage(request: ReceivedRequest): SentMessage {
  const messages = (request.json() as { messages: SentMessage[] }).messages;
  return messages[messages.length - 1]!;
}

export function receivedUserText(request: ReceivedRequest): string {
  const { content } = lastUserMessage(request);
  return typeof content === "string" ? content : content[0]!.text!;
}

export function receivedImages(request: ReceivedRequest): string[] {
  const { content } = lastUserMessage(request);
  return typeof content === "string" ? [] : content.slice(1).map((part) => part.image_url!.url);
}

export function conversationRows(sqlite: SqliteBridge): ConversationRow[] {
  return sqlite.direct().prepare("SELECT * FROM conversations ORDER BY created_at").all() as ConversationRow[];
}

export function messageRows(sqlite: SqliteBridge): MessageRow[] {
  return sqlite.direct().prepare("SELECT * FROM messages ORDER BY timestamp").all() as MessageRow[];
}
