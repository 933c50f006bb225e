// The history controller used by the dashboard's chat pages. The list holds summaries only;
// a conversation's messages are read when it is opened or exported.
import { useCallback, useEffect, useRef, useState } from "react";
import { OTHER_STORAGE_KEYS, safeLocalStorage } from "@/engine/settings";
import type { Conversation } from "./conversations";
import { downloadConversation } from "./export";
import {
  deleteConversation,
  getConversationById,
  listConversationSummaries,
  type ConversationSummary,
} from "./history";
import { deletionCovers, listenConversationsDeleted } from "./notices";

export const DOWNLOAD_SUCCESS_DISPLAY_MS = 1000;
const ATTACHED_DISPLAY_MS = 1000;

/** The click that started a download; it must not reach the row underneath. */
export interface TriggerEvent {
  stopPropagation(): void;
}

export interface UseConversationHistoryOptions {
  /** Whether the controller lists the conversations (the conversation view does not need it). */
  listing?: boolean;
}

export interface ConversationHistoryController {
  conversations: ConversationSummary[];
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
  /** A summary's messages are read from the store first. */
  handleDownloadConversation(c: Conversation | ConversationSummary, event?: TriggerEvent): Promise<void>;
  handleDownload(c: Conversation, event?: TriggerEvent): void;
  handleDeleteConfirm(id: string): void;
  cancelDelete(): void;
  confirmDelete(): Promise<void>;
  handleAttachToOverlay(id: string): void;
  refreshConversations(): Promise<void>;
}

export function useConversationHistory({
  listing = true,
}: UseConversationHistoryOptions = {}): ConversationHistoryController {
  const [conversations, setConversations] = useState<ConversationSummary[]>([]);
  const [isLoading, setIsLoading] = useState(listing);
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
    let list: ConversationSummary[] = [];
    try {
      list = await listConversationSummaries();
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
    if (listing) void refreshConversations();
    // Deletions made in any window leave the list at once.
    let stop: (() => void) | null = null;
    let stopped = false;
    if (listing) {
      void listenConversationsDeleted((deleted) => {
        setConversations((list) => {
          const kept = list.filter((c) => !deletionCovers(deleted, c.id));
          return kept.length === list.length ? list : kept;
        });
      }).then(
        (unlisten) => {
          if (stopped) unlisten();
          else stop = unlisten;
        },
        (e: unknown) => console.error("Failed to listen for deleted conversations:", e),
      );
    }
    // The dashboard stays loaded while hidden: conversations asked meanwhile show when it is shown.
    const refreshWhenShown = () => {
      if (document.visibilityState === "visible") void refreshConversations();
    };
    if (listing) {
      document.addEventListener("visibilitychange", refreshWhenShown);
      window.addEventListener("focus", refreshWhenShown);
    }
    return () => {
      document.removeEventListener("visibilitychange", refreshWhenShown);
      window.removeEventListener("focus", refreshWhenShown);
      stopped = true;
      stop?.();
      mounted.current = false;
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, [refreshConversations, listing]);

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
    async (c: Conversation | ConversationSummary, event?: TriggerEvent) => {
      event?.stopPropagation();
      mark(c.id, true);
      try {
        const whole = "messages" in c ? c : await getConversationById(c.id);
        if (!whole) throw new Error(`conversation ${c.id} is not stored`);
        downloadConversation(whole);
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
