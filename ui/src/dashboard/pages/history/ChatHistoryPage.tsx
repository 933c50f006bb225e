import { Check, Minus, MessagesSquare, Search, Trash2 } from "lucide-react";
import { useNavigate } from "react-router-dom";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { cn } from "@/components/ui/cn";
import { Dialog } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import type { ConversationSummary } from "@/store/history";
import { EmptyState, PageLayout } from "../../components";
import {
  CARD_ROW_PX,
  deleteHeading,
  deleteQuestion,
  HEADING_ROW_PX,
  selectedCountText,
  timeLabel,
  type ListRow,
  type SelectAllState,
} from "./history-list";
import { useHistoryListPage } from "./useHistoryListPage";
import { VirtualRows } from "./VirtualRows";

export const conversationPath = (id: string) => `/chats/view/${encodeURIComponent(id)}`;

function CheckBox({ state }: { state: SelectAllState }) {
  return (
    <span
      aria-hidden="true"
      className={cn(
        "inline-flex h-4 w-4 shrink-0 items-center justify-center rounded border",
        state === "none" ? "border-neutral-300 bg-white" : "border-neutral-900 bg-neutral-900 text-white",
      )}
    >
      {state === "all" && <Check className="h-3 w-3" />}
      {state === "some" && <Minus className="h-3 w-3" />}
    </span>
  );
}

interface CardProps {
  conversation: ConversationSummary;
  selectionMode: boolean;
  selected: boolean;
  onClick(): void;
}

function ConversationCard({ conversation, selectionMode, selected, onClick }: CardProps) {
  return (
    <button
      type="button"
      data-testid="conversation-card"
      data-conversation-id={conversation.id}
      aria-pressed={selectionMode ? selected : undefined}
      onClick={onClick}
      style={{ height: CARD_ROW_PX - 8 }}
      className={cn(
        "flex w-full items-center gap-3 rounded-lg border px-4 text-left transition-colors",
        selected ? "border-neutral-900 bg-neutral-100" : "border-neutral-200 bg-white hover:bg-neutral-50",
      )}
    >
      {selectionMode && <CheckBox state={selected ? "all" : "none"} />}
      <span className="min-w-0 flex-1 truncate text-sm font-medium text-neutral-900" data-testid="conversation-title">
        {conversation.title}
      </span>
      <Badge variant="muted">{`${conversation.messageCount} messages`}</Badge>
      <Badge variant="outline">{timeLabel(conversation.updatedAt)}</Badge>
    </button>
  );
}

/** The list page: every conversation by day, searched by title, deleted several at once. */
export function ChatHistoryPage() {
  const page = useHistoryListPage();
  const navigate = useNavigate();
  const { history, groups, layout, selectionMode, selected } = page;
  const count = selected.size;

  const renderRow = (row: ListRow) =>
    row.kind === "heading" ? (
      <h2
        data-testid="day-heading"
        style={{ height: HEADING_ROW_PX }}
        className="flex items-end pb-2 text-xs font-semibold text-neutral-500"
      >
        {row.heading}
      </h2>
    ) : (
      <ConversationCard
        conversation={row.conversation}
        selectionMode={selectionMode}
        selected={selected.has(row.conversation.id)}
        onClick={() =>
          selectionMode ? page.toggleSelected(row.conversation.id) : navigate(conversationPath(row.conversation.id))
        }
      />
    );

  let body;
  if (history.conversations.length === 0) {
    body = (
      <EmptyState
        isLoading={history.isLoading}
        icon={MessagesSquare}
        title="No conversations found"
        description="Start a new conversation to get started"
      />
    );
  } else {
    body = (
      <>
        <div className="flex items-center gap-2">
          <div className="relative flex-1">
            <Search className="pointer-events-none absolute left-3 top-1/2 h-4 w-4 -translate-y-1/2 text-neutral-400" />
            <Input
              className="pl-9"
              placeholder="Search conversations..."
              aria-label="Search conversations"
              value={history.search}
              onChange={(e) => history.setSearch(e.target.value)}
            />
          </div>
          {selectionMode && (
            <Button variant="outline" onClick={page.toggleAll} data-testid="select-all">
              <CheckBox state={page.selectAll} />
              {page.selectAll === "all" ? "Deselect All" : "Select All"}
            </Button>
          )}
          <Button variant="outline" onClick={page.toggleSelectionMode}>
            {selectionMode ? "Done" : "Select"}
          </Button>
        </div>
        {selectionMode && count > 0 && (
          <div
            data-testid="selection-bar"
            className="flex items-center gap-3 rounded-lg border border-neutral-200 bg-neutral-50 px-4 py-2"
          >
            <span className="flex-1 text-sm font-medium">{selectedCountText(count)}</span>
            <Button variant="destructive" size="sm" onClick={page.askDelete}>
              <Trash2 className="h-4 w-4" />
              Delete
            </Button>
            <Button variant="outline" size="sm" onClick={page.leaveSelectionMode}>
              Done
            </Button>
          </div>
        )}
        {groups.length === 0 ? (
          <p className="py-12 text-center text-sm text-neutral-500">{`No conversations match "${history.search}"`}</p>
        ) : (
          <VirtualRows rows={layout.rows} heightPx={layout.heightPx} renderRow={renderRow} />
        )}
      </>
    );
  }

  return (
    <PageLayout title="All conversations" description="View all your conversations">
      {body}
      <Dialog
        open={page.confirmOpen}
        onOpenChange={(open) => !open && !page.isDeleting && page.cancelDelete()}
        title={deleteHeading(count)}
        description={deleteQuestion(count)}
        footer={
          <>
            <Button variant="outline" disabled={page.isDeleting} onClick={page.cancelDelete}>
              Cancel
            </Button>
            <Button variant="destructive" disabled={page.isDeleting} onClick={() => void page.confirmDelete()}>
              {page.isDeleting ? "Deleting..." : "Delete"}
            </Button>
          </>
        }
      />
    </PageLayout>
  );
}
