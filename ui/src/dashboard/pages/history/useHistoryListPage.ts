// The list page's state over the history controller: the shown days, selection mode and the
// batch delete.
import { useCallback, useMemo, useState } from "react";
import { deleteConversations } from "@/store/history";
import { useConversationHistory, type ConversationHistoryController } from "@/store/useConversationHistory";
import {
  groupByDay,
  layoutRows,
  selectAllState,
  shownIds,
  toggleSelectAll,
  type DayGroup,
  type ListRows,
  type SelectAllState,
} from "./history-list";

export interface HistoryListPage {
  history: ConversationHistoryController;
  groups: DayGroup[];
  layout: ListRows;
  selectionMode: boolean;
  selected: ReadonlySet<string>;
  selectAll: SelectAllState;
  confirmOpen: boolean;
  isDeleting: boolean;
  toggleSelectionMode(): void;
  leaveSelectionMode(): void;
  toggleSelected(id: string): void;
  toggleAll(): void;
  askDelete(): void;
  cancelDelete(): void;
  confirmDelete(): Promise<void>;
}

export function useHistoryListPage(): HistoryListPage {
  const history = useConversationHistory();
  const { conversations, search, refreshConversations } = history;
  const [selectionMode, setSelectionMode] = useState(false);
  const [selected, setSelected] = useState<ReadonlySet<string>>(() => new Set());
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [isDeleting, setIsDeleting] = useState(false);

  const groups = useMemo(() => groupByDay(conversations, search), [conversations, search]);
  const shown = useMemo(() => shownIds(groups), [groups]);
  const layout = useMemo(() => layoutRows(groups), [groups]);

  const leaveSelectionMode = useCallback(() => {
    setSelectionMode(false);
    setSelected(new Set());
  }, []);

  const toggleSelectionMode = useCallback(() => {
    setSelectionMode((on) => !on);
    setSelected(new Set());
  }, []);

  const toggleSelected = useCallback((id: string) => {
    setSelected((previous) => {
      const next = new Set(previous);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  }, []);

  const toggleAll = useCallback(() => setSelected((previous) => toggleSelectAll(shown, previous)), [shown]);

  const confirmDelete = useCallback(async () => {
    if (selected.size === 0) return;
    setIsDeleting(true);
    try {
      // The store announces the deletion to every window, this one included.
      await deleteConversations([...selected]);
      leaveSelectionMode();
      await refreshConversations();
    } catch (e) {
      console.error("Failed to delete conversations:", e);
    } finally {
      setConfirmOpen(false);
      setIsDeleting(false);
    }
  }, [selected, leaveSelectionMode, refreshConversations]);

  return {
    history,
    groups,
    layout,
    selectionMode,
    selected,
    selectAll: selectAllState(shown, selected),
    confirmOpen,
    isDeleting,
    toggleSelectionMode,
    leaveSelectionMode,
    toggleSelected,
    toggleAll,
    askDelete: () => setConfirmOpen(true),
    cancelDelete: () => setConfirmOpen(false),
    confirmDelete,
  };
}
