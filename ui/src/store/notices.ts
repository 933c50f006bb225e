// In-window notices between the views of one window (not sent to other windows).
export const CONVERSATION_DELETED_NOTICE = "conversationDeleted";

export interface ConversationNoticeDetail {
  id: string;
}

export function announceConversationDeleted(id: string): void {
  window.dispatchEvent(
    new CustomEvent<ConversationNoticeDetail>(CONVERSATION_DELETED_NOTICE, { detail: { id } }),
  );
}
