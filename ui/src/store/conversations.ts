// Conversation and message records, their validity rules, identifiers and the
// mapping from database rows. Times are milliseconds since 1970-01-01 UTC.

export type MessageRole = "user" | "assistant" | "system";

export const MESSAGE_ROLES: readonly MessageRole[] = ["user", "assistant", "system"];

/** An image that went with a question, as the overlay attaches it. */
export interface AttachedFileRecord {
  id: string;
  name: string;
  type: string;
  base64: string;
  size: number;
}

export interface Message {
  id: string;
  role: MessageRole;
  content: string;
  timestamp: number;
  attachedFiles?: AttachedFileRecord[];
}

export interface Conversation {
  id: string;
  title: string;
  /** Oldest first. */
  messages: Message[];
  createdAt: number;
  updatedAt: number;
}

export interface ConversationRow {
  id: string;
  title: string;
  created_at: number;
  updated_at: number;
}

export interface MessageRow {
  id: string;
  conversation_id: string;
  role: MessageRole;
  content: string;
  timestamp: number;
  attached_files: string | null;
}

export const CONVERSATION_ID_RANDOM_LENGTH = 9;
export const MESSAGE_ID_OFFSET = 1;

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

function randomBase36(length: number): string {
  // 252 = 7 * 36: bytes above it are dropped so every character is equally likely.
  let out = "";
  while (out.length < length) {
    const bytes = crypto.getRandomValues(new Uint8Array(length * 2));
    for (const b of bytes) {
      if (b < 252 && out.length < length) out += BASE36[b % 36];
    }
  }
  return out;
}

export type ConversationKind = "sysaudio" | "chat";

/** "conv_<ms>_<random>", or "sysaudio_conv_<ms>_<random>" for listen mode. */
export function generateConversationId(kind?: ConversationKind | string): string {
  const prefix = kind === "sysaudio" ? "sysaudio_conv" : "conv";
  return `${prefix}_${Date.now()}_${randomBase36(CONVERSATION_ID_RANDOM_LENGTH)}`;
}

/** "msg_<time>_<label>"; an exchange's assistant message uses time + MESSAGE_ID_OFFSET. */
export function generateMessageId(label: "user" | "assistant", time: number = Date.now()): string {
  return `msg_${time}_${label}`;
}

export function generateRequestId(): string {
  return `req_${Date.now()}_${randomBase36(CONVERSATION_ID_RANDOM_LENGTH)}`;
}

/** The first question of a conversation, without surrounding white space, whole. */
export function generateConversationTitle(text: string): string {
  return text.trim();
}

function isNonEmptyText(value: unknown): value is string {
  return typeof value === "string" && value.length > 0;
}

function field(record: unknown, key: string): unknown {
  return typeof record === "object" && record !== null
    ? (record as Record<string, unknown>)[key]
    : undefined;
}

/** Checks a conversation record; logs the first rule it breaks. */
export function isValidConversation(c: unknown): c is Conversation {
  if (!isNonEmptyText(field(c, "id"))) {
    console.error("Invalid conversation: missing or invalid id");
    return false;
  }
  if (!isNonEmptyText(field(c, "title"))) {
    console.error("Invalid conversation: missing or invalid title");
    return false;
  }
  if (!Array.isArray(field(c, "messages"))) {
    console.error("Invalid conversation: messages is not an array");
    return false;
  }
  return true;
}

/** Checks a message record; logs the first rule it breaks. */
export function isValidMessage(m: unknown): m is Message {
  if (!isNonEmptyText(field(m, "id"))) {
    console.error("Invalid message: missing or invalid id");
    return false;
  }
  if (!MESSAGE_ROLES.includes(field(m, "role") as MessageRole)) {
    console.error("Invalid message: missing or invalid role");
    return false;
  }
  if (typeof field(m, "content") !== "string") {
    console.error("Invalid message: content must be a string");
    return false;
  }
  const timestamp = field(m, "timestamp");
  // NaN and infinities cannot be stored (they cross the bus as null).
  if (typeof timestamp !== "number" || !Number.isFinite(timestamp) || timestamp < 0) {
    console.error("Invalid message: invalid timestamp");
    return false;
  }
  return true;
}

/** The attachment list as stored: its JSON text, or NULL when there is none. */
export function attachedFilesColumn(files: unknown): string | null {
  return files === undefined || files === null ? null : JSON.stringify(files);
}

function parseAttachedFiles(text: string | null): AttachedFileRecord[] | undefined {
  if (text === null || text === "") return undefined;
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? (parsed as AttachedFileRecord[]) : undefined;
  } catch (e) {
    console.error("Failed to parse JSON:", e);
    return undefined;
  }
}

export function messageFromRow(row: MessageRow): Message {
  return messageFromColumns(row.id, row.role, row.content, row.timestamp, row.attached_files);
}

/** A message from its stored columns, as messageFromRow reads them from a row. */
export function messageFromColumns(
  id: string,
  role: MessageRole,
  content: string,
  timestamp: number,
  attachedFiles: string | null,
): Message {
  const message: Message = { id, role, content, timestamp };
  const files = parseAttachedFiles(attachedFiles);
  if (files !== undefined) message.attachedFiles = files;
  return message;
}

export function conversationFromRow(row: ConversationRow, messages: Message[]): Conversation {
  return {
    id: row.id,
    title: row.title,
    messages,
    createdAt: row.created_at,
    updatedAt: row.updated_at,
  };
}

/** A time given by the caller, or now when it is missing. */
export function timeOrNow(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : Date.now();
}
