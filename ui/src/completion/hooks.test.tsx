import type { ServerResponse } from "node:http";
import { useState, type ReactNode } from "react";
import { act, renderHook, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { listen } from "@/bus";
import { TestAppProviders, resetSecretsForTests } from "@/app/testing";
import {
  routeHttpToNode,
  sseDelta,
  startTestServer,
  testProvider,
  writeStream,
  type ReceivedRequest,
  type TestServer,
} from "@/engine/chat/testing";
import { setCustomAiProviders } from "@/engine/providers";
import { OTHER_STORAGE_KEYS, STORAGE_KEYS } from "@/engine/settings";
import type { Conversation } from "@/store/conversations";
import { deleteAllConversations, deleteConversation, deleteConversations, saveConversation } from "@/store/history";
import { announceConversationDeleted } from "@/store/notices";
import { installSqliteBridge, type SqliteBridge } from "@/store/testing/sqlite-bridge";
import { announceConversationSelected, announceNewConversation } from "./notices";
import { seedVariables } from "./test-support";
import { useChatCompletion } from "./useChatCompletion";
import { useCompletion, type UseCompletionOptions } from "./useCompletion";

let server: TestServer;
let handler: (request: ReceivedRequest, res: ServerResponse) => void | Promise<void>;

beforeAll(async () => {
  server = await startTestServer((request, res) => handler(request, res));
});
afterAll(() => server.close());

let sqlite: SqliteBridge;

beforeEach(() => {
  localStorage.clear();
  server.received.length = 0;
  sqlite = installSqliteBridge();
  routeHttpToNode(sqlite.bridge);
  // No first-start work in these windows.
  localStorage.setItem(STORAGE_KEYS.AUTOSTART_INITIALIZED, "true");
  localStorage.setItem(STORAGE_KEYS.INITIAL_PROMPT_SEEDED, "true");
  setCustomAiProviders([testProvider(server.origin)]);
  localStorage.setItem(STORAGE_KEYS.SELECTED_AI_PROVIDER, JSON.stringify({ provider: "test-chat", variables: {} }));
  localStorage.setItem(
    STORAGE_KEYS.SCREENSHOT_CONFIG,
    JSON.stringify({ mode: "manual", autoPrompt: "Auto prompt", enabled: false }),
  );
  seedVariables();
  handler = (_req, res) => writeStream(res, ["Hook ", "answer"]);
});

afterEach(async () => {
  resetSecretsForTests();
  await sqlite.dispose();
});

const wrapper = ({ children }: { children: ReactNode }) => (
  <TestAppProviders secrets={{ "test-chat/API_KEY": "sk-chat" }}>{children}</TestAppProviders>
);

/** Resolves once the bridge is connected, so that fired events reach the listeners. */
async function bridgeUp(): Promise<void> {
  (await listen("bridge-up", () => {}))();
}

function renderCompletion(options: UseCompletionOptions = {}) {
  return renderHook(() => useCompletion(options), { wrapper });
}

const stored: Conversation = {
  id: "conv_50_stored",
  title: "Stored",
  createdAt: 50,
  updatedAt: 51,
  messages: [
    { id: "msg_50_user", role: "user", content: "Q", timestamp: 50 },
    { id: "msg_51_assistant", role: "assistant", content: "A", timestamp: 51 },
  ],
};

describe("useCompletion", () => {
  it("asks with the application context's provider and answers on the \"listen-mode-query\" event", async () => {
    const { result } = renderCompletion();
    await act(() => bridgeUp());
    act(() => result.current.setInput("From the shortcut"));
    act(() => sqlite.bridge.fire("listen-mode-query", null));
    await waitFor(() => expect(result.current.response).toBe("Hook answer"));
    await waitFor(() => expect(result.current.conversationHistory).toHaveLength(2));
    expect(server.received[0]!.headers["authorization"]).toBe("Bearer sk-chat");
    expect(result.current.input).toBe("");
  });

  it("an area selection from the core becomes an attachment", async () => {
    sqlite.bridge.handle("start_screen_capture", () => null);
    const { result } = renderCompletion();
    await act(() => result.current.captureScreenshot());
    expect(result.current.isScreenshotLoading).toBe(true);
    act(() => sqlite.bridge.fire("captured-selection", "UE5H"));
    act(() => sqlite.bridge.fire("captured-selection", "UE5H"));
    await waitFor(() => expect(result.current.attachedFiles).toHaveLength(1));
    act(() => sqlite.bridge.fire("capture-closed", null));
    expect(result.current.isScreenshotLoading).toBe(false);
    expect(result.current.attachedFiles[0]!.base64).toBe("UE5H");
  });

  it("follows the in-window conversation notices", async () => {
    await saveConversation(stored);
    const { result } = renderCompletion();
    act(() => announceConversationSelected(stored.id));
    await waitFor(() => expect(result.current.currentConversationId).toBe(stored.id));
    expect(result.current.conversationHistory).toHaveLength(2);

    act(() => announceConversationDeleted("conv_other"));
    expect(result.current.currentConversationId).toBe(stored.id);
    act(() => announceConversationDeleted(stored.id));
    expect(result.current.currentConversationId).toBeNull();

    act(() => announceConversationSelected(stored.id));
    await waitFor(() => expect(result.current.currentConversationId).toBe(stored.id));
    act(() => result.current.setInput("draft"));
    act(() => announceNewConversation());
    expect(result.current).toMatchObject({ currentConversationId: null, conversationHistory: [], input: "" });

    act(() => window.dispatchEvent(new CustomEvent("conversationSelected", { detail: {} })));
    await waitFor(() => expect(result.current.error).toBe("Invalid conversation selected"));
  });

  it.each([
    ["deleteConversation", (id: string) => deleteConversation(id)],
    ["deleteConversations", (id: string) => deleteConversations([id])],
    ["deleteAllConversations", () => deleteAllConversations()],
  ])("a deletion through the store's %s reaches it over the event channel: the next answer starts anew", async (_name, remove) => {
    const { result } = renderCompletion();
    await act(() => bridgeUp());
    await act(() => result.current.submit("Kept private"));
    const id = result.current.currentConversationId!;
    expect(id).not.toBeNull();

    await act(async () => {
      await remove(id);
    });
    await waitFor(() => expect(result.current.currentConversationId).toBeNull());
    expect(result.current.conversationHistory).toEqual([]);

    await act(() => result.current.submit("Afterwards"));
    const rows = sqlite.direct().prepare("SELECT id, title FROM conversations").all() as { id: string; title: string }[];
    expect(rows).toEqual([{ id: result.current.currentConversationId, title: "Afterwards" }]);
    expect(rows[0]!.id).not.toBe(id);
    const contents = sqlite.direct().prepare("SELECT content FROM messages ORDER BY timestamp").all();
    expect(contents).toEqual([{ content: "Afterwards" }, { content: "Hook answer" }]);
  });

  it("loads the conversation another window selects through the settings store", async () => {
    await saveConversation(stored);
    const { result } = renderCompletion();
    act(() => {
      window.dispatchEvent(
        new StorageEvent("storage", {
          key: OTHER_STORAGE_KEYS.CONVERSATION_SELECTED,
          newValue: JSON.stringify({ id: stored.id, timestamp: Date.now() }),
          storageArea: localStorage,
        }),
      );
    });
    await waitFor(() => expect(result.current.currentConversationId).toBe(stored.id));
    // Opening a stored conversation does not open the answer popover by itself.
    expect(result.current.isPopoverOpen).toBe(false);
  });

  it("Ctrl+K and the arrow keys act only while the answer area is open", async () => {
    const { result } = renderCompletion();
    const area = document.createElement("div");
    area.scrollBy = vi.fn() as unknown as typeof area.scrollBy;
    (result.current.responseAreaRef as { current: HTMLDivElement | null }).current = area;

    const press = (key: string, init: KeyboardEventInit = {}) =>
      act(() => {
        window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));
      });

    press("k", { ctrlKey: true });
    press("ArrowDown");
    expect(result.current.keepEngaged).toBe(false);
    expect(area.scrollBy).not.toHaveBeenCalled();

    act(() => result.current.setResponse("Shown"));
    press("ArrowDown");
    press("ArrowUp");
    expect(area.scrollBy).toHaveBeenNthCalledWith(1, { top: 100, behavior: "smooth" });
    expect(area.scrollBy).toHaveBeenNthCalledWith(2, { top: -100, behavior: "smooth" });
    press("k", { metaKey: true });
    expect(result.current.keepEngaged).toBe(true);
    press("K", { ctrlKey: true });
    expect(result.current.keepEngaged).toBe(false);
  });

  it.each([
    ["apart", true, 2],
    ["with the caller", false, 4],
  ])("a view that draws the answer %s re-renders %s times for four changes of it", (_, answerApart, renders) => {
    let count = 0;
    const { result } = renderHook(
      () => {
        count += 1;
        return useCompletion({ answerApart });
      },
      { wrapper },
    );
    const heard: string[] = [];
    const stop = result.current.answer.subscribe(() => heard.push(result.current.answer.get()));
    count = 0;
    // Opening (empty to text), two fragments, closing (text to empty).
    for (const text of ["The", "The an", "The answer", ""]) act(() => result.current.setResponse(text));
    stop();
    expect(count).toBe(renders);
    expect(heard).toEqual(["The", "The an", "The answer", ""]);
    if (answerApart) {
      act(() => result.current.setResponse("The"));
      act(() => result.current.setResponse("The answer"));
      expect(result.current.response).toBe("The");
      expect(result.current.answer.get()).toBe("The answer");
    }
  });

  it.each<[string, { autoScroll: boolean; engaged?: boolean; streaming?: boolean }, ScrollBehavior | null]>([
    ["jumps to the end of an answer that is streaming", { autoScroll: true, streaming: true }, "instant"],
    ["glides to the end of a complete answer", { autoScroll: true }, "smooth"],
    ["stays put with auto-scroll off", { autoScroll: false, streaming: true }, null],
    ["stays put in conversation mode", { autoScroll: true, engaged: true, streaming: true }, null],
  ])("following the answer %s", async (_, { autoScroll, engaged = false, streaming = false }, behavior) => {
    localStorage.setItem(STORAGE_KEYS.RESPONSE_SETTINGS, JSON.stringify({ autoScroll }));
    handler = (_req, res) => {
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      res.write(sseDelta("Partial"));
    };
    const { result } = renderCompletion({ answerApart: true });
    const area = document.createElement("div");
    Object.defineProperty(area, "scrollHeight", { value: 640 });
    area.scrollTo = vi.fn() as unknown as typeof area.scrollTo;
    (result.current.responseAreaRef as { current: HTMLDivElement | null }).current = area;
    if (engaged) act(() => result.current.setKeepEngaged(true));
    if (streaming) {
      act(() => void result.current.submit("Q"));
      await waitFor(() => expect(result.current.answer.get()).toBe("Partial"));
    } else {
      act(() => result.current.setResponse("Complete"));
    }
    result.current.followAnswer();
    if (behavior) expect(area.scrollTo).toHaveBeenCalledWith({ top: 640, behavior });
    else expect(area.scrollTo).not.toHaveBeenCalled();
    act(() => result.current.cancel());
  });

  it("asks the window to expand and collapse on changes only", async () => {
    const resizeWindow = vi.fn();
    const { result } = renderCompletion({ resizeWindow });
    expect(resizeWindow).not.toHaveBeenCalled();
    act(() => result.current.setIsFilesPopoverOpen(true));
    act(() => result.current.setMicOpen(true));
    act(() => result.current.setIsFilesPopoverOpen(false));
    act(() => result.current.setMicOpen(false));
    act(() => result.current.setKeepEngaged(true));
    expect(resizeWindow.mock.calls).toEqual([[true], [false], [true]]);
  });

  it("cancels the running answer when it goes away", async () => {
    handler = (_req, res) => {
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      res.write(sseDelta("Never finished"));
    };
    const { result, unmount } = renderCompletion();
    act(() => void result.current.submit("Q"));
    await waitFor(() => expect(result.current.response).toBe("Never finished"));
    const aborts = server.clientAborts;
    unmount();
    await waitFor(() => expect(server.clientAborts).toBe(aborts + 1));
    expect(sqlite.direct().prepare("SELECT COUNT(*) AS n FROM conversations").get()).toEqual({ n: 0 });
  });
});

describe("useChatCompletion", () => {
  it("continues the view's conversation through its setter and offers the voice input's choices", async () => {
    await saveConversation(stored);
    const { result } = renderHook(
      () => {
        const [conversation, setConversation] = useState<Conversation | null>(stored);
        return { conversation, completion: useChatCompletion({ conversationId: stored.id, conversation, setConversation }) };
      },
      { wrapper },
    );
    expect(result.current.completion.allSttProviders.length).toBeGreaterThan(0);
    expect(result.current.completion.selectedSttProvider).toEqual(expect.objectContaining({ provider: expect.any(String) }));
    await act(() => result.current.completion.submit("Follow-up"));
    expect(result.current.conversation!.messages.map((m) => m.content)).toEqual(["Q", "A", "Follow-up", "Hook answer"]);
    expect(result.current.completion).toMatchObject({ isLoading: false, error: null, input: "" });
  });

  it("leaves the viewed conversation when the store announces its deletion", async () => {
    await saveConversation(stored);
    const { result } = renderHook(
      () => {
        const [conversation, setConversation] = useState<Conversation | null>(stored);
        return { conversation, completion: useChatCompletion({ conversationId: stored.id, conversation, setConversation }) };
      },
      { wrapper },
    );
    await act(() => bridgeUp());
    await act(async () => {
      await deleteConversation(stored.id);
    });
    await waitFor(() => expect(result.current.conversation).toBeNull());
    await act(() => result.current.completion.submit("After the deletion"));
    expect(result.current.conversation!.messages.map((m) => m.content)).toEqual(["After the deletion", "Hook answer"]);
  });
});
