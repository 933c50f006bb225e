// In-window notices that ask the overlay's completion controller to switch
// conversations, and the cross-window key the dashboard writes for the same.
import { OTHER_STORAGE_KEYS } from "@/engine/settings";
import { CONVERSATION_DELETED_NOTICE, type ConversationNoticeDetail } from "@/store/notices";

export const CONVERSATION_SELECTED_NOTICE = "conversationSelected";
export const NEW_CONVERSATION_NOTICE = "newConversation";
export { CONVERSATION_DELETED_NOTICE, type ConversationNoticeDetail };

/** Written by the dashboard as JSON {id, timestamp}; the overlay loads that conversation. */
export const CONVERSATION_SELECTED_KEY = OTHER_STORAGE_KEYS.CONVERSATION_SELECTED;

export function announceConversationSelected(id: string): void {
  window.dispatchEvent(new CustomEvent<ConversationNoticeDetail>(CONVERSATION_SELECTED_NOTICE, { detail: { id } }));
}

export function announceNewConversation(): void {
  window.dispatchEvent(new CustomEvent(NEW_CONVERSATION_NOTICE));
}
