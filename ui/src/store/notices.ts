// Deletions of stored conversations, announced over the core's event channel so
// that every window hears them (the deleting one included), and the in-window
// notice that other views of one window may still send.
import { emit, listen, type Unlisten } from "@/bus";

/** The event's name; also the in-window notice's. */
export const CONVERSATION_DELETED_NOTICE = "conversationDeleted";

export interface ConversationNoticeDetail {
  id: string;
}

/** What went: the listed conversations, or every one of them. */
export interface ConversationsDeleted {
  ids: string[];
  all: boolean;
}

/** In-window only: tells the views of this window that a conversation went. */
export function announceConversationDeleted(id: string): void {
  window.dispatchEvent(
    new CustomEvent<ConversationNoticeDetail>(CONVERSATION_DELETED_NOTICE, { detail: { id } }),
  );
}

/** Tells every window what was deleted. Never raises: the deletion itself is done. */
export async function announceConversationsDeleted(deleted: ConversationsDeleted): Promise<void> {
  try {
    await emit(CONVERSATION_DELETED_NOTICE, deleted);
  } catch (e) {
    console.error("Failed to announce deleted conversations:", e);
  }
}

/** The announcement in an event's payload, or null when it is not one. */
export function deletionOf(payload: unknown): ConversationsDeleted | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { ids, all } = payload as { ids?: unknown; all?: unknown };
  if (!Array.isArray(ids) || typeof all !== "boolean") return null;
  return { ids: ids.filter((id): id is string => typeof id === "string" && id !== ""), all };
}

/** Whether the conversation `id` is among those deleted. */
export function deletionCovers(deleted: ConversationsDeleted, id: string | null): boolean {
  return id !== null && (deleted.all || deleted.ids.includes(id));
}

/** Hears deletions announced by any window; resolves with the function that stops it. */
export function listenConversationsDeleted(
  handler: (deleted: ConversationsDeleted) => void,
): Promise<Unlisten> {
  return listen(CONVERSATION_DELETED_NOTICE, (payload) => {
    const deleted = deletionOf(payload);
    if (deleted) handler(deleted);
  });
}
