import type { ServerResponse } from "node:http";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "@/bus/testing";
import {
  DEFAULT_SYSTEM_PROMPT,
  LANGUAGES,
  MARKDOWN_FORMATTING_INSTRUCTIONS,
  RESPONSE_LENGTHS,
  setResponseSettings,
} from "@/engine/settings";
import {
  ANSWER_TOO_LONG,
  MAX_ANSWER_CHARS,
  ProviderError,
  buildEnhancedSystemPrompt,
  fetchAIResponse,
  type ChatOperationInput,
} from "./index";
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
} from "./testing";

const lengthText = (id: string) => RESPONSE_LENGTHS.find((l) => l.id === id)!.instruction;
const languageText = (id: string) => LANGUAGES.find((l) => l.id === id)!.instruction;

describe("buildEnhancedSystemPrompt", () => {
  beforeEach(() => localStorage.clear());

  it("with the default settings is the base prompt, the auto length instruction and the formatting rules", () => {
    expect(buildEnhancedSystemPrompt(DEFAULT_SYSTEM_PROMPT)).toBe(
      `${DEFAULT_SYSTEM_PROMPT} ${lengthText("auto")} ${MARKDOWN_FORMATTING_INSTRUCTIONS}`,
    );
  });

  it.each([
    ["short", "english", "Be brief.", ["Be brief.", lengthText("short"), languageText("english")]],
    ["medium", "japanese", "Base", ["Base", lengthText("medium"), languageText("japanese")]],
    ["auto", "auto", "", [lengthText("auto")]],
    ["medium", "german", null, [lengthText("medium"), languageText("german")]],
    // Ids the lists do not know contribute nothing.
    ["verbose", "klingon", "Base", ["Base"]],
  ])("length %s, language %s, base %j", (responseLength, language, base, parts) => {
    setResponseSettings({ responseLength, language, autoScroll: true });
    expect(buildEnhancedSystemPrompt(base)).toBe([...parts, MARKDOWN_FORMATTING_INSTRUCTIONS].join(" "));
  });

  it("reads the settings at every call", () => {
    expect(buildEnhancedSystemPrompt("P")).toContain(lengthText("auto"));
    setResponseSettings({ responseLength: "short", language: "french", autoScroll: false });
    const next = buildEnhancedSystemPrompt("P");
    expect(next).toContain(lengthText("short"));
    expect(next).toContain(languageText("french"));
    expect(next).not.toContain(lengthText("auto"));
  });
});

describe("fetchAIResponse against a real HTTP server", () => {
  let server: TestServer;
  let handler: (request: ReceivedRequest, res: ServerResponse) => void | Promise<void>;
  let route: NodeHttpRoute;

  beforeAll(async () => {
    server = await startTestServer((request, res) => handler(request, res));
  });
  afterAll(() => server.close());
  beforeEach(() => {
    localStorage.clear();
    server.received.length = 0;
    route = routeHttpToNode(installFakeBridge());
    handler = (_req, res) => writeStream(res, ["Hello", ", ", "world"]);
  });

  const selection = (variables: Record<string, string> = { API_KEY: "sk-chat", MODEL: "chat-model" }) => ({
    provider: "test-chat",
    variables,
  });

  function input(overrides: Partial<ChatOperationInput> = {}): ChatOperationInput {
    return {
      provider: testProvider(server.origin),
      selectedProvider: selection(),
      systemPrompt: "Base prompt",
      history: [],
      userMessage: "Question?",
      ...overrides,
    };
  }

  async function collect(op: ChatOperationInput): Promise<{ fragments: string[]; error: unknown }> {
    const fragments: string[] = [];
    try {
      for await (const f of fetchAIResponse(op)) fragments.push(f);
      return { fragments, error: null };
    } catch (error) {
      return { fragments, error };
    }
  }

  it("streams the fragments in order and sends prompt, history, question and variables", async () => {
    const history = [
      { role: "user", content: "Earlier" },
      { role: "assistant", content: "Reply" },
    ];
    const { fragments, error } = await collect(input({ history, userMessage: 'Say "hi"\n$$x$$' }));
    expect(error).toBeNull();
    expect(fragments).toEqual(["Hello", ", ", "world"]);

    const sent = server.received[0]!;
    expect(sent.path).toBe("/v1/chat/completions");
    expect(sent.headers["authorization"]).toBe("Bearer sk-chat");
    const body = sent.json() as { model: string; stream: boolean; messages: { role: string; content: unknown }[] };
    expect(body.model).toBe("chat-model");
    expect(body.stream).toBe(true);
    expect(body.messages[0]).toEqual({ role: "system", content: buildEnhancedSystemPrompt("Base prompt") });
    expect(body.messages.slice(1, 3)).toEqual(history);
    expect(body.messages[3]).toEqual({ role: "user", content: [{ type: "text", text: 'Say "hi"\n$$x$$' }] });
  });

  it("reads a whole answer from a provider that does not stream", async () => {
    handler = (_req, res) => {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(chatAnswer("All at once"));
    };
    const { fragments, error } = await collect(input({ provider: testProvider(server.origin, { streaming: false }) }));
    expect(error).toBeNull();
    expect(fragments).toEqual(["All at once"]);
    expect((server.received[0]!.json() as { stream?: unknown }).stream).toBeUndefined();
  });

  describe("image provider", () => {
    const imageProvider = () => testProvider(server.origin, { id: "test-image", path: "/image" });
    const imageSelection = { provider: "test-image", variables: { API_KEY: "sk-image", MODEL: "vision" } };

    it.each([
      ["with an image, to the image provider", ["aW1n"], "/image", "Bearer sk-image", "vision"],
      ["without images, to the chat provider", [], "/v1/chat/completions", "Bearer sk-chat", "chat-model"],
    ])("%s", async (_name, imagesBase64, path, auth, model) => {
      const { error } = await collect(
        input({ imageProvider: imageProvider(), selectedImageProvider: imageSelection, imagesBase64 }),
      );
      expect(error).toBeNull();
      const sent = server.received[0]!;
      expect(sent.path).toBe(path);
      expect(sent.headers["authorization"]).toBe(auth);
      expect((sent.json() as { model: string }).model).toBe(model);
    });

    it("keeps the chat provider when the image provider's selection is missing", async () => {
      await collect(input({ imageProvider: imageProvider(), selectedImageProvider: null, imagesBase64: ["aW1n"] }));
      expect(server.received[0]!.path).toBe("/v1/chat/completions");
      const user = (server.received[0]!.json() as { messages: { content: { image_url?: { url: string } }[] }[] })
        .messages[1]!;
      expect(user.content[1]!.image_url!.url).toBe("data:image/png;base64,aW1n");
    });
  });

  describe("failures before sending are raised with the operation's prefix", () => {
    it.each([
      ["no provider", { provider: null }, "Error in fetchAIResponse: Provider not provided"],
      ["no selection", { selectedProvider: null }, "Error in fetchAIResponse: Selected provider not provided"],
      [
        "a missing API key",
        { selectedProvider: { provider: "test-chat", variables: { MODEL: "m" } } },
        "Error in fetchAIResponse: Missing required variable: API_KEY. Please configure it in settings.",
      ],
      ["an empty question", { userMessage: "" }, "Error in fetchAIResponse: User message is required"],
      [
        "a template that is not curl",
        { provider: { ...testProvider("http://x"), curl: "curl -d 12" } },
        expect.stringMatching(/^Error in fetchAIResponse: Failed to parse curl: /),
      ],
    ])("%s", async (_name, overrides, message) => {
      const { fragments, error } = await collect(input(overrides as Partial<ChatOperationInput>));
      expect(fragments).toEqual([]);
      expect(error).toBeInstanceOf(Error);
      expect(error).not.toBeInstanceOf(ProviderError);
      expect((error as Error).message).toEqual(message);
      expect(server.received).toHaveLength(0);
    });

    it("sends nothing and yields nothing when the signal is already cancelled", async () => {
      const controller = new AbortController();
      controller.abort();
      const { fragments, error } = await collect(input({ signal: controller.signal }));
      expect({ fragments, error }).toEqual({ fragments: [], error: null });
      expect(route.opened).toBe(0);
    });
  });

  describe("failures after sending are ProviderErrors, never answer text", () => {
    const json = (status: number, body: string, type = "application/json") => (_req: ReceivedRequest, res: ServerResponse) => {
      res.writeHead(status, { "Content-Type": type });
      res.end(body);
    };

    it.each([
      [
        "401 with a body",
        json(401, '{"error":"bad key"}'),
        true,
        "http",
        'API request failed: 401 Unauthorized - {"error":"bad key"}',
      ],
      ["500 without a body", json(500, ""), true, "http", "API request failed: 500 Internal Server Error"],
      [
        "a whole answer that is not JSON",
        json(200, "<html>oops</html>", "text/html"),
        false,
        "parse",
        expect.stringMatching(/^Failed to parse non-streaming response: .*JSON/),
      ],
      [
        "an empty whole answer",
        json(200, ""),
        false,
        "parse",
        expect.stringMatching(/^Failed to parse non-streaming response: /),
      ],
      [
        "an answer path pointing at an object",
        json(200, JSON.stringify({ choices: [{ message: { content: { parts: ["a"] } } }] })),
        false,
        "parse",
        'Failed to parse non-streaming response: the value at "choices[0].message.content" is an object, not text',
      ],
      [
        "an answer path pointing at a list",
        json(200, JSON.stringify({ choices: [{ message: { content: ["a", "b"] } }] })),
        false,
        "parse",
        'Failed to parse non-streaming response: the value at "choices[0].message.content" is a list, not text',
      ],
      [
        "a whole answer without text at the path",
        json(200, JSON.stringify({ id: "x", choices: [] })),
        false,
        "empty",
        'The provider\'s answer has no text at "choices[0].message.content"',
      ],
      [
        "a stream that carries no text",
        (_req: ReceivedRequest, res: ServerResponse) => {
          res.writeHead(200, { "Content-Type": "text/event-stream" });
          res.end(": keep-alive\n\ndata: {not json}\n\ndata: [DONE]\n\n");
        },
        true,
        "empty",
        "The provider's answer stream carried no text",
      ],
      [
        "a stream holding only OpenAI's error event",
        (_req: ReceivedRequest, res: ServerResponse) => {
          res.writeHead(200, { "Content-Type": "text/event-stream" });
          res.end(`data: ${JSON.stringify({ error: { message: "Model overloaded", type: "server_error" } })}\n\n`);
        },
        true,
        "provider",
        "The provider reported an error: Model overloaded (server_error)",
      ],
      [
        "a stream holding only Anthropic's error event",
        (_req: ReceivedRequest, res: ServerResponse) => {
          res.writeHead(200, { "Content-Type": "text/event-stream" });
          res.end('event: error\ndata: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}}\n\n');
        },
        true,
        "provider",
        "The provider reported an error: Overloaded (overloaded_error)",
      ],
      [
        "a whole answer that is an error report",
        json(200, JSON.stringify({ error: { message: "Quota exceeded", code: 429 } })),
        false,
        "provider",
        "The provider reported an error: Quota exceeded (429)",
      ],
      [
        "a streaming provider answering 204",
        (_req: ReceivedRequest, res: ServerResponse) => {
          res.writeHead(204);
          res.end();
        },
        true,
        "no-body",
        "Streaming not supported or response body missing",
      ],
    ])("%s", async (_name, serve, streaming, kind, message) => {
      handler = serve;
      const { fragments, error } = await collect(input({ provider: testProvider(server.origin, { streaming }) }));
      expect(fragments).toEqual([]);
      expect(error).toBeInstanceOf(ProviderError);
      expect((error as ProviderError).kind).toBe(kind);
      expect((error as ProviderError).message).toEqual(message);
    });

    it("gives the number an answer path points at as its text", async () => {
      handler = json(200, JSON.stringify({ choices: [{ message: { content: 42 } }] }));
      const { fragments, error } = await collect(input({ provider: testProvider(server.origin, { streaming: false }) }));
      expect({ fragments, error }).toEqual({ fragments: ["42"], error: null });
    });

    it("shows at most 2000 characters of a huge error body", async () => {
      handler = json(502, "x".repeat(200_000), "text/plain");
      const { error } = await collect(input());
      const message = (error as ProviderError).message;
      expect(message).toBe(`API request failed: 502 Bad Gateway - ${"x".repeat(2000)}…`);
      expect((error as ProviderError).status).toBe(502);
    });

    it("reports a refused connection as a network error", async () => {
      const closed = await startTestServer(() => {});
      const origin = closed.origin;
      await closed.close();
      const { fragments, error } = await collect(input({ provider: testProvider(origin) }));
      expect(fragments).toEqual([]);
      expect((error as ProviderError).kind).toBe("network");
      expect((error as ProviderError).message).toMatch(/^Network error during API request: .+/);
    });

    it("delivers the fragments before a provider's error event, then the provider's message", async () => {
      handler = async (_req, res) => {
        res.writeHead(200, { "Content-Type": "text/event-stream" });
        res.write(sseDelta("The first part, "));
        await new Promise((resolve) => setTimeout(resolve, 20));
        res.write(`data: ${JSON.stringify({ error: { message: "The server had an error", type: "server_error" } })}\n\n`);
        res.write(sseDelta("never shown"));
        res.end("data: [DONE]\n\n");
      };
      const { fragments, error } = await collect(input());
      expect(fragments).toEqual(["The first part, "]);
      expect(error).toBeInstanceOf(ProviderError);
      expect((error as ProviderError).kind).toBe("provider");
      expect((error as ProviderError).message).toBe("The provider reported an error: The server had an error (server_error)");
    });

    it("delivers the fragments that arrived before a stream broke, then a stream error", async () => {
      handler = (_req, res) => {
        res.writeHead(200, { "Content-Type": "text/event-stream" });
        res.write(sseDelta("First half. "));
        res.write(sseDelta("Second half."));
        setTimeout(() => res.socket?.destroy(), 20);
      };
      const { fragments, error } = await collect(input());
      expect(fragments).toEqual(["First half. ", "Second half."]);
      expect((error as ProviderError).kind).toBe("stream");
      expect((error as ProviderError).message).toMatch(/^Error reading stream: .+/);
    });
  });

  it("takes a stream that ends without [DONE] as complete", async () => {
    handler = (_req, res) => writeStream(res, ["No ", "done ", "marker"], false);
    const { fragments, error } = await collect(input());
    expect({ fragments, error }).toEqual({ fragments: ["No ", "done ", "marker"], error: null });
  });

  describe("gigantic answers are refused, not cut", () => {
    it("a streamed answer past the limit ends in an error after what was shown", async () => {
      const piece = "y".repeat(100_000);
      handler = (_req, res) => writeStream(res, new Array<string>(12).fill(piece));
      const { fragments, error } = await collect(input());
      expect(fragments.join("").length).toBeLessThanOrEqual(MAX_ANSWER_CHARS);
      expect(fragments.length).toBe(10);
      expect((error as ProviderError).kind).toBe("too-large");
      expect((error as ProviderError).message).toBe(ANSWER_TOO_LONG);
    });

    it("a whole answer past the limit yields nothing", async () => {
      handler = json200(chatAnswer("z".repeat(MAX_ANSWER_CHARS + 1)));
      const { fragments, error } = await collect(input({ provider: testProvider(server.origin, { streaming: false }) }));
      expect(fragments).toEqual([]);
      expect((error as ProviderError).message).toBe(ANSWER_TOO_LONG);
    });

    it("a whole answer of just under the limit arrives whole", async () => {
      const text = "é".repeat(MAX_ANSWER_CHARS);
      handler = json200(chatAnswer(text));
      const { fragments, error } = await collect(input({ provider: testProvider(server.origin, { streaming: false }) }));
      expect(error).toBeNull();
      expect(fragments).toHaveLength(1);
      expect(fragments[0] === text).toBe(true);
    });
  });

  it("ends silently and frees the request when cancelled mid-stream", async () => {
    let release: () => void = () => {};
    handler = (_req, res) => {
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      res.write(sseDelta("first"));
      // Never ends by itself.
      release = () => res.end();
    };
    const controller = new AbortController();
    const fragments: string[] = [];
    for await (const f of fetchAIResponse(input({ signal: controller.signal }))) {
      fragments.push(f);
      controller.abort();
    }
    expect(fragments).toEqual(["first"]);
    expect(route.cancelled).toHaveLength(1);
    release();
  });
});

function json200(body: string) {
  return (_req: ReceivedRequest, res: ServerResponse) => {
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(body);
  };
}
