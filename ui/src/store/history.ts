// The conversation history over the tables conversations and messages.
// Every multi-statement change runs as one sql.batch, so it lands whole or not at all.
import { getDatabase, type SqlStatement } from "./database";
import {
  attachedFilesColumn,
  conversationFromRow,
  isValidConversation,
  isValidMessage,
  messageFromColumns,
  messageFromRow,
  timeOrNow,
  type Conversation,
  type ConversationRow,
  type Message,
  type MessageRole,
  type MessageRow,
} from "./conversations";
import { announceConversationsDeleted } from "./notices";

export const INSERT_CONVERSATION =
  "INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)";
export const INSERT_MESSAGE =
  "INSERT INTO messages (id, conversation_id, role, content, timestamp, attached_files) VALUES (?, ?, ?, ?, ?, ?)";

/** Ids bound per IN list; well below SQLite's limit on bound values per statement. */
export const IN_LIST_CHUNK = 500;

const INVALID_CONVERSATION = "Invalid conversation data";
const NOT_FOUND = "Conversation not found";

/** The error of updating a conversation that is not (or no longer) stored. */
export function isConversationNotFound(error: unknown): boolean {
  return error instanceof Error && error.message === NOT_FOUND;
}

export function insertMessageStatement(conversationId: string, m: Message): SqlStatement {
  return {
    query: INSERT_MESSAGE,
    values: [m.id, conversationId, m.role, m.content, m.timestamp, attachedFilesColumn(m.attachedFiles)],
  };
}

function messageInserts(c: Conversation, skipWarning: string): SqlStatement[] {
  const statements: SqlStatement[] = [];
  for (const m of c.messages) {
    if (isValidMessage(m)) statements.push(insertMessageStatement(c.id, m));
    else console.warn(skipWarning, m);
  }
  return statements;
}

function chunks<T>(items: T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < items.length; i += size) out.push(items.slice(i, i + size));
  return out;
}

function placeholders(count: number): string {
  return new Array<string>(count).fill("?").join(",");
}

/** Stores a new conversation with its valid messages, all or nothing. */
export async function createConversation(c: Conversation): Promise<Conversation> {
  if (!isValidConversation(c)) throw new Error(INVALID_CONVERSATION);
  try {
    const db = await getDatabase();
    // One transaction: a failing message insert leaves no conversation row behind.
    await db.batch([
      {
        query: INSERT_CONVERSATION,
        values: [c.id, c.title, timeOrNow(c.createdAt), timeOrNow(c.updatedAt)],
      },
      ...messageInserts(c, "Skipping invalid message in conversation creation"),
    ]);
    return c;
  } catch (e) {
    console.error("Failed to create conversation:", e);
    throw e;
  }
}

/** Every conversation, most recently updated first, each with its messages by time. */
export async function getAllConversations(): Promise<Conversation[]> {
  const db = await getDatabase();
  // Columnar answers: listing the whole history is bound by the size of what crosses the bus.
  const conversations = await db.selectColumns(
    "SELECT * FROM conversations ORDER BY updated_at DESC",
  );
  if (conversations.rows.length === 0) return [];
  // Every message, bound to no value: no limit on how many conversations are listed. Messages of
  // a conversation stored after the first statement are left out with it.
  const messages = await db.selectColumns(
    "SELECT * FROM messages ORDER BY conversation_id, timestamp ASC",
  );
  const m = columnIndexes(messages.columns, MESSAGE_COLUMNS);
  const byConversation = new Map<unknown, Message[]>();
  let currentId: unknown;
  let current: Message[] = [];
  for (const row of messages.rows) {
    const conversationId = row[m.conversation_id];
    // The rows come grouped by conversation.
    if (conversationId !== currentId) {
      currentId = conversationId;
      current = byConversation.get(conversationId) ?? [];
      byConversation.set(conversationId, current);
    }
    current.push(
      messageFromColumns(
        row[m.id] as string,
        row[m.role] as MessageRole,
        row[m.content] as string,
        row[m.timestamp] as number,
        row[m.attached_files] as string | null,
      ),
    );
  }
  const c = columnIndexes(conversations.columns, CONVERSATION_COLUMNS);
  return conversations.rows.map((row) =>
    conversationFromRow(
      {
        id: row[c.id] as string,
        title: row[c.title] as string,
        created_at: row[c.created_at] as number,
        updated_at: row[c.updated_at] as number,
      },
      byConversation.get(row[c.id]) ?? [],
    ),
  );
}

/** A conversation as the history list shows it: no message bodies. */
export interface ConversationSummary {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  messageCount: number;
}

/**
 * The history list in one statement: each conversation with its number of messages, counted
 * on the conversation_id index, so listing costs the same whatever the messages hold.
 */
export const LIST_CONVERSATION_SUMMARIES =
  "SELECT c.id, c.title, c.created_at, c.updated_at, " +
  "(SELECT COUNT(*) FROM messages m WHERE m.conversation_id = c.id) AS message_count " +
  "FROM conversations c ORDER BY c.updated_at DESC";

const SUMMARY_COLUMNS = ["id", "title", "created_at", "updated_at", "message_count"] as const;

/** Every conversation's summary, most recently updated first. */
export async function listConversationSummaries(): Promise<ConversationSummary[]> {
  const db = await getDatabase();
  const answer = await db.selectColumns(LIST_CONVERSATION_SUMMARIES);
  const c = columnIndexes(answer.columns, SUMMARY_COLUMNS);
  return answer.rows.map((row) => ({
    id: String(row[c.id]),
    title: String(row[c.title] ?? ""),
    createdAt: Number(row[c.created_at]),
    updatedAt: Number(row[c.updated_at]),
    messageCount: Number(row[c.message_count]),
  }));
}

const CONVERSATION_COLUMNS = ["id", "title", "created_at", "updated_at"] as const;
const MESSAGE_COLUMNS = [
  "id",
  "conversation_id",
  "role",
  "content",
  "timestamp",
  "attached_files",
] as const;

/** Where each named column sits in a columnar answer. */
function columnIndexes<Name extends string>(
  columns: string[],
  names: readonly Name[],
): Record<Name, number> {
  const indexes = {} as Record<Name, number>;
  for (const name of names) {
    const index = columns.indexOf(name);
    if (index < 0) throw new Error(`the answer has no column ${name}`);
    indexes[name] = index;
  }
  return indexes;
}

/** One stored conversation, or null when it is absent; raises when it cannot be read. */
export async function findConversation(id: string): Promise<Conversation | null> {
  const db = await getDatabase();
  const rows = await db.select<ConversationRow>("SELECT * FROM conversations WHERE id = ?", [id]);
  const row = rows[0];
  if (!row) return null;
  const messageRows = await db.select<MessageRow>(
    "SELECT * FROM messages WHERE conversation_id = ? ORDER BY timestamp ASC",
    [id],
  );
  return conversationFromRow(row, messageRows.map(messageFromRow));
}

/** One conversation, or null when the id is invalid, absent or unreadable; never raises. */
export async function getConversationById(id: string): Promise<Conversation | null> {
  if (typeof id !== "string" || id === "") {
    console.error("Invalid conversation id");
    return null;
  }
  try {
    return await findConversation(id);
  } catch (e) {
    console.error(`Failed to get conversation ${id}:`, e);
    return null;
  }
}

/** Rewrites a stored conversation: title, updated_at and all its messages, in one transaction. */
export async function updateConversation(c: Conversation): Promise<Conversation> {
  try {
    if (!isValidConversation(c)) throw new Error(INVALID_CONVERSATION);
    const db = await getDatabase();
    const statements: SqlStatement[] = [
      {
        query: "UPDATE conversations SET title = ?, updated_at = ? WHERE id = ?",
        values: [c.title, timeOrNow(c.updatedAt), c.id],
      },
      { query: "DELETE FROM messages WHERE conversation_id = ?", values: [c.id] },
      ...messageInserts(c, "Skipping invalid message in conversation update"),
    ];
    let results;
    try {
      results = await db.batch(statements);
    } catch (e) {
      // The message inserts of a missing conversation fail on its foreign key.
      const found = await db.select<{ id: string }>("SELECT id FROM conversations WHERE id = ?", [
        c.id,
      ]);
      if (found.length === 0) throw new Error(NOT_FOUND);
      // The transaction was rolled back: the earlier messages are still there.
      console.error("Failed to insert new messages, restoring backup:", e);
      throw e;
    }
    if (results[0]?.rowsAffected === 0) throw new Error(NOT_FOUND);
    return c;
  } catch (e) {
    console.error("Failed to update conversation:", e);
    throw e;
  }
}

/** Updates the conversation when it is stored, creates it otherwise. */
export async function saveConversation(c: Conversation): Promise<Conversation> {
  if (!isValidConversation(c)) throw new Error(INVALID_CONVERSATION);
  try {
    const existing = await getConversationById(c.id);
    return existing ? await updateConversation(c) : await createConversation(c);
  } catch (e) {
    console.error("Failed to save conversation:", e);
    throw e;
  }
}

/**
 * Deletes one conversation (its messages go by the cascade); true when a row went. Every
 * window hears of it, so that none saves the conversation again from its copy.
 */
export async function deleteConversation(id: string): Promise<boolean> {
  if (typeof id !== "string" || id === "") {
    console.error("Invalid conversation id");
    return false;
  }
  try {
    const db = await getDatabase();
    const { rowsAffected } = await db.execute("DELETE FROM conversations WHERE id = ?", [id]);
    if (rowsAffected > 0) await announceConversationsDeleted({ ids: [id], all: false });
    return rowsAffected > 0;
  } catch (e) {
    console.error(`Failed to delete conversation ${id}:`, e);
    throw e;
  }
}

/** Deletes several conversations at once, announced to every window; true when at least one row went. */
export async function deleteConversations(ids: string[]): Promise<boolean> {
  const valid = Array.isArray(ids)
    ? ids.filter((id): id is string => typeof id === "string" && id !== "")
    : [];
  if (valid.length === 0) {
    console.error("No conversation IDs provided");
    return false;
  }
  try {
    const db = await getDatabase();
    const unique = [...new Set(valid)];
    const parts = chunks(unique, IN_LIST_CHUNK);
    const messageDeletes = parts.map((part) => ({
      query: `DELETE FROM messages WHERE conversation_id IN (${placeholders(part.length)})`,
      values: part,
    }));
    const conversationDeletes = parts.map((part) => ({
      query: `DELETE FROM conversations WHERE id IN (${placeholders(part.length)})`,
      values: part,
    }));
    const results = await db.batch([...messageDeletes, ...conversationDeletes]);
    const deleted = results
      .slice(messageDeletes.length)
      .reduce((sum, r) => sum + r.rowsAffected, 0);
    if (deleted > 0) await announceConversationsDeleted({ ids: unique, all: false });
    return deleted > 0;
  } catch (e) {
    console.error("Failed to delete conversations:", e);
    throw e;
  }
}

/** Deletes every conversation, announced to every window. */
export async function deleteAllConversations(): Promise<void> {
  try {
    const db = await getDatabase();
    await db.batch([
      { query: "DELETE FROM messages", values: [] },
      { query: "DELETE FROM conversations", values: [] },
    ]);
    await announceConversationsDeleted({ ids: [], all: true });
  } catch (e) {
    console.error("Failed to delete all conversations:", e);
    throw e;
  }
}
