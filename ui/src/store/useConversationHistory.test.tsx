import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Conversation } from "./conversations";
import { conversationToMarkdown } from "./export";
import { saveConversation } from "./history";
import { listenConversationsDeleted, type ConversationsDeleted } from "./notices";
import { installSqliteBridge, type SqliteBridge } from "./testing/sqlite-bridge";
import { DOWNLOAD_SUCCESS_DISPLAY_MS, useConversationHistory } from "./useConversationHistory";

let sql: SqliteBridge;
const originalCreate = URL.createObjectURL;
const originalRevoke = URL.revokeObjectURL;

interface Download {
  name: string;
  blob: Blob;
}
let downloads: Download[];

beforeEach(() => {
  localStorage.clear();
  sql = installSqliteBridge();
  vi.spyOn(console, "error").mockImplementation(() => {});
  downloads = [];
  const blobs = new Map<string, Blob>();
  URL.createObjectURL = vi.fn((blob: Blob) => {
    const url = `blob:test/${blobs.size}`;
    blobs.set(url, blob);
    return url;
  });
  URL.revokeObjectURL = vi.fn();
  vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
    downloads.push({ name: this.download, blob: blobs.get(this.href)! });
  });
});

afterEach(async () => {
  vi.useRealTimers();
  URL.createObjectURL = originalCreate;
  URL.revokeObjectURL = originalRevoke;
  await sql.dispose();
  localStorage.clear();
});

/** jsdom's Blob has no text(). */
function readText(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsText(blob);
  });
}

function conversation(id: string, updatedAt: number): Conversation {
  return {
    id,
    title: `Chat ${id}`,
    createdAt: 1,
    updatedAt,
    messages: [{ id: `${id}_m`, role: "user", content: "hello", timestamp: updatedAt }],
  };
}

async function renderController(...stored: Conversation[]) {
  for (const c of stored) await saveConversation(c);
  const hook = renderHook(() => useConversationHistory());
  await waitFor(() => expect(hook.result.current.isLoading).toBe(false));
  return hook;
}

describe("loading", () => {
  it("lists every conversation's summary at start, newest first, without message bodies", async () => {
    const { result } = await renderController(conversation("a", 10), conversation("b", 20));
    expect(result.current.conversations).toEqual([
      { id: "b", title: "Chat b", createdAt: 1, updatedAt: 20, messageCount: 1 },
      { id: "a", title: "Chat a", createdAt: 1, updatedAt: 10, messageCount: 1 },
    ]);
    expect(sql.statements.some((s) => /FROM messages(?! m WHERE m.conversation_id = c.id)/.test(s.query))).toBe(false);
  });

  it("lists nothing when asked not to", async () => {
    await saveConversation(conversation("a", 10));
    sql.statements.length = 0;
    const { result } = renderHook(() => useConversationHistory({ listing: false }));
    expect(result.current.isLoading).toBe(false);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(result.current.conversations).toEqual([]);
    expect(sql.statements).toEqual([]);
  });

  it.each([
    { case: "the window is shown", fire: () => document.dispatchEvent(new Event("visibilitychange")) },
    { case: "the window takes the focus", fire: () => window.dispatchEvent(new Event("focus")) },
  ])("lists again when $case, so conversations saved meanwhile by the overlay show", async ({ fire }) => {
    const { result } = await renderController(conversation("a", 10));
    await saveConversation(conversation("b", 20));
    act(fire);
    await waitFor(() => expect(result.current.conversations.map((c) => c.id)).toEqual(["b", "a"]));
  });

  it("drops conversations deleted by any window from the list", async () => {
    const { result } = await renderController(conversation("a", 10), conversation("b", 20), conversation("c", 30));
    act(() => sql.bridge.fire("conversationDeleted", { ids: ["b"], all: false }));
    await waitFor(() => expect(result.current.conversations.map((c) => c.id)).toEqual(["c", "a"]));
    act(() => sql.bridge.fire("conversationDeleted", { ids: [], all: true }));
    await waitFor(() => expect(result.current.conversations).toEqual([]));
  });

  it("shows an empty list when loading fails", async () => {
    sql.failWhen(() => "database is locked");
    const { result } = await renderController();
    expect(result.current.conversations).toEqual([]);
    expect(console.error).toHaveBeenCalledWith("Failed to load conversations:", expect.any(Error));
  });

  it("loads again on refresh", async () => {
    const { result } = await renderController(conversation("a", 10));
    await saveConversation(conversation("b", 20));
    await act(() => result.current.refreshConversations());
    expect(result.current.conversations.map((c) => c.id)).toEqual(["b", "a"]);
  });

  it("keeps the search text and the viewed conversation", async () => {
    const c = conversation("a", 10);
    const { result } = await renderController(c);
    act(() => result.current.setSearch("cha"));
    act(() => result.current.handleViewConversation(c));
    expect(result.current.search).toBe("cha");
    expect(result.current.viewingConversation).toBe(c);
  });
});

describe("downloads", () => {
  it.each([
    { handler: "handleDownloadConversation" as const, flag: false },
    { handler: "handleDownload" as const, flag: true },
  ])("$handler offers the Markdown file and marks it for a moment", async ({ handler, flag }) => {
    const c = conversation("a", 10);
    const { result } = await renderController(c);
    vi.useFakeTimers();
    const event = { stopPropagation: vi.fn() };
    act(() => void result.current[handler](c, event));

    expect(event.stopPropagation).toHaveBeenCalled();
    expect(downloads).toHaveLength(1);
    expect(downloads[0]!.name).toBe("chat_a.md");
    expect(downloads[0]!.blob.type).toBe("text/markdown");
    expect(result.current.downloadedConversations.has("a")).toBe(true);
    if (flag) expect(result.current.isDownloaded).toBe(true);

    act(() => vi.advanceTimersByTime(DOWNLOAD_SUCCESS_DISPLAY_MS - 1));
    expect(result.current.downloadedConversations.has("a")).toBe(true);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.downloadedConversations.has("a")).toBe(false);
    expect(result.current.isDownloaded).toBe(false);

    vi.useRealTimers();
    expect(await readText(downloads[0]!.blob)).toBe(conversationToMarkdown(c));
  });

  it("handleDownloadConversation reads a listed summary's messages before exporting it", async () => {
    const c = conversation("a", 10);
    const { result } = await renderController(c);
    const summary = result.current.conversations[0]!;
    await act(() => result.current.handleDownloadConversation(summary));
    expect(downloads.map((d) => d.name)).toEqual(["chat_a.md"]);
    expect(await readText(downloads[0]!.blob)).toBe(conversationToMarkdown(c));
  });

  it.each(["handleDownloadConversation" as const, "handleDownload" as const])(
    "%s removes the mark at once when the download fails",
    async (handler) => {
      const c = conversation("a", 10);
      const { result } = await renderController(c);
      vi.mocked(URL.createObjectURL).mockImplementation(() => {
        throw new Error("no blobs here");
      });
      await act(async () => void (await result.current[handler](c)));
      expect(result.current.downloadedConversations.size).toBe(0);
      expect(result.current.isDownloaded).toBe(false);
      expect(console.error).toHaveBeenCalledWith("Failed to download conversation:", expect.any(Error));
    },
  );
});

describe("deleting", () => {
  it("deletes the confirmed conversation, clears selection and viewing, and announces it", async () => {
    const a = conversation("a", 10);
    const { result } = await renderController(a, conversation("b", 20));
    const notices: ConversationsDeleted[] = [];
    const stop = await listenConversationsDeleted((deleted) => notices.push(deleted));

    act(() => {
      result.current.setSelectedConversationId("a");
      result.current.handleViewConversation(a);
      result.current.handleDeleteConfirm("a");
    });
    expect(result.current.deleteConfirm).toBe("a");
    await act(() => result.current.confirmDelete());
    stop();

    expect(result.current.conversations.map((c) => c.id)).toEqual(["b"]);
    expect(result.current.selectedConversationId).toBeNull();
    expect(result.current.viewingConversation).toBeNull();
    expect(result.current.deleteConfirm).toBeNull();
    // Announced over the event channel, which reaches every window.
    expect(notices).toEqual([{ ids: ["a"], all: false }]);
    expect(sql.bridge.callsTo("events.emit").map((c) => c.args)).toEqual([
      { event: "conversationDeleted", payload: { ids: ["a"], all: false } },
    ]);
    expect(sql.direct().prepare("SELECT id FROM conversations").all()).toEqual([{ id: "b" }]);
  });

  it("logs a failed delete, keeps the list and still clears the confirmation", async () => {
    const { result } = await renderController(conversation("a", 10));
    act(() => result.current.handleDeleteConfirm("a"));
    sql.failWhen(() => "database is locked");
    await act(() => result.current.confirmDelete());
    expect(console.error).toHaveBeenCalledWith("Failed to delete conversation:", expect.any(Error));
    expect(result.current.conversations.map((c) => c.id)).toEqual(["a"]);
    expect(result.current.deleteConfirm).toBeNull();
  });

  it("does nothing without a pending confirmation, and cancelling clears it", async () => {
    const { result } = await renderController(conversation("a", 10));
    act(() => result.current.handleDeleteConfirm("a"));
    act(() => result.current.cancelDelete());
    await act(() => result.current.confirmDelete());
    expect(result.current.conversations).toHaveLength(1);
    expect(sql.statements.filter((s) => s.query.startsWith("DELETE"))).toEqual([]);
  });
});

describe("attaching to the overlay", () => {
  it("writes the selection for the overlay and shows it as attached for a moment", async () => {
    const { result } = await renderController();
    vi.useFakeTimers();
    vi.setSystemTime(5000);
    act(() => result.current.handleAttachToOverlay("conv_x"));
    expect(JSON.parse(localStorage.getItem("ostrel-conversation-selected")!)).toEqual({ id: "conv_x", timestamp: 5000 });
    expect(result.current.isAttached).toBe(true);
    act(() => vi.advanceTimersByTime(1000));
    expect(result.current.isAttached).toBe(false);
  });
});
