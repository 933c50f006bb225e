// Every built-in chat provider against a local server that answers with what that service
// really sends (fixtures/<id>/: its model list and a streamed answer in its wire shape, with
// comment lines, event names, keep-alives, usage chunks and final markers). The templates are
// the shipped ones; only the host is swapped for the local server, so paths, queries and
// headers are what the service would see.
import { readFileSync } from "node:fs";
import type { ServerResponse } from "node:http";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/bus/testing";
import { routeHttpToNode, startTestServer, type ReceivedRequest, type TestServer } from "@/engine/chat/testing";
import { AI_PROVIDERS } from "./catalogues";
import { buildChatRequest, sendProviderRequest } from "./chat-request";
import { fetchAvailableModels, testProviderConnection, type ModelEntry } from "./connection";
import { readStreamFragments } from "./stream";

const KEY = "sk-live-1234";
const ANSWER = "The screenshot shows a café menu ☕.";

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), "fixtures");

function fixture(id: string, name: string): string {
  return readFileSync(join(FIXTURES, id, name), "utf8");
}

interface Case {
  id: string;
  /** How the service reads the key. */
  key: { header: string; value: string };
  /** The address the model list is asked at (the real host's). */
  modelsUrl: string;
  models: ModelEntry[];
  /** What the connection test sends, and where. */
  test: { method: string; url: string };
  /** Answers the listing without a key, as the real service does. */
  publicList?: boolean;
  /** Takes any key at all (a local server asks for one only to fill the header). */
  anyKey?: boolean;
  /** Further answers of the service: path and query to fixture file. */
  extra?: Record<string, string>;
}

const bearer = { header: "authorization", value: `Bearer ${KEY}` };
const listAt = (url: string) => ({ method: "GET", url });

const CASES: Case[] = [
  {
    id: "openai",
    key: bearer,
    modelsUrl: "https://api.openai.com/v1/models",
    models: [{ id: "dall-e-3" }, { id: "gpt-4o" }, { id: "gpt-4o-mini" }, { id: "o3-mini" }, { id: "text-embedding-3-small" }],
    test: listAt("https://api.openai.com/v1/models"),
  },
  {
    id: "claude",
    key: { header: "x-api-key", value: KEY },
    modelsUrl: "https://api.anthropic.com/v1/models?limit=1000",
    models: [
      { id: "claude-3-5-haiku-20241022", contextLength: 200000 },
      { id: "claude-3-7-sonnet-20250219", contextLength: 200000 },
      { id: "claude-sonnet-4-20250514", contextLength: 200000 },
    ],
    test: { method: "POST", url: "https://api.anthropic.com/v1/messages" },
  },
  {
    id: "grok",
    key: bearer,
    modelsUrl: "https://api.x.ai/v1/models",
    models: [{ id: "grok-2-image-1212" }, { id: "grok-3" }, { id: "grok-3-mini" }, { id: "grok-4-0709" }],
    test: listAt("https://api.x.ai/v1/models"),
  },
  {
    id: "gemini",
    key: bearer,
    modelsUrl: "https://generativelanguage.googleapis.com/v1beta/openai/models",
    models: [
      { id: "models/embedding-001" },
      { id: "models/gemini-2.0-flash" },
      { id: "models/gemini-2.5-flash" },
      { id: "models/gemini-2.5-pro" },
    ],
    test: listAt("https://generativelanguage.googleapis.com/v1beta/openai/models"),
  },
  {
    id: "mistral",
    key: bearer,
    modelsUrl: "https://api.mistral.ai/v1/models",
    models: [
      { id: "codestral-latest", contextLength: 256000 },
      { id: "mistral-large-latest", contextLength: 131072 },
      { id: "mistral-small-latest", contextLength: 131072 },
      { id: "pixtral-12b-2409", contextLength: 131072 },
    ],
    test: listAt("https://api.mistral.ai/v1/models"),
  },
  {
    id: "cohere",
    key: bearer,
    modelsUrl: "https://api.cohere.com/v1/models?endpoint=chat&page_size=1000",
    models: [
      { id: "command-a-03-2025", contextLength: 256000 },
      { id: "command-a-vision-07-2025", contextLength: 128000 },
      { id: "command-r-08-2024", contextLength: 128000 },
      { id: "command-r7b-12-2024", contextLength: 128000 },
    ],
    test: listAt("https://api.cohere.com/v1/models?endpoint=chat&page_size=1000"),
  },
  {
    id: "groq",
    key: bearer,
    modelsUrl: "https://api.groq.com/openai/v1/models",
    models: [
      { id: "llama-3.3-70b-versatile", contextLength: 131072 },
      { id: "openai/gpt-oss-120b", contextLength: 131072 },
      { id: "qwen/qwen3-32b", contextLength: 131072 },
      { id: "whisper-large-v3", contextLength: 448 },
    ],
    test: listAt("https://api.groq.com/openai/v1/models"),
  },
  {
    id: "perplexity",
    key: bearer,
    modelsUrl: "https://api.perplexity.ai/v1/models",
    models: [{ id: "openai/gpt-5.2" }, { id: "sonar" }, { id: "sonar-pro" }, { id: "sonar-reasoning-pro" }],
    test: listAt("https://api.perplexity.ai/v1/models"),
  },
  {
    id: "openrouter",
    key: bearer,
    modelsUrl: "https://openrouter.ai/api/v1/models",
    models: [
      { id: "anthropic/claude-sonnet-4", contextLength: 200000 },
      { id: "google/gemini-2.5-flash", contextLength: 1048576 },
      { id: "openai/gpt-4o", contextLength: 128000 },
    ],
    test: listAt("https://openrouter.ai/api/v1/key"),
    publicList: true,
    extra: { "/api/v1/key": "key.json" },
  },
  {
    id: "ollama",
    key: bearer,
    modelsUrl: "http://127.0.0.1:11434/v1/models",
    models: [{ id: "llama3.2:latest" }, { id: "llava:7b" }, { id: "qwen2.5vl:7b" }],
    test: listAt("http://127.0.0.1:11434/v1/models"),
    anyKey: true,
  },
  {
    id: "deepseek",
    key: bearer,
    modelsUrl: "https://api.deepseek.com/v1/models",
    models: [{ id: "deepseek-chat" }, { id: "deepseek-reasoner" }],
    test: listAt("https://api.deepseek.com/v1/models"),
  },
];

/** Path and query of an address. */
function target(url: string): string {
  const parsed = new URL(url);
  return parsed.pathname + parsed.search;
}

/** Writes the text in small pieces, so lines and characters arrive split across reads. */
async function writeInPieces(res: ServerResponse, text: string, pieceBytes = 11): Promise<void> {
  const bytes = Buffer.from(text, "utf8");
  for (let at = 0; at < bytes.length; at += pieceBytes) {
    res.write(bytes.subarray(at, at + pieceBytes));
    await new Promise((resolve) => setImmediate(resolve));
  }
  res.end();
}

/** The service of one case, as the local server plays it. */
function serviceHandler(c: Case) {
  const provider = AI_PROVIDERS.find((p) => p.id === c.id)!;
  const chatPath = new URL(provider.curl.match(/https?:\/\/\S+/)![0]).pathname;
  return async (request: ReceivedRequest, res: ServerResponse) => {
    const keyed = c.anyKey === true || request.headers[c.key.header] === c.key.value;
    const json = (status: number, body: string) => {
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(body);
    };
    if (request.method === "GET" && request.path === target(c.modelsUrl) && (keyed || c.publicList)) {
      return json(200, fixture(c.id, "models.json"));
    }
    if (!keyed) return json(401, JSON.stringify({ error: { message: "Invalid API key", type: "invalid_request_error" } }));
    const extra = c.extra?.[request.path];
    if (request.method === "GET" && extra) return json(200, fixture(c.id, extra));
    if (request.method === "POST" && request.path === chatPath) {
      const body = request.json() as { stream?: boolean };
      // The anthropic-family test: a one-token message, answered whole.
      if (body.stream !== true) return json(200, JSON.stringify({ type: "message", content: [{ type: "text", text: "H" }] }));
      res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
      return writeInPieces(res, fixture(c.id, "stream.sse"));
    }
    json(404, JSON.stringify({ error: { message: "Not found" } }));
  };
}

interface Service {
  server: TestServer;
  /** The addresses asked for, with their real hosts. */
  asked: string[];
}

let current: { server: TestServer; fake: FakeBridge } | null = null;

afterEach(async () => {
  current?.fake.uninstall();
  await current?.server.close();
  current = null;
});

/** Starts the service and sends every request of the core's HTTP facility to it instead of the real host. */
async function startService(c: Case): Promise<Service> {
  const server = await startTestServer(serviceHandler(c));
  const fake = installFakeBridge();
  const asked: string[] = [];
  const redirected: FakeBridge = {
    ...fake,
    handle(name, handler) {
      fake.handle(
        name,
        name !== "http.open"
          ? handler
          : (args, call) => {
              const url = String(args["url"]);
              asked.push(url);
              return handler({ ...args, url: server.origin + target(url) }, call);
            },
      );
    },
  };
  routeHttpToNode(redirected);
  current = { server, fake };
  return { server, asked };
}

const templateOf = (id: string) => AI_PROVIDERS.find((p) => p.id === id)!.curl;
const VALUES = { API_KEY: KEY, MODEL: "the-model" };

it("covers every built-in chat provider", () => {
  expect(CASES.map((c) => c.id)).toEqual(AI_PROVIDERS.map((p) => p.id));
});

describe.each(CASES)("$id", (c) => {
  it("lists the models the service sends, from where it keeps them", async () => {
    const { asked, server } = await startService(c);
    await expect(fetchAvailableModels(templateOf(c.id), VALUES)).resolves.toEqual(c.models);
    expect(asked).toEqual([c.modelsUrl]);
    expect(server.received[0]!.headers[c.key.header]).toBe(c.key.value);
  });

  it("passes the connection test with the right key and fails it with a wrong one", async () => {
    const { asked } = await startService(c);
    await expect(testProviderConnection(templateOf(c.id), VALUES)).resolves.toEqual({
      success: true,
      latencyMs: expect.any(Number),
    });
    const wrong = await testProviderConnection(templateOf(c.id), { ...VALUES, API_KEY: "sk-wrong" });
    if (c.anyKey) expect(wrong.success).toBe(true);
    else expect(wrong).toMatchObject({ success: false, error: expect.stringMatching(/^401 Unauthorized — \{"error"/) });
    expect(asked).toEqual([c.test.url, c.test.url]);
  });

  it("reads the streamed answer piece by piece", async () => {
    const { server } = await startService(c);
    const provider = AI_PROVIDERS.find((p) => p.id === c.id)!;
    const request = buildChatRequest({
      provider,
      variables: VALUES,
      systemPrompt: "Be brief.",
      userMessage: "What is on the screen?",
    });
    const response = await sendProviderRequest(request);
    expect(response.status).toBe(200);
    const fragments: string[] = [];
    for await (const fragment of readStreamFragments(response.body!, provider.responseContentPath)) fragments.push(fragment);
    expect(fragments).toEqual(["The screenshot", " shows a café", " menu ☕."]);
    expect(fragments.join("")).toBe(ANSWER);

    // The request the service got: streaming asked for, the system prompt where the service reads it.
    const sent = server.received[0]!.json() as Record<string, unknown>;
    expect(sent["stream"]).toBe(true);
    expect(JSON.stringify(sent)).toContain("Be brief.");
    if (c.id !== "claude") expect((sent["messages"] as { role: string }[])[0]!.role).toBe("system");
  });
});
