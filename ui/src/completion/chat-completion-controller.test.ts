import type { ServerResponse } from "node:http";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import {
  routeHttpToNode,
  sseDelta,
  startTestServer,
  testProvider,
  writeStream,
  type ReceivedRequest,
  type TestServer,
} from "@/engine/chat/testing";
import { DEFAULT_SCREENSHOT_AUTO_PROMPT } from "@/engine/settings";
import { primeSecretsForTests, resetSecretsForTests } from "@/engine/settings/secrets";
import type { Conversation, Message } from "@/store/conversations";
import { deleteConversation, saveConversation } from "@/store/history";
import { installSqliteBridge, type SqliteBridge } from "@/store/testing/sqlite-bridge";
import {
  createChatCompletionController,
  type ChatCompletionController,
  type ChatCompletionState,
} from "./chat-completion-controller";
import type { CompletionContext } from "./completion-controller";
import { MAX_FILES, NO_PROVIDER_SELECTED, SAVE_FAILED, UPLOAD_LIMIT } from "./texts";
import {
  conversationRows,
  imageFile,
  messageRows,
  pasteOf,
  receivedImages,
  receivedUserText,
  seedVariables,
} from "./test-support";

const PNG = "iVBORw0KGgoAAAANSUhEUg==";
const VIEW_ID = "conv_100_view";

let server: TestServer;
let handler: (request: ReceivedRequest, res: ServerResponse) => void | Promise<void>;

beforeAll(async () => {
  server = await startTestServer((request, res) => handler(request, res));
});
afterAll(() => server.close());

let sqlite: SqliteBridge;
let context: CompletionContext;
let controller: ChatCompletionController;
/** The view's conversation, as its setter leaves it. */
let viewed: Conversation | null;
/** Every conversation the view was given, in order. */
let shown: (Conversation | null)[];
let scrolls: number;

const msg = (id: string, role: Message["role"], content: string, timestamp: number): Message => ({
  id,
  role,
  content,
  timestamp,
});

const earlier: Message[] = [msg("msg_100_user", "user", "Earlier question", 100), msg("msg_101_assistant", "assistant", "Earlier answer", 101)];

beforeEach(() => {
  localStorage.clear();
  server.received.length = 0;
  sqlite = installSqliteBridge();
  routeHttpToNode(sqlite.bridge);
  primeSecretsForTests({ "test-chat/API_KEY": "sk-chat" });
  seedVariables();
  handler = (_req, res) => writeStream(res, ["Fresh ", "answer"]);
  context = {
    systemPrompt: "",
    selectedAIProvider: { provider: "test-chat", variables: {} },
    allAiProviders: [testProvider(server.origin)],
    screenshotConfiguration: { mode: "manual", autoPrompt: DEFAULT_SCREENSHOT_AUTO_PROMPT, enabled: true },
  };
  viewed = null;
  shown = [];
  scrolls = 0;
  controller = createChatCompletionController({
    getContext: () => context,
    getConversationId: () => VIEW_ID,
    getConversation: () => viewed,
    setConversation: (update) => {
      viewed = update(viewed);
      shown.push(viewed);
    },
    scrollToEnd: () => {
      scrolls += 1;
    },
    skipsPermissionCheck: () => true,
  });
});

afterEach(async () => {
  controller.dispose();
  resetSecretsForTests();
  await sqlite.dispose();
});

const state = (): ChatCompletionState => controller.store.get();
const contents = (c: Conversation | null) => (c?.messages ?? []).map((m) => m.content);

async function viewStored(title = "Stored title", createdAt = 100): Promise<Conversation> {
  const c: Conversation = { id: VIEW_ID, title, createdAt, updatedAt: 101, messages: earlier };
  await saveConversation(c);
  viewed = c;
  return c;
}

describe("continuing the viewed conversation", () => {
  it("shows the question at once, streams the answer in, saves and shows the stored result", async () => {
    await viewStored();
    let finish: () => void = () => {};
    handler = (_req, res) => {
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      res.write(sseDelta("Fresh "));
      finish = () => res.end(`${sseDelta("answer")}data: [DONE]\n\n`);
    };
    await controller.addFile(imageFile("a.png"));
    controller.setInput("New question");
    const running = controller.submit();

    await vi.waitFor(() => expect(contents(viewed)).toEqual(["Earlier question", "Earlier answer", "New question", "Fresh "]));
    const user = viewed!.messages[2]!;
    expect(user.id).toBe(`msg_${user.timestamp}_user`);
    expect(viewed!.messages[3]).toEqual(msg(`msg_${user.timestamp + 1}_assistant`, "assistant", "Fresh ", user.timestamp + 1));
    expect(state()).toMatchObject({ input: "", attachedFiles: [], isLoading: true, error: null });
    expect(contents(shown[0]!)).toEqual(["Earlier question", "Earlier answer", "New question"]);

    finish();
    await running;
    expect(state().isLoading).toBe(false);
    expect(messageRows(sqlite).map((m) => m.content)).toEqual(["Earlier question", "Earlier answer", "New question", "Fresh answer"]);
    expect(contents(viewed)).toEqual(["Earlier question", "Earlier answer", "New question", "Fresh answer"]);
    // Shown as read back: the stored updated_at, which the message triggers set.
    expect(viewed!.updatedAt).toBe(user.timestamp + 1);

    const sentMessages = (server.received[0]!.json() as { messages: { role: string; content: unknown }[] }).messages;
    expect(sentMessages.slice(1, 3)).toEqual([
      { role: "user", content: "Earlier question" },
      { role: "assistant", content: "Earlier answer" },
    ]);
    expect(receivedImages(server.received[0]!)).toHaveLength(1);
    expect(scrolls).toBeGreaterThan(0);
  });

  it.each([
    ["the stored title and createdAt first", true, { title: "View title", createdAt: 200 }, "Stored title", 100],
    ["the view's when nothing is stored", false, { title: "View title", createdAt: 200 }, "View title", 200],
    ["the question and now without either", false, null, "Brand new question", "now"],
    ["the question when the view's title is empty", false, { title: "", createdAt: 300 }, "Brand new question", 300],
  ] as const)("title and createdAt: %s", async (_name, stored, view, title, createdAt) => {
    if (stored) await viewStored("Stored title", 100);
    if (view) viewed = { id: VIEW_ID, title: view.title, createdAt: view.createdAt, updatedAt: view.createdAt, messages: [] };
    const before = Date.now();
    await controller.submit("  Brand new question ");
    const [row] = conversationRows(sqlite);
    expect(row!.title).toBe(title);
    if (createdAt === "now") expect(row!.created_at).toBeGreaterThanOrEqual(before);
    else expect(row!.created_at).toBe(createdAt);
    expect(viewed!.title).toBe(title);
  });

  it("sends the auto prompt for an image-only question", async () => {
    context.screenshotConfiguration = { ...context.screenshotConfiguration, autoPrompt: "What is this?" };
    await controller.addFile(imageFile("only.png"));
    await controller.submit();
    expect(receivedUserText(server.received[0]!)).toBe("What is this?");
    expect(contents(viewed)).toEqual(["What is this?", "Fresh answer"]);
  });

  it("refuses without a provider and shows nothing", async () => {
    await viewStored();
    context.selectedAIProvider = { provider: "", variables: {} };
    await controller.submit("Q");
    expect(state()).toMatchObject({ error: NO_PROVIDER_SELECTED, isLoading: false, input: "Q" });
    expect(shown).toEqual([]);
  });
});

describe("failures and cancels are never saved, nor sent back later", () => {
  it("a 401 takes the question off the view and puts it back in the box with its images", async () => {
    const before = await viewStored();
    handler = (_req, res) => {
      res.writeHead(401, { "Content-Type": "application/json" });
      res.end('{"error":"no"}');
    };
    await controller.addFile(imageFile("a.png"));
    await controller.submit("  Retry this ");
    expect(state()).toMatchObject({ error: 'API request failed: 401 Unauthorized - {"error":"no"}', isLoading: false, input: "  Retry this " });
    expect(state().attachedFiles.map((f) => f.name)).toEqual(["a.png"]);
    expect(contents(viewed)).toEqual(contents(before));
    expect(messageRows(sqlite).map((m) => m.content)).toEqual(["Earlier question", "Earlier answer"]);
  });

  it("a network failure saves nothing", async () => {
    const closed = await startTestServer(() => {});
    await closed.close();
    context.allAiProviders = [testProvider(closed.origin)];
    await controller.submit("Q");
    expect(state().error).toMatch(/^Network error during API request: /);
    expect(conversationRows(sqlite)).toEqual([]);
    expect(contents(viewed)).toEqual([]);
  });

  it.each([
    [
      "a broken stream",
      (_req: ReceivedRequest, res: ServerResponse) => {
        res.writeHead(200, { "Content-Type": "text/event-stream" });
        res.write(sseDelta("Half"));
        setTimeout(() => res.socket?.destroy(), 20);
      },
      false,
    ],
    [
      "a cancel",
      (_req: ReceivedRequest, res: ServerResponse) => {
        res.writeHead(200, { "Content-Type": "text/event-stream" });
        res.write(sseDelta("Half"));
      },
      true,
    ],
  ])("after %s the partial answer stays shown, and the next question leaves it out", async (_name, serve, cancel) => {
    await viewStored();
    handler = serve;
    const first = controller.submit("Unlucky");
    await vi.waitFor(() => expect(contents(viewed)).toContain("Half"));
    if (cancel) controller.cancel();
    await first;
    expect(contents(viewed)).toEqual(["Earlier question", "Earlier answer", "Unlucky", "Half"]);
    expect(state().isLoading).toBe(false);
    expect(state().error === null).toBe(cancel);
    expect(messageRows(sqlite)).toHaveLength(2);

    handler = (_req, res) => writeStream(res, ["Fine"]);
    await controller.submit("Next");
    const sent = (server.received[1]!.json() as { messages: { content: unknown }[] }).messages.map((m) => m.content);
    expect(JSON.stringify(sent)).not.toContain("Unlucky");
    expect(JSON.stringify(sent)).not.toContain("Half");
    expect(messageRows(sqlite).map((m) => m.content)).toEqual(["Earlier question", "Earlier answer", "Next", "Fine"]);
    expect(contents(viewed)).toEqual(["Earlier question", "Earlier answer", "Next", "Fine"]);
  });

  it("a second question while one streams drops the first one's late text", async () => {
    await viewStored();
    handler = async (request, res) => {
      if (receivedUserText(request) === "first") {
        res.writeHead(200, { "Content-Type": "text/event-stream" });
        res.write(sseDelta("old-1"));
        await server.waitForRequest(2);
        res.end(sseDelta("old-2"));
        return;
      }
      writeStream(res, ["new"]);
    };
    const first = controller.submit("first");
    await vi.waitFor(() => expect(contents(viewed)).toContain("old-1"));
    const mark = shown.length;
    await controller.submit("second");
    await first;
    const later = shown.slice(mark).flatMap(contents);
    expect(later.some((text) => text.includes("old"))).toBe(false);
    expect(later).not.toContain("first");
    expect(contents(viewed)).toEqual(["Earlier question", "Earlier answer", "second", "new"]);
    expect(messageRows(sqlite).map((m) => m.content)).toEqual(["Earlier question", "Earlier answer", "second", "new"]);
  });
});

describe("saves held back by a busy database", () => {
  const answerTo = (request: ReceivedRequest) => `Answer to ${receivedUserText(request)}`;
  const storedContents = () => messageRows(sqlite).map((m) => m.content);
  const sentHistory = (n: number) =>
    (server.received[n]!.json() as { messages: { content: unknown }[] }).messages.slice(1, -1).map((m) => m.content);

  beforeEach(async () => {
    await viewStored();
    handler = (request, res) => writeStream(res, [answerTo(request)]);
  });

  async function answeredAndHeld(question: string) {
    const hold = sqlite.holdBatches();
    const running = controller.submit(question);
    await hold.waiting();
    expect(state().isLoading).toBe(false);
    return { hold, running };
  }

  async function streaming(question: string) {
    let finish = () => {};
    handler = (request, res) => {
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      res.write(sseDelta("Answer to "));
      finish = () => res.end(`${sseDelta(receivedUserText(request))}data: [DONE]\n\n`);
    };
    const running = controller.submit(question);
    await vi.waitFor(() => expect(contents(viewed).at(-1)).toBe("Answer to "));
    return { running, finish: () => finish() };
  }

  it.each([
    ["while the second answer streams", true],
    ["once the second answer is in", false],
  ])("a question asked while the previous answer is saved keeps both (released %s)", async (_name, midStream) => {
    const first = await answeredAndHeld("Q1");
    const second = await streaming("Q2");
    // The first exchange stays on screen above the second question.
    expect(contents(viewed)).toEqual(["Earlier question", "Earlier answer", "Q1", "Answer to Q1", "Q2", "Answer to "]);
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

    const all = ["Earlier question", "Earlier answer", "Q1", "Answer to Q1", "Q2", "Answer to Q2"];
    expect(sentHistory(1)).toEqual(all.slice(0, 4));
    expect(storedContents()).toEqual(all);
    expect(contents(viewed)).toEqual(all);
    expect(conversationRows(sqlite)).toEqual([expect.objectContaining({ id: VIEW_ID, title: "Stored title", created_at: 100 })]);
    expect(state().error).toBeNull();
  });

  it("a held save that fails is left out of the next one, which still lands", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    sqlite.failWhen((s) => (s.query.startsWith("INSERT INTO messages") && s.values[3] === "Q1" ? "disk I/O error" : undefined));
    const first = await answeredAndHeld("Q1");
    const second = await streaming("Q2");
    second.finish();
    await vi.waitFor(() => expect(state().isLoading).toBe(false));
    first.hold.release();
    await Promise.all([first.running, second.running]);

    expect(storedContents()).toEqual(["Earlier question", "Earlier answer", "Q2", "Answer to Q2"]);
    expect(contents(viewed)).toEqual(storedContents());
    expect(state().error).toBe(SAVE_FAILED);
    // The question of the failed save is back in the box for a retry.
    expect(state().input).toBe("Q1");
  });

  describe("deleted conversations are not saved again", () => {
    it("the viewed conversation deleted while its save is held is not brought back; the view starts over", async () => {
      // The store logs the update that found the conversation gone.
      vi.spyOn(console, "error").mockImplementation(() => {});
      const first = await answeredAndHeld("Q1");
      await deleteConversation(VIEW_ID);
      controller.onConversationsDeleted({ ids: [VIEW_ID], all: false });
      expect(viewed).toBeNull();
      first.hold.release();
      await first.running;
      expect(conversationRows(sqlite)).toEqual([]);
      expect(messageRows(sqlite)).toEqual([]);
      expect(state().error).toBeNull();

      // A question asked afterwards starts the conversation anew, without the deleted messages.
      await controller.submit("Q2");
      expect(sentHistory(1)).toEqual([]);
      expect(storedContents()).toEqual(["Q2", "Answer to Q2"]);
      expect(conversationRows(sqlite)).toEqual([expect.objectContaining({ title: "Q2" })]);
    });

    it("a conversation this view stored and found deleted before the notice came is not created again", async () => {
      await controller.submit("Q1");
      sqlite.direct().prepare("DELETE FROM conversations WHERE id = ?").run(VIEW_ID);
      await controller.submit("Q2");
      expect(conversationRows(sqlite)).toEqual([]);
      expect(state().error).toBeNull();
    });

    it.each([
      ["another conversation", { ids: ["conv_other"], all: false }, false],
      ["every conversation", { ids: [], all: true }, true],
    ])("a deletion of %s while an answer streams", async (_name, deleted, stops) => {
      const second = await streaming("Q1");
      controller.onConversationsDeleted(deleted);
      second.finish();
      await second.running;
      expect(viewed === null).toBe(stops);
      expect(storedContents()).toEqual(
        stops ? ["Earlier question", "Earlier answer"] : ["Earlier question", "Earlier answer", "Q1", "Answer to Q1"],
      );
    });
  });
});

describe("attachments and screenshots", () => {
  beforeEach(() => {
    sqlite.bridge.handle("capture_to_base64", () => PNG);
  });

  async function fillUp() {
    await controller.handleFileSelect([1, 2, 3, 4, 5, 6].map((n) => imageFile(`${n}.png`)));
    expect(state().attachedFiles).toHaveLength(MAX_FILES);
  }

  it.each([
    ["the picker", () => controller.handleFileSelect([imageFile("seventh.png")]), null],
    ["a paste", () => controller.handlePaste(pasteOf([imageFile("seventh.png")])), null],
    ["a screenshot", () => controller.handleScreenshotSubmit(PNG, "Explain"), UPLOAD_LIMIT],
  ])("a seventh image is refused by %s", async (_name, act, error) => {
    await fillUp();
    await act();
    expect(state().attachedFiles).toHaveLength(MAX_FILES);
    expect(state().attachedFiles.some((f) => f.name === "seventh.png" || f.name.startsWith("screenshot_"))).toBe(false);
    expect(state().error).toBe(error);
    expect(server.received).toHaveLength(0);
  });

  it("a manual screenshot is attached", async () => {
    await controller.captureScreenshot();
    expect(state().attachedFiles).toEqual([expect.objectContaining({ type: "image/png", base64: PNG, size: PNG.length })]);
    expect(state().isScreenshotLoading).toBe(false);
  });

  it("an auto screenshot is attached, put in the box and asked with every attachment", async () => {
    context.screenshotConfiguration = { mode: "auto", autoPrompt: "Read the screen", enabled: true };
    await controller.addFile(imageFile("mine.png", "MINE"));
    await controller.captureScreenshot();
    const sent = server.received[0]!;
    expect(receivedUserText(sent)).toBe("Read the screen");
    expect(receivedImages(sent)).toEqual([`data:image/png;base64,${btoa("MINE")}`, `data:image/png;base64,${PNG}`]);
    expect(state()).toMatchObject({ input: "", attachedFiles: [], isScreenshotLoading: false });
    expect(contents(viewed)).toEqual(["Read the screen", "Fresh answer"]);
  });
});
