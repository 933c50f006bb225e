// The history controller used by the dashboard's chat pages.
import { useCallback, useEffect, useRef, useState } from "react";
import { OTHER_STORAGE_KEYS, safeLocalStorage } from "@/engine/settings";
import type { Conversation } from "./conversations";
import { downloadConversation } from "./export";
import { deleteConversation, getAllConversations } from "./history";

export const DOWNLOAD_SUCCESS_DISPLAY_MS = 1000;
const ATTACHED_DISPLAY_MS = 1000;

/** The click that started a download; it must not reach the row underneath. */
export interface TriggerEvent {
  stopPropagation(): void;
}

export interface ConversationHistoryController {
  conversations: Conversation[];
  isLoading: boolean;
  search: string;
  setSearch(search: string): void;
  selectedConversationId: string | null;
  setSelectedConversationId(id: string | null): void;
  viewingConversation: Conversation | null;
  downloadedConversations: ReadonlySet<string>;
  deleteConfirm: string | null;
  isDownloaded: boolean;
  isAttached: boolean;
  handleViewConversation(c: Conversation | null): void;
  handleDownloadConversation(c: Conversation, event?: TriggerEvent): void;
  handleDownload(c: Conversation, event?: TriggerEvent): void;
  handleDeleteConfirm(id: string): void;
  cancelDelete(): void;
  confirmDelete(): Promise<void>;
  handleAttachToOverlay(id: string): void;
  refreshConversations(): Promise<void>;
}

export function useConversationHistory(): ConversationHistoryController {
  const [conversations, setConversations] = useState<Conversation[]>([]);
  const [isLoading, setIsLoading] = useState(true);
  const [search, setSearch] = useState("");
  const [selectedConversationId, setSelectedConversationId] = useState<string | null>(null);
  const [viewingConversation, setViewingConversation] = useState<Conversation | null>(null);
  const [downloadedConversations, setDownloadedConversations] = useState<ReadonlySet<string>>(
    () => new Set(),
  );
  const [deleteConfirm, setDeleteConfirm] = useState<string | null>(null);
  const [isDownloaded, setIsDownloaded] = useState(false);
  const [isAttached, setIsAttached] = useState(false);

  const mounted = useRef(true);
  const latestLoad = useRef(0);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  // Read by confirmDelete, which may run before a re-render shows the new state.
  const pendingDelete = useRef<string | null>(null);
  const askDelete = useCallback((id: string | null) => {
    pendingDelete.current = id;
    setDeleteConfirm(id);
  }, []);
  const cancelDelete = useCallback(() => askDelete(null), [askDelete]);

  const later = useCallback((action: () => void, ms: number) => {
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      action();
    }, ms);
    timers.current.add(timer);
  }, []);

  const refreshConversations = useCallback(async () => {
    const load = ++latestLoad.current;
    setIsLoading(true);
    let list: Conversation[] = [];
    try {
      list = await getAllConversations();
    } catch (e) {
      console.error("Failed to load conversations:", e);
    }
    // An older load finishing late must not overwrite a newer one.
    if (!mounted.current || load !== latestLoad.current) return;
    setConversations(list);
    setIsLoading(false);
  }, []);

  useEffect(() => {
    mounted.current = true;
    const pending = timers.current;
    void refreshConversations();
    return () => {
      mounted.current = false;
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, [refreshConversations]);

  const mark = useCallback((id: string, on: boolean) => {
    setDownloadedConversations((previous) => {
      if (previous.has(id) === on) return previous;
      const next = new Set(previous);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });
  }, []);

  const handleDownloadConversation = useCallback(
    (c: Conversation, event?: TriggerEvent) => {
      event?.stopPropagation();
      mark(c.id, true);
      try {
        downloadConversation(c);
        later(() => mark(c.id, false), DOWNLOAD_SUCCESS_DISPLAY_MS);
      } catch (e) {
        console.error("Failed to download conversation:", e);
        mark(c.id, false);
      }
    },
    [later, mark],
  );

  const handleDownload = useCallback(
    (c: Conversation, event?: TriggerEvent) => {
      event?.stopPropagation();
      try {
        downloadConversation(c);
        mark(c.id, true);
        setIsDownloaded(true);
        later(() => {
          mark(c.id, false);
          setIsDownloaded(false);
        }, DOWNLOAD_SUCCESS_DISPLAY_MS);
      } catch (e) {
        console.error("Failed to download conversation:", e);
        mark(c.id, false);
        setIsDownloaded(false);
      }
    },
    [later, mark],
  );

  const confirmDelete = useCallback(async () => {
    const id = pendingDelete.current;
    if (id === null) return;
    try {
      setSelectedConversationId(null);
      setViewingConversation(null);
      await deleteConversation(id);
      // The store has told every window, this one included.
      if (mounted.current) setConversations((list) => list.filter((c) => c.id !== id));
    } catch (e) {
      console.error("Failed to delete conversation:", e);
    } finally {
      pendingDelete.current = null;
      if (mounted.current) setDeleteConfirm(null);
    }
  }, []);

  const handleAttachToOverlay = useCallback(
    (id: string) => {
      safeLocalStorage.setItem(
        OTHER_STORAGE_KEYS.CONVERSATION_SELECTED,
        JSON.stringify({ id, timestamp: Date.now() }),
      );
      setIsAttached(true);
      later(() => setIsAttached(false), ATTACHED_DISPLAY_MS);
    },
    [later],
  );

  return {
    conversations,
    isLoading,
    search,
    setSearch,
    selectedConversationId,
    setSelectedConversationId,
    viewingConversation,
    downloadedConversations,
    deleteConfirm,
    isDownloaded,
    isAttached,
    handleViewConversation: setViewingConversation,
    handleDownloadConversation,
    handleDownload,
    handleDeleteConfirm: askDelete,
    cancelDelete,
    confirmDelete,
    handleAttachToOverlay,
    refreshConversations,
  };
}
