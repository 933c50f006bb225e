import type { ServerResponse } from "node:http";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ANSWER_TOO_LONG, MAX_ANSWER_CHARS } from "@/engine/chat";
import {
  chatAnswer,
  routeHttpToNode,
  sseDelta,
  startTestServer,
  testProvider,
  writeStream,
  type NodeHttpRoute,
  type ReceivedRequest,
  type TestServer,
} from "@/engine/chat/testing";
import type { ProviderRecord } from "@/engine/providers";
import { DEFAULT_SCREENSHOT_AUTO_PROMPT, STORAGE_KEYS } from "@/engine/settings";
import { primeSecretsForTests, resetSecretsForTests } from "@/engine/settings/secrets";
import type { Conversation } from "@/store/conversations";
import { deleteConversation, saveConversation } from "@/store/history";
import { installSqliteBridge, type SqliteBridge } from "@/store/testing/sqlite-bridge";
import {
  createCompletionController,
  type CompletionContext,
  type CompletionController,
  type CompletionState,
} from "./completion-controller";
import { setListenCapturing } from "./listen-capture-flag";
import {
  CONVERSATION_NOT_FOUND,
  INVALID_CONVERSATION_SELECTED,
  INVALID_PROVIDER,
  MAX_FILES,
  NO_PROVIDER_SELECTED,
  SAVE_FAILED,
  SCREENSHOT_FAILED,
  UPLOAD_LIMIT,
} from "./texts";
import {
  conversationRows,
  imageFile,
  messageRows,
  pasteOf,
  receivedUserText,
  receivedImages,
  seedVariables,
} from "./test-support";

const PNG = "iVBORw0KGgoAAAANSUhEUg==";

let server: TestServer;
let handler: (request: ReceivedRequest, res: ServerResponse) => void | Promise<void>;

beforeAll(async () => {
  server = await startTestServer((request, res) => handler(request, res));
});
afterAll(() => server.close());

let sqlite: SqliteBridge;
let route: NodeHttpRoute;
let context: CompletionContext;
let controller: CompletionController;
let focused: number;

function chatProvider(origin = server.origin): ProviderRecord {
  return testProvider(origin);
}

beforeEach(() => {
  localStorage.clear();
  server.received.length = 0;
  sqlite = installSqliteBridge();
  route = routeHttpToNode(sqlite.bridge);
  primeSecretsForTests({ "test-chat/API_KEY": "sk-chat", "test-image/API_KEY": "sk-image" });
  seedVariables();
  handler = (_req, res) => writeStream(res, ["The ", "answer"]);
  context = {
    systemPrompt: "Be helpful",
    selectedAIProvider: { provider: "test-chat", variables: {} },
    allAiProviders: [chatProvider(), testProvider(server.origin, { id: "test-image", path: "/image" })],
    screenshotConfiguration: { mode: "manual", autoPrompt: DEFAULT_SCREENSHOT_AUTO_PROMPT, enabled: true },
  };
  focused = 0;
  controller = createCompletionController({
    getContext: () => context,
    focusInput: () => {
      focused += 1;
    },
    skipsPermissionCheck: () => true,
  });
});

afterEach(async () => {
  controller.dispose();
  setListenCapturing(false);
  resetSecretsForTests();
  await sqlite.dispose();
});

const state = (): CompletionState => controller.store.get();

describe("asking a question", () => {
  it("streams the answer, saves the exchange and clears the box", async () => {
    await controller.addFile(imageFile("a.png"));
    const before = Date.now();
    await controller.submit("  What is 2+2?  ");
    const after = Date.now();

    expect(receivedUserText(server.received[0]!)).toBe("What is 2+2?");
    expect(receivedImages(server.received[0]!)).toHaveLength(1);
    const s = state();
    expect(s).toMatchObject({ response: "The answer", isLoading: false, error: null, input: "", attachedFiles: [] });
    expect(s.currentConversationId).toMatch(/^conv_\d+_[0-9a-z]{1,9}$/);

    const [user, assistant] = s.conversationHistory;
    const now = user!.timestamp;
    expect(now).toBeGreaterThanOrEqual(before);
    expect(now).toBeLessThanOrEqual(after);
    expect(user).toEqual({ id: `msg_${now}_user`, role: "user", content: "What is 2+2?", timestamp: now });
    expect(assistant).toEqual({
      id: `msg_${now + 1}_assistant`,
      role: "assistant",
      content: "The answer",
      timestamp: now + 1,
    });

    const [row] = conversationRows(sqlite);
    expect(row).toMatchObject({ id: s.currentConversationId, title: "What is 2+2?", created_at: now });
    expect(messageRows(sqlite).map((m) => [m.role, m.content, m.attached_files])).toEqual([
      ["user", "What is 2+2?", null],
      ["assistant", "The answer", null],
    ]);
    await vi.waitFor(() => expect(focused).toBe(1));
  });

  it("sends the screenshot configuration's auto prompt for an image-only question", async () => {
    context.screenshotConfiguration = { ...context.screenshotConfiguration, autoPrompt: "Describe the picture" };
    await controller.addFile(imageFile("only.png", "PIXELS"));
    await controller.submit();
    const sent = server.received[0]!;
    expect(receivedUserText(sent)).toBe("Describe the picture");
    expect(receivedImages(sent)).toEqual([`data:image/png;base64,${btoa("PIXELS")}`]);
    expect(state().conversationHistory[0]!.content).toBe("Describe the picture");
    expect(conversationRows(sqlite)[0]!.title).toBe("Describe the picture");
  });

  it.each([
    ["a blank box and no attachment", "   "],
    ["an empty box", ""],
  ])("does nothing with %s", async (_name, input) => {
    controller.setInput(input);
    await controller.submit();
    expect(route.opened).toBe(0);
    expect(state().isLoading).toBe(false);
  });

  it("drops every late fragment of a replaced request", async () => {
    const seen: string[] = [];
    controller.store.subscribe(() => seen.push(state().response));
    let firstStarted: () => void = () => {};
    const started = new Promise<void>((resolve) => (firstStarted = resolve));
    handler = async (request, res) => {
      if (receivedUserText(request) === "first") {
        res.writeHead(200, { "Content-Type": "text/event-stream" });
        res.write(sseDelta("old-1 "));
        firstStarted();
        await server.waitForRequest(2);
        // Whatever still gets through must not show.
        res.write(sseDelta("old-2 "));
        res.end(sseDelta("old-3"));
        return;
      }
      writeStream(res, ["new-1 ", "new-2"]);
    };
    const first = controller.submit("first");
    await started;
    await vi.waitFor(() => expect(state().response).toBe("old-1 "));
    await controller.submit("second");
    await first;

    expect(state().response).toBe("new-1 new-2");
    expect(seen.some((r) => r.includes("old-2") || r.includes("old-3"))).toBe(false);
    expect(seen.filter((r) => r.includes("new") && r.includes("old"))).toEqual([]);
    expect(state().conversationHistory.map((m) => m.content)).toEqual(["second", "new-1 new-2"]);
    expect(messageRows(sqlite).map((m) => m.content)).toEqual(["second", "new-1 new-2"]);
    expect(route.cancelled.length).toBeGreaterThanOrEqual(1);
  });

  describe("the image provider", () => {
    it.each([
      ["an image with the separate image model on", "true", true, "/image"],
      ["no image with the separate image model on", "true", false, "/v1/chat/completions"],
      ["an image with the separate image model off", "false", true, "/v1/chat/completions"],
    ])("%s", async (_name, flag, withImage, path) => {
      localStorage.setItem(STORAGE_KEYS.USE_DIFFERENT_IMAGE_MODEL, flag);
      localStorage.setItem(STORAGE_KEYS.SELECTED_IMAGE_PROVIDER, JSON.stringify({ provider: "test-image", variables: {} }));
      if (withImage) await controller.addFile(imageFile("x.png"));
      await controller.submit("Look");
      const sent = server.received[0]!;
      expect(sent.path).toBe(path);
      expect(sent.headers["authorization"]).toBe(path === "/image" ? "Bearer sk-image" : "Bearer sk-chat");
      expect((sent.json() as { model: string }).model).toBe(path === "/image" ? "vision-model" : "chat-model");
    });
  });

  it.each([
    ["no chat provider", "", NO_PROVIDER_SELECTED],
    ["an unknown chat provider", "gone", INVALID_PROVIDER],
  ])("refuses with %s", async (_name, id, message) => {
    context.selectedAIProvider = { provider: id, variables: {} };
    await controller.submit("Hello");
    expect(state()).toMatchObject({ error: message, isLoading: false, input: "Hello" });
    expect(route.opened).toBe(0);
  });

  it("shows a missing API key with the operation's prefix", async () => {
    resetSecretsForTests();
    primeSecretsForTests({});
    await controller.submit("Hello");
    expect(state().error).toBe(
      "Error in fetchAIResponse: Missing required variable: API_KEY. Please configure it in settings.",
    );
    expect(conversationRows(sqlite)).toEqual([]);
  });
});

describe("titles and times", () => {
  it("titles a new conversation by its first question and keeps that title and createdAt later", async () => {
    await controller.submit("  First question  ");
    const id = state().currentConversationId!;
    const created = conversationRows(sqlite)[0]!.created_at;
    await controller.submit("Second question");

    const [row] = conversationRows(sqlite);
    expect(row).toMatchObject({ id, title: "First question", created_at: created });
    const history = state().conversationHistory;
    expect(history.map((m) => m.content)).toEqual(["First question", "The answer", "Second question", "The answer"]);
    // The message triggers leave updated_at at the newest message.
    expect(row!.updated_at).toBe(history[3]!.timestamp);
    // The second request carried the first exchange as history.
    const messages = (server.received[1]!.json() as { messages: { role: string; content: unknown }[] }).messages;
    expect(messages.slice(1, 3)).toEqual([
      { role: "user", content: "First question" },
      { role: "assistant", content: "The answer" },
    ]);
  });

  it("continues a loaded conversation with its stored title and createdAt", async () => {
    const stored = {
      id: "conv_1000_abc",
      title: "Stored title",
      createdAt: 1000,
      updatedAt: 2000,
      messages: [
        { id: "msg_1000_user", role: "user" as const, content: "Old", timestamp: 1000 },
        { id: "msg_1001_assistant", role: "assistant" as const, content: "Older answer", timestamp: 1001 },
      ],
    };
    await saveConversation(stored);
    controller.loadConversation(stored);
    const before = Date.now();
    await controller.submit("New question");

    const [row] = conversationRows(sqlite);
    expect(row).toMatchObject({ id: "conv_1000_abc", title: "Stored title", created_at: 1000 });
    expect(row!.updated_at).toBeGreaterThanOrEqual(before);
    expect(messageRows(sqlite).map((m) => m.content)).toEqual(["Old", "Older answer", "New question", "The answer"]);
  });

  it("titles a loaded conversation that has no messages yet by the new question", async () => {
    const empty = { id: "conv_5_empty", title: "Placeholder", createdAt: 5, updatedAt: 5, messages: [] };
    await saveConversation(empty);
    controller.loadConversation(empty);
    await controller.submit("Fresh start");
    expect(conversationRows(sqlite)[0]).toMatchObject({ title: "Fresh start", created_at: 5 });
  });
});

describe("failures become the error and nothing is saved", () => {
  const json = (status: number, body: string) => (_req: ReceivedRequest, res: ServerResponse) => {
    res.writeHead(status, { "Content-Type": "application/json" });
    res.end(body);
  };

  it.each([
    ["401", json(401, '{"error":"invalid key"}'), true, 'API request failed: 401 Unauthorized - {"error":"invalid key"}', ""],
    [
      "a whole answer that is not JSON",
      json(200, "not json at all"),
      false,
      /^Failed to parse non-streaming response: /,
      "",
    ],
    ["an empty body", json(200, ""), false, /^Failed to parse non-streaming response: /, ""],
    [
      "an answer path at an object",
      json(200, JSON.stringify({ choices: [{ message: { content: { a: 1 } } }] })),
      false,
      /is an object, not text$/,
      "",
    ],
    [
      "a stream that breaks after some text",
      (_req: ReceivedRequest, res: ServerResponse) => {
        res.writeHead(200, { "Content-Type": "text/event-stream" });
        res.write(sseDelta("Half an "));
        setTimeout(() => res.socket?.destroy(), 20);
      },
      true,
      /^Error reading stream: /,
      "Half an ",
    ],
    [
      "a gigantic streamed answer",
      (_req: ReceivedRequest, res: ServerResponse) =>
        writeStream(res, new Array<string>(3).fill("g".repeat(MAX_ANSWER_CHARS / 2))),
      true,
      ANSWER_TOO_LONG,
      "g".repeat(MAX_ANSWER_CHARS),
    ],
  ])("%s", async (_name, serve, streaming, error, shown) => {
    handler = serve;
    context.allAiProviders = [testProvider(server.origin, { streaming })];
    await controller.addFile(imageFile("keep.png"));
    await controller.submit("Keep me");

    const s = state();
    if (typeof error === "string") expect(s.error).toBe(error);
    else expect(s.error).toMatch(error);
    expect(s.response === shown).toBe(true);
    expect(s).toMatchObject({ isLoading: false, input: "Keep me", currentConversationId: null, conversationHistory: [] });
    expect(s.attachedFiles).toHaveLength(1);
    expect(conversationRows(sqlite)).toEqual([]);
    expect(messageRows(sqlite)).toEqual([]);
  });

  it("a network failure leaves a stored conversation as it was", async () => {
    const stored = {
      id: "conv_1_keep",
      title: "Kept",
      createdAt: 1,
      updatedAt: 2,
      messages: [
        { id: "msg_1_user", role: "user" as const, content: "Q", timestamp: 1 },
        { id: "msg_2_assistant", role: "assistant" as const, content: "A", timestamp: 2 },
      ],
    };
    await saveConversation(stored);
    controller.loadConversation(stored);
    const closed = await startTestServer(() => {});
    await closed.close();
    context.allAiProviders = [testProvider(closed.origin)];

    await controller.submit("Retry me");
    expect(state().error).toMatch(/^Network error during API request: .+/);
    expect(state()).toMatchObject({ input: "Retry me", response: "", conversationHistory: stored.messages });
    expect(conversationRows(sqlite)).toEqual([{ id: "conv_1_keep", title: "Kept", created_at: 1, updated_at: 2 }]);
    expect(messageRows(sqlite).map((m) => m.content)).toEqual(["Q", "A"]);

    // The retry against a working provider succeeds and saves once.
    context.allAiProviders = [chatProvider()];
    await controller.submit();
    expect(state()).toMatchObject({ error: null, input: "", response: "The answer" });
    expect(messageRows(sqlite).map((m) => m.content)).toEqual(["Q", "A", "Retry me", "The answer"]);
  });

  it("a stream that never sends [DONE] but ends is a complete answer", async () => {
    handler = (_req, res) => writeStream(res, ["Complete ", "anyway"], false);
    await controller.submit("Q");
    expect(state()).toMatchObject({ error: null, response: "Complete anyway" });
    expect(messageRows(sqlite).map((m) => m.content)).toEqual(["Q", "Complete anyway"]);
  });

  it("a failed save keeps the question and reports it", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    sqlite.failWhen((s) => (s.query.startsWith("INSERT INTO messages") ? "disk I/O error" : undefined));
    await controller.submit("Q");
    expect(state()).toMatchObject({ error: SAVE_FAILED, input: "Q", response: "The answer", currentConversationId: null });
    expect(logged).toHaveBeenCalledWith("Failed to save conversation:", expect.anything());
    expect(conversationRows(sqlite)).toEqual([]);
  });
});

describe("cancel, reset and conversations", () => {
  // Wrapped: an async function returning the promise would wait for it.
  async function streamingForever(): Promise<{ running: Promise<void> }> {
    handler = (_req, res) => {
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      res.write(sseDelta("Partial"));
    };
    const running = controller.submit("Q");
    await vi.waitFor(() => expect(state().response).toBe("Partial"));
    return { running };
  }

  it("cancel keeps the partial answer, saves nothing and stays silent", async () => {
    const { running } = await streamingForever();
    const aborts = server.clientAborts;
    controller.cancel();
    await running;
    expect(state()).toMatchObject({ isLoading: false, response: "Partial", error: null, input: "Q" });
    expect(conversationRows(sqlite)).toEqual([]);
    // The request is freed: the server sees its client go away.
    await vi.waitFor(() => expect(server.clientAborts).toBe(aborts + 1));
  });

  it("reset clears everything unless conversation mode is on", async () => {
    await controller.addFile(imageFile("a.png"));
    controller.setInput("typed");
    controller.setResponse("shown");
    controller.setKeepEngaged(true);
    controller.reset();
    expect(state()).toMatchObject({ input: "typed", response: "shown", attachedFiles: [expect.anything()] });
    controller.setKeepEngaged(false);
    controller.reset();
    expect(state()).toMatchObject({ input: "", response: "", error: null, attachedFiles: [] });
  });

  it("reset and startNewConversation stop a running answer", async () => {
    const { running } = await streamingForever();
    controller.startNewConversation();
    await running;
    expect(state()).toMatchObject({ isLoading: false, response: "", currentConversationId: null, conversationHistory: [] });
    expect(conversationRows(sqlite)).toEqual([]);
  });

  it.each([
    [undefined, INVALID_CONVERSATION_SELECTED],
    [42, INVALID_CONVERSATION_SELECTED],
    ["conv_missing", CONVERSATION_NOT_FOUND],
  ])("selecting %j reports %s", async (id, message) => {
    await controller.selectConversation(id);
    expect(state().error).toBe(message);
  });

  it("selecting a stored conversation makes it current and clears the box", async () => {
    const c = {
      id: "conv_9_x",
      title: "T",
      createdAt: 9,
      updatedAt: 9,
      messages: [{ id: "msg_9_user", role: "user" as const, content: "Hi", timestamp: 9 }],
    };
    await saveConversation(c);
    controller.setInput("draft");
    controller.setResponse("old");
    await controller.selectConversation("conv_9_x");
    expect(state()).toMatchObject({ currentConversationId: "conv_9_x", input: "", response: "", error: null });
    expect(state().conversationHistory.map((m) => m.content)).toEqual(["Hi"]);
  });

  it("the cross-window selection loads a stored conversation and ignores unknown or malformed ones", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    await saveConversation({ id: "conv_7_y", title: "Y", createdAt: 7, updatedAt: 7, messages: [] });
    controller.setInput("draft");
    await controller.onConversationSelectionStored("{not json");
    expect(logged).toHaveBeenCalledWith("Failed to parse conversation selection:", expect.anything());
    await controller.onConversationSelectionStored(JSON.stringify({ id: "conv_unknown", timestamp: 1 }));
    expect(state()).toMatchObject({ input: "draft", currentConversationId: null, error: null });
    await controller.onConversationSelectionStored(JSON.stringify({ id: "conv_7_y", timestamp: 2 }));
    expect(state()).toMatchObject({ input: "", currentConversationId: "conv_7_y" });
  });
});

describe("saves held back by a busy database", () => {
  const answerTo = (request: ReceivedRequest) => `Answer to ${receivedUserText(request)}`;
  /** The history a request carried: its messages between the system prompt and the question. */
  const sentHistory = (n: number) =>
    (server.received[n]!.json() as { messages: { content: unknown }[] }).messages.slice(1, -1).map((m) => m.content);
  const storedContents = () => messageRows(sqlite).map((m) => m.content);
  const conversationX: Conversation = {
    id: "conv_10_x",
    title: "Stored X",
    createdAt: 10,
    updatedAt: 11,
    messages: [
      { id: "msg_10_user", role: "user", content: "X question", timestamp: 10 },
      { id: "msg_11_assistant", role: "assistant", content: "X answer", timestamp: 11 },
    ],
  };

  beforeEach(() => {
    handler = (request, res) => writeStream(res, [answerTo(request)]);
  });

  /** Asks `question`; resolves once its answer is in and its save waits behind the hold. */
  async function answeredAndHeld(question: string) {
    const hold = sqlite.holdBatches();
    const running = controller.submit(question);
    await hold.waiting();
    expect(state()).toMatchObject({ isLoading: false, response: `Answer to ${question}` });
    return { hold, running };
  }

  /** Starts a question whose answer streams until `finish` is called. */
  async function streaming(question: string) {
    let finish = () => {};
    handler = (request, res) => {
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      res.write(sseDelta("Answer to "));
      finish = () => res.end(`${sseDelta(receivedUserText(request))}data: [DONE]\n\n`);
    };
    const running = controller.submit(question);
    await vi.waitFor(() => expect(state().response).toBe("Answer to "));
    return { running, finish: () => finish() };
  }

  it.each([
    ["while the second answer streams", true],
    ["once the second answer is in", false],
  ])("a question asked while the previous answer is saved keeps both (released %s)", async (_name, midStream) => {
    const first = await answeredAndHeld("Q1");
    const second = await streaming("Q2");
    if (midStream) {
      first.hold.release();
      await first.running;
      second.finish();
    } else {
      second.finish();
      await vi.waitFor(() => expect(state().isLoading).toBe(false));
      first.hold.release();
    }
    await Promise.all([first.running, second.running]);

    // The first exchange was on screen when the second question was asked: it went with it.
    expect(sentHistory(1)).toEqual(["Q1", "Answer to Q1"]);
    const rows = conversationRows(sqlite);
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ id: state().currentConversationId, title: "Q1" });
    expect(storedContents()).toEqual(["Q1", "Answer to Q1", "Q2", "Answer to Q2"]);
    expect(state().conversationHistory.map((m) => m.content)).toEqual(storedContents());
    expect(state()).toMatchObject({ input: "", error: null, response: "Answer to Q2" });
  });

  it("a held save that fails does not stop the next one, which starts the conversation", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    sqlite.failWhen((s) => (s.query.startsWith("INSERT INTO messages") && s.values[3] === "Q1" ? "disk I/O error" : undefined));
    const first = await answeredAndHeld("Q1");
    const second = await streaming("Q2");
    second.finish();
    await vi.waitFor(() => expect(state().isLoading).toBe(false));
    first.hold.release();
    await Promise.all([first.running, second.running]);

    expect(conversationRows(sqlite)).toEqual([expect.objectContaining({ title: "Q2" })]);
    expect(storedContents()).toEqual(["Q2", "Answer to Q2"]);
    expect(state().conversationHistory.map((m) => m.content)).toEqual(["Q2", "Answer to Q2"]);
    expect(state().error).toBe(SAVE_FAILED);
  });

  it("opening another conversation while a save is held stays there; the save still lands", async () => {
    await saveConversation(conversationX);
    const first = await answeredAndHeld("Q1");
    controller.loadConversation(conversationX);
    first.hold.release();
    await first.running;

    expect(state()).toMatchObject({ currentConversationId: conversationX.id, response: "", input: "" });
    expect(state().conversationHistory).toEqual(conversationX.messages);
    expect(conversationRows(sqlite).map((r) => r.title).sort()).toEqual(["Q1", "Stored X"]);

    await controller.submit("Q2");
    expect(sentHistory(1)).toEqual(["X question", "X answer"]);
    const inX = sqlite.direct().prepare("SELECT content FROM messages WHERE conversation_id = ? ORDER BY timestamp").all(conversationX.id);
    expect(inX).toEqual([{ content: "X question" }, { content: "X answer" }, { content: "Q2" }, { content: "Answer to Q2" }]);
  });

  it("coming back to a conversation whose save is held keeps its waiting exchange in the history", async () => {
    await saveConversation(conversationX);
    controller.loadConversation(conversationX);
    const first = await answeredAndHeld("Q1");
    controller.startNewConversation();
    controller.loadConversation(conversationX);
    first.hold.release();
    await first.running;
    await controller.submit("Q2");
    expect(sentHistory(1)).toEqual(["X question", "X answer", "Q1", "Answer to Q1"]);
    expect(storedContents()).toEqual(["X question", "X answer", "Q1", "Answer to Q1", "Q2", "Answer to Q2"]);
  });

  describe("deleted conversations are not saved again", () => {
    it("deleted while its save is held: not brought back, and the panel starts a new one", async () => {
      // The store logs the update that found the conversation gone.
      vi.spyOn(console, "error").mockImplementation(() => {});
      await saveConversation(conversationX);
      controller.loadConversation(conversationX);
      const first = await answeredAndHeld("Q1");
      await deleteConversation(conversationX.id);
      controller.onConversationsDeleted({ ids: [conversationX.id], all: false });
      expect(state()).toMatchObject({ currentConversationId: null, conversationHistory: [], response: "" });
      first.hold.release();
      await first.running;

      expect(conversationRows(sqlite)).toEqual([]);
      expect(messageRows(sqlite)).toEqual([]);
      expect(state()).toMatchObject({ currentConversationId: null, error: null });
    });

    it("deleted before its notice came: the answer stays shown but the conversation stays deleted", async () => {
      await saveConversation(conversationX);
      controller.loadConversation(conversationX);
      sqlite.direct().prepare("DELETE FROM conversations WHERE id = ?").run(conversationX.id);
      await controller.submit("Q1");

      expect(conversationRows(sqlite)).toEqual([]);
      expect(state()).toMatchObject({ response: "Answer to Q1", error: null, currentConversationId: null, conversationHistory: [] });
      // The next question starts a conversation of its own, without the deleted messages.
      await controller.submit("Q2");
      expect(sentHistory(1)).toEqual([]);
      expect(conversationRows(sqlite)).toEqual([expect.objectContaining({ title: "Q2" })]);
      expect(storedContents()).toEqual(["Q2", "Answer to Q2"]);
    });

    it.each([
      ["another conversation", { ids: ["conv_other"], all: false }, false],
      ["the current one", { ids: ["conv_other", "conv_10_x"], all: false }, true],
      ["every conversation", { ids: [], all: true }, true],
    ])("a deletion of %s", async (_name, deleted, leaves) => {
      await saveConversation(conversationX);
      controller.loadConversation(conversationX);
      controller.setInput("draft");
      controller.onConversationsDeleted(deleted);
      expect(state().currentConversationId).toBe(leaves ? null : conversationX.id);
      expect(state().input).toBe(leaves ? "" : "draft");
    });

    it("deleting every conversation leaves a new conversation with nothing stored alone", async () => {
      controller.setInput("being typed");
      controller.onConversationsDeleted({ ids: [], all: true });
      expect(state()).toMatchObject({ input: "being typed", currentConversationId: null });
    });
  });
});

describe("attachments", () => {
  it("the picker takes images in order up to the limit and ignores other files", async () => {
    const files = [
      imageFile("1.png"),
      new File(["text"], "notes.txt", { type: "text/plain" }),
      ...[2, 3, 4, 5, 6, 7, 8].map((n) => imageFile(`${n}.png`)),
    ];
    await controller.handleFileSelect(files);
    expect(state().attachedFiles.map((f) => f.name)).toEqual(["1.png", "2.png", "3.png", "4.png", "5.png", "6.png"]);
    expect(new Set(state().attachedFiles.map((f) => f.id)).size).toBe(MAX_FILES);
    const first = state().attachedFiles[0]!;
    expect(first).toMatchObject({ type: "image/png", base64: btoa("1.png-bytes"), size: "1.png-bytes".length });
    expect(first.id).toMatch(/^\d+$/);
  });

  async function fillUp() {
    await controller.handleFileSelect([1, 2, 3, 4, 5, 6].map((n) => imageFile(`${n}.png`)));
    expect(state().attachedFiles).toHaveLength(MAX_FILES);
  }

  it.each([
    ["the picker", async () => controller.handleFileSelect([imageFile("seventh.png")]), null],
    [
      "a paste",
      async () => {
        const paste = pasteOf([imageFile("seventh.png")]);
        await controller.handlePaste(paste);
        expect(paste.preventDefault).toHaveBeenCalled();
      },
      null,
    ],
    ["a manual screenshot", async () => controller.handleScreenshotSubmit(PNG), UPLOAD_LIMIT],
    ["an auto screenshot", async () => controller.handleScreenshotSubmit(PNG, "Explain"), UPLOAD_LIMIT],
  ])("a seventh image is refused by %s", async (_name, act, error) => {
    await fillUp();
    await act();
    expect(state().attachedFiles.map((f) => f.name)).not.toContain("seventh.png");
    expect(state().attachedFiles).toHaveLength(MAX_FILES);
    expect(state().error).toBe(error);
    expect(route.opened).toBe(0);
  });

  it("a paste without images is left to the field", async () => {
    const paste = pasteOf([new File(["x"], "a.txt", { type: "text/plain" })]);
    await controller.handlePaste(paste);
    expect(paste.preventDefault).not.toHaveBeenCalled();
    expect(state().attachedFiles).toEqual([]);
  });

  it("removing one, removing all", async () => {
    await controller.handleFileSelect([imageFile("a.png"), imageFile("b.png")]);
    controller.setIsFilesPopoverOpen(true);
    controller.removeFile(state().attachedFiles[0]!.id);
    expect(state().attachedFiles.map((f) => f.name)).toEqual(["b.png"]);
    controller.onRemoveAllFiles();
    expect(state()).toMatchObject({ attachedFiles: [], isFilesPopoverOpen: false });
  });
});

describe("screenshots", () => {
  beforeEach(() => {
    sqlite.bridge.handle("capture_to_base64", () => PNG);
    sqlite.bridge.handle("start_screen_capture", () => null);
  });

  it("a manual whole-screen screenshot is attached", async () => {
    await controller.captureScreenshot();
    const [shot] = state().attachedFiles;
    expect(shot!.name).toMatch(/^screenshot_\d+\.png$/);
    expect(shot).toMatchObject({ type: "image/png", base64: PNG, size: PNG.length });
    expect(shot!.name).toBe(`screenshot_${shot!.id}.png`);
    expect(state().isScreenshotLoading).toBe(false);
    expect(route.opened).toBe(0);
  });

  it("an auto screenshot is asked about at once, alone, and only the input is cleared", async () => {
    context.screenshotConfiguration = { mode: "auto", autoPrompt: "What is on screen?", enabled: true };
    await controller.addFile(imageFile("other.png"));
    await controller.captureScreenshot();
    const sent = server.received[0]!;
    expect(receivedUserText(sent)).toBe("What is on screen?");
    expect(receivedImages(sent)).toEqual([`data:image/png;base64,${PNG}`]);
    expect(state()).toMatchObject({ input: "", response: "The answer", isScreenshotLoading: false });
    expect(state().attachedFiles.map((f) => f.name)).toEqual(["other.png"]);
    expect(state().conversationHistory.map((m) => m.content)).toEqual(["What is on screen?", "The answer"]);
  });

  it("an area selection waits for the selection and takes one image from duplicate events", async () => {
    context.screenshotConfiguration = { ...context.screenshotConfiguration, enabled: false };
    await controller.captureScreenshot();
    expect(sqlite.bridge.callsTo("start_screen_capture")).toHaveLength(1);
    expect(state().isScreenshotLoading).toBe(true);
    await Promise.all([controller.onCapturedSelection(PNG), controller.onCapturedSelection(PNG)]);
    await controller.onCapturedSelection(PNG);
    controller.onCaptureClosed();
    expect(state().attachedFiles).toHaveLength(1);
    expect(state().isScreenshotLoading).toBe(false);
  });

  it("a selection nobody asked for is ignored, and capture-closed ends the spinner", async () => {
    await controller.onCapturedSelection(PNG);
    expect(state().attachedFiles).toEqual([]);
    context.screenshotConfiguration = { ...context.screenshotConfiguration, enabled: false };
    await controller.captureScreenshot();
    controller.onCaptureClosed();
    expect(state().isScreenshotLoading).toBe(false);
    await controller.onCapturedSelection(PNG);
    expect(state().attachedFiles).toEqual([]);
  });

  it("a failed capture reports the screenshot failure", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    sqlite.bridge.handle("capture_to_base64", () => {
      throw "No display";
    });
    await controller.captureScreenshot();
    expect(state()).toMatchObject({ error: SCREENSHOT_FAILED, isScreenshotLoading: false, attachedFiles: [] });
  });
});

describe("keys and the listen-mode query", () => {
  const key = (k: string, shiftKey = false) => ({ key: k, shiftKey, preventDefault: vi.fn() });

  it("Enter asks, Shift+Enter does not, Enter while loading does not", async () => {
    controller.setInput("Via Enter");
    const shifted = key("Enter", true);
    controller.handleKeyPress(shifted);
    expect(shifted.preventDefault).not.toHaveBeenCalled();
    expect(route.opened).toBe(0);

    const enter = key("Enter");
    controller.handleKeyPress(enter);
    expect(enter.preventDefault).toHaveBeenCalled();
    await vi.waitFor(() => expect(state().response).toBe("The answer"));
    await vi.waitFor(() => expect(state().input).toBe(""));
    expect(receivedUserText(server.received[0]!)).toBe("Via Enter");
  });

  it("Enter with only images attached does nothing", async () => {
    await controller.addFile(imageFile("a.png"));
    controller.handleKeyPress(key("Enter"));
    expect(route.opened).toBe(0);
  });

  it.each([
    ["the live transcript captures", true, "Question", false, false],
    ["there is nothing to ask", false, "  ", false, false],
    ["there is text", false, "Question", false, true],
    ["there is only an image", false, "", true, true],
  ])("when %s", async (_name, capturing, input, withImage, asks) => {
    setListenCapturing(capturing);
    controller.setInput(input);
    if (withImage) await controller.addFile(imageFile("a.png"));
    controller.onListenModeQuery();
    if (asks) await vi.waitFor(() => expect(state().conversationHistory).toHaveLength(2));
    expect(route.opened).toBe(asks ? 1 : 0);
  });

  it("voice toggle flips listening and the microphone popover", () => {
    controller.toggleVoiceInput();
    expect(state()).toMatchObject({ enableVAD: true, micOpen: true });
    controller.toggleVoiceInput();
    expect(state()).toMatchObject({ enableVAD: false, micOpen: false });
  });
});

describe("a gigantic whole answer", () => {
  it("is refused and nothing is saved", async () => {
    handler = (_req, res) => {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(chatAnswer("h".repeat(MAX_ANSWER_CHARS + 10)));
    };
    context.allAiProviders = [testProvider(server.origin, { streaming: false })];
    await controller.submit("Q");
    expect(state()).toMatchObject({ error: ANSWER_TOO_LONG, response: "", input: "Q" });
    expect(conversationRows(sqlite)).toEqual([]);
  });
});
