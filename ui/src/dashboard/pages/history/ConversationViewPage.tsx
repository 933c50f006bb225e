import { Check, Download, ExternalLink, MessageSquare, Sparkles, Trash2, User } from "lucide-react";
import { useEffect, useState } from "react";
import { useNavigate, useParams } from "react-router-dom";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { cn } from "@/components/ui/cn";
import { Dialog } from "@/components/ui/dialog";
import { Markdown } from "@/components/markdown";
import { useChatCompletion } from "@/completion";
import type { Conversation, Message } from "@/store/conversations";
import { getConversationById } from "@/store/history";
import { useConversationHistory } from "@/store/useConversationHistory";
import { EmptyState, Header } from "../../components";
import { ConversationFooter } from "./ConversationFooter";
import { messagesLine, viewItems } from "./conversation-view";
import { timeLabel } from "./history-list";

const SCROLL_AFTER_MS = 100;

function MessageRow({ message }: { message: Message }) {
  const fromUser = message.role === "user";
  return (
    <div
      data-testid="conversation-message"
      data-role={message.role}
      className={cn("flex items-start gap-3", fromUser ? "justify-end" : "justify-start")}
    >
      {!fromUser && (
        <span className="mt-1 inline-flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-neutral-900 text-white">
          <Sparkles className="h-4 w-4" aria-hidden="true" />
        </span>
      )}
      <div
        className={cn(
          "flex min-w-0 max-w-[75%] flex-col gap-1.5 rounded-lg px-4 py-3",
          fromUser ? "bg-neutral-900 text-white" : "border border-neutral-200 bg-white",
        )}
      >
        <Markdown content={message.content} theme={fromUser ? "dark" : "light"} />
        <Badge variant={fromUser ? "default" : "muted"} className="self-end">
          {timeLabel(message.timestamp)}
        </Badge>
      </div>
      {fromUser && (
        <span className="mt-1 inline-flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-neutral-200 text-neutral-700">
          <User className="h-4 w-4" aria-hidden="true" />
        </span>
      )}
    </div>
  );
}

/** One conversation: its messages, three actions, and a footer that continues it. */
export function ConversationViewPage() {
  const { conversationId = "" } = useParams();
  const navigate = useNavigate();
  const history = useConversationHistory({ listing: false });
  const [conversation, setConversation] = useState<Conversation | null>(null);
  const [loaded, setLoaded] = useState(false);
  const chat = useChatCompletion({ conversationId, conversation, setConversation });

  useEffect(() => {
    let current = true;
    setConversation(null);
    setLoaded(false);
    void getConversationById(conversationId).then((c) => {
      if (!current) return;
      setConversation(c);
      setLoaded(true);
    });
    return () => {
      current = false;
    };
  }, [conversationId]);

  const count = conversation?.messages.length ?? 0;
  const { messagesEndRef } = chat;
  useEffect(() => {
    if (count === 0) return;
    const timer = setTimeout(() => messagesEndRef.current?.scrollIntoView?.({ behavior: "smooth" }), SCROLL_AFTER_MS);
    return () => clearTimeout(timer);
  }, [count, messagesEndRef]);

  const actions = (
    <>
      <Button
        variant="outline"
        size="sm"
        title="Open this conversation in overlay"
        disabled={history.isAttached || !conversation}
        onClick={() => history.handleAttachToOverlay(conversationId)}
      >
        {history.isAttached ? <Check className="h-4 w-4" /> : <ExternalLink className="h-4 w-4" />}
        {history.isAttached ? "Attached" : "Open in Overlay"}
      </Button>
      <Button
        variant="outline"
        size="sm"
        title="Download conversation as markdown"
        disabled={history.isDownloaded || !conversation}
        onClick={(event) => conversation && history.handleDownload(conversation, event)}
      >
        <Download className="h-4 w-4" />
        {history.isDownloaded ? "Downloaded" : "Download"}
      </Button>
      <Button
        variant="destructive"
        size="sm"
        title="Delete conversation"
        disabled={!conversation}
        onClick={() => history.handleDeleteConfirm(conversationId)}
      >
        <Trash2 className="h-4 w-4" />
        Delete
      </Button>
    </>
  );

  return (
    <div className="flex h-full min-h-0 flex-col">
      <Header
        title={conversation?.title ?? ""}
        description={messagesLine(conversation ? count : null)}
        rightSlot={actions}
        allowBackButton
        showBorder
      />
      <div className="scrollbar-slim min-h-0 flex-1 overflow-y-auto" data-testid="page-content">
        {count === 0 ? (
          <EmptyState
            isLoading={!loaded}
            icon={MessageSquare}
            title="No messages found"
            description="Start a new message to get started"
          />
        ) : (
          <div className="flex flex-col gap-4 py-6">
            {viewItems(conversation!.messages).map((item) =>
              item.kind === "day" ? (
                <h2 key={item.key} data-testid="day-heading" className="text-center text-xs font-semibold text-neutral-500">
                  {item.heading}
                </h2>
              ) : (
                <MessageRow key={item.key} message={item.message} />
              ),
            )}
          </div>
        )}
        <div ref={messagesEndRef} />
      </div>
      <ConversationFooter chat={chat} />
      <Dialog
        open={history.deleteConfirm !== null}
        onOpenChange={(open) => !open && history.cancelDelete()}
        title="Delete Conversation"
        description="Are you sure you want to delete this conversation? This action cannot be undone."
        footer={
          <>
            <Button variant="outline" onClick={history.cancelDelete}>
              Cancel
            </Button>
            <Button
              variant="destructive"
              onClick={async () => {
                await history.confirmDelete();
                navigate(-1);
              }}
            >
              Delete
            </Button>
          </>
        }
      />
    </div>
  );
}
