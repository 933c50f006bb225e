import { afterEach, describe, expect, it, vi } from "vitest";
import { AI_PROVIDERS } from "./catalogues";
import {
  deriveModelsUrl,
  detectProviderFormat,
  fetchAvailableModels,
  formatContextLength,
  listsModels,
  modelsEndpoint,
  parseCurlWithVariables,
  testProviderConnection,
} from "./connection";
import { buildCustomAiProvider } from "./custom";
import { fakeCoreHttp, type FakeAnswer, type FakeHttp } from "./testing";

const template = (id: string) => AI_PROVIDERS.find((p) => p.id === id)!.curl;
const KEYED = { API_KEY: "sk-test", MODEL: "model-x" };

const OPENAI_401 = JSON.stringify({
  error: {
    message: "Incorrect API key provided: sk-test. You can find your API key at your account page.",
    type: "invalid_request_error",
    param: null,
    code: "invalid_api_key",
  },
});
const ANTHROPIC_401 = JSON.stringify({ type: "error", error: { type: "authentication_error", message: "invalid x-api-key" } });
const MODELS = JSON.stringify({
  object: "list",
  data: [
    { id: "gpt-4o", object: "model", created: 1715367049, owned_by: "system", context_window: 128000 },
    { id: "deepseek-chat", object: "model", context_length: 65536 },
    { object: "model", owned_by: "nobody" },
    { id: 7, object: "model" },
    { id: "claude-sonnet", max_input_tokens: 200000 },
    { id: "llama3", meta: { context_length: 8192 } },
    { id: "a-first", object: "model" },
  ],
});

afterEach(() => {
  vi.useRealTimers();
});

/** Lets the bridge's microtasks run, without moving the (fake) clock, until the request is sent. */
async function untilSent(http: FakeHttp) {
  for (let i = 0; i < 1000 && http.fake.callsTo("http.send").length === 0; i += 1) await Promise.resolve();
  expect(http.fake.callsTo("http.send")).toHaveLength(1);
}

describe("parseCurlWithVariables", () => {
  it("fills URL and headers, drops the query and puts the method in upper case", () => {
    const curl = `curl -X post "https://{{HOST}}/v1/chat/completions?key={{API_KEY}}" -H "Authorization: Bearer {{API_KEY}}" -H "X-Model: {{MODEL}}"`;
    expect(parseCurlWithVariables(curl, { host: "api.example.org", api_key: "k", MODEL: "m" })).toEqual({
      url: "https://api.example.org/v1/chat/completions",
      method: "POST",
      headers: { Authorization: "Bearer k", "X-Model": "m" },
    });
  });

  it("gives null for a template that does not parse", () => {
    expect(parseCurlWithVariables("curl example.org", KEYED)).toBeNull();
  });
});

describe("detectProviderFormat", () => {
  it.each<[string, string, string]>([
    ["claude", template("claude"), "anthropic"],
    ["openai", template("openai"), "openai"],
    ["cohere", template("cohere"), "openai"],
    ["a custom anthropic provider", buildCustomAiProvider("A", "https://a.example", "anthropic")!.curl, "anthropic"],
    ["an anthropic-version header alone", 'curl https://x -H "anthropic-version: 1"', "anthropic"],
    ["a lower-case bearer", 'curl https://x -H "Authorization: bearer k"', "unknown"],
    ["an empty template", "", "unknown"],
  ])("reads %s as %s", (_, curl, format) => {
    expect(detectProviderFormat(curl)).toBe(format);
  });
});

describe("deriveModelsUrl", () => {
  it.each<[string, string]>([
    ["https://api.openai.com/v1/chat/completions", "https://api.openai.com/v1/models"],
    ["https://api.cohere.com/v2/chat", "https://api.cohere.com/v2/models"],
    ["https://api.groq.com/openai/v1/chat/completions", "https://api.groq.com/models"],
    ["http://127.0.0.1:11434/v1/chat/completions", "http://127.0.0.1:11434/v1/models"],
    ["https://host.example/api/chat/completions", "https://host.example/api/models"],
    ["https://generativelanguage.googleapis.com/v1beta/openai/chat/completions", "https://generativelanguage.googleapis.com/models"],
    ["https://api.perplexity.ai/chat/completions", "https://api.perplexity.ai/models"],
    ["https://host.example:8443/v12/x", "https://host.example:8443/v12/models"],
    ["https://host.example", "https://host.example/models"],
    ["not a url", ""],
    ["", ""],
  ])("%s gives %j", (url, models) => {
    expect(deriveModelsUrl(url)).toBe(models);
  });
});

// The rule misses services whose chat path sits under a prefix or in another version than
// their list; those come from their route.
describe("modelsEndpoint", () => {
  it.each<[string, string]>([
    ["openai", "https://api.openai.com/v1/models"],
    ["claude", "https://api.anthropic.com/v1/models?limit=1000"],
    ["grok", "https://api.x.ai/v1/models"],
    ["gemini", "https://generativelanguage.googleapis.com/v1beta/openai/models"],
    ["mistral", "https://api.mistral.ai/v1/models"],
    ["cohere", "https://api.cohere.com/v1/models?endpoint=chat&page_size=1000"],
    ["groq", "https://api.groq.com/openai/v1/models"],
    ["perplexity", "https://api.perplexity.ai/v1/models"],
    ["openrouter", "https://openrouter.ai/api/v1/models"],
    ["ollama", "http://127.0.0.1:11434/v1/models"],
    ["deepseek", "https://api.deepseek.com/v1/models"],
  ])("lists %s at %s", (id, url) => {
    expect(modelsEndpoint(parseCurlWithVariables(template(id), KEYED)!.url)).toBe(url);
  });

  it("derives the address of a service it has no route for", () => {
    expect(modelsEndpoint("https://proxy.example/openai/v1/chat/completions")).toBe("https://proxy.example/models");
  });
});

describe("listsModels", () => {
  it.each<[string, string, "openai" | "anthropic" | undefined, boolean]>([
    ["the openai entry", template("openai"), undefined, true],
    ["the claude entry, whose service lists with its own headers", template("claude"), undefined, true],
    ["a custom anthropic provider", buildCustomAiProvider("A", "https://a.example", "anthropic")!.curl, "anthropic", false],
    ["the openai entry said to be anthropic", template("openai"), "anthropic", false],
    ["a template that does not parse", "curl {{BASE}}/v1", undefined, false],
  ])("%s", (_, curl, format, lists) => {
    expect(listsModels(curl, format)).toBe(lists);
  });
});

describe("testProviderConnection", () => {
  it.each<[string, Record<string, string> | undefined]>([
    ["no variables", undefined],
    ["a blank key", { API_KEY: "   " }],
  ])("refuses without sending when there is %s", async (_, values) => {
    const http = fakeCoreHttp(() => ({}));
    await expect(testProviderConnection(template("openai"), values)).resolves.toEqual({
      success: false,
      error: "API key not configured",
    });
    expect(http.requests).toHaveLength(0);
  });

  it("fails claude with a wrong key on its 401 and sends a one-token message", async () => {
    const http = fakeCoreHttp(() => ({ status: 401, statusText: "Unauthorized", chunks: [ANTHROPIC_401] }));
    const result = await testProviderConnection(template("claude"), { API_KEY: "wrong" });
    expect(result).toEqual({
      success: false,
      latencyMs: expect.any(Number),
      error: `401 Unauthorized — ${ANTHROPIC_401.slice(0, 80)}`,
    });

    const sent = http.requests[0]!;
    expect(sent.url).toBe("https://api.anthropic.com/v1/messages");
    expect(sent.method).toBe("POST");
    expect(sent.header("x-api-key")).toBe("wrong");
    expect(sent.header("anthropic-version")).toBe("2023-06-01");
    expect(sent.headers.filter(([n]) => n.toLowerCase() === "content-type")).toEqual([["Content-Type", "application/json"]]);
    expect(sent.json()).toEqual({
      model: "claude-3-haiku-20240307",
      max_tokens: 1,
      messages: [{ role: "user", content: "hi" }],
    });
    expect(sent.timeoutMs).toBeNull();
  });

  // A refused key fails; any other 4xx (a model name it does not know, a rate limit) shows that
  // the endpoint and the key are there.
  it.each<[number, boolean]>([
    [200, true],
    [400, true],
    [401, false],
    [403, false],
    [404, true],
    [429, true],
    [499, true],
    [500, false],
    [302, false],
  ])("reads status %i of an anthropic provider as success %s", async (status, success) => {
    fakeCoreHttp(() => ({ status, statusText: "S", chunks: ["body"] }));
    const result = await testProviderConnection(template("claude"), KEYED);
    expect(result.success).toBe(success);
    expect(result.latencyMs).toEqual(expect.any(Number));
    if (!success) expect(result.error).toBe(`${status} S — body`);
  });

  // A local server or a proxy whose template sends no key: nothing to refuse on.
  it.each<[string, string, "openai" | "anthropic" | undefined, string, string]>([
    [
      "an openai-family template without a key",
      'curl "http://127.0.0.1:8080/v1/chat/completions" -H "Content-Type: application/json" -d \'{"model": "{{MODEL}}"}\'',
      "openai",
      "GET",
      "http://127.0.0.1:8080/v1/models",
    ],
    [
      "an anthropic-family template without a key",
      'curl "http://127.0.0.1:8080/v1/messages" -H "anthropic-version: 2023-06-01" -d \'{"model": "{{MODEL}}"}\'',
      undefined,
      "POST",
      "http://127.0.0.1:8080/v1/messages",
    ],
  ])("tests %s without asking for one", async (_, curl, format, method, url) => {
    const http = fakeCoreHttp(() => ({ chunks: ['{"data": []}'] }));
    await expect(testProviderConnection(curl, { MODEL: "m" }, format)).resolves.toEqual({
      success: true,
      latencyMs: expect.any(Number),
    });
    expect(http.requests[0]).toMatchObject({ method, url });
  });

  it("sends the configured model to an anthropic provider", async () => {
    const http = fakeCoreHttp(() => ({}));
    await testProviderConnection(template("claude"), KEYED);
    expect(http.requests[0]!.json()).toMatchObject({ model: "model-x" });
  });

  it("takes the format given over the one detected", async () => {
    const http = fakeCoreHttp(() => ({}));
    await testProviderConnection(template("openai"), KEYED, "anthropic");
    expect(http.requests[0]).toMatchObject({ method: "POST", url: "https://api.openai.com/v1/chat/completions" });
  });

  it("fails an openai provider with a wrong key with the status and the start of the body", async () => {
    const http = fakeCoreHttp(() => ({ status: 401, statusText: "Unauthorized", chunks: [OPENAI_401.slice(0, 50), OPENAI_401.slice(50)] }));
    const result = await testProviderConnection(template("openai"), KEYED);
    expect(result).toEqual({
      success: false,
      latencyMs: expect.any(Number),
      error: `401 Unauthorized — ${OPENAI_401.slice(0, 80)}`,
    });
    expect(http.requests[0]).toMatchObject({ method: "GET", url: "https://api.openai.com/v1/models", body: null });
    expect(http.requests[0]!.header("Authorization")).toBe("Bearer sk-test");
  });

  it.each<[string, FakeAnswer, string]>([
    ["a status without body", { status: 404, statusText: "Not Found" }, "404 Not Found"],
    ["a body of exactly 80 characters", { status: 500, statusText: "Error", chunks: ["é".repeat(80) + "tail"] }, `500 Error — ${"é".repeat(80)}`],
  ])("words the failure of %s", async (_, answer, error) => {
    fakeCoreHttp(() => answer);
    await expect(testProviderConnection(template("deepseek"), KEYED)).resolves.toMatchObject({ success: false, error });
  });

  it("succeeds on a 200 of the models endpoint and releases the body", async () => {
    const http = fakeCoreHttp(() => ({ chunks: [MODELS] }));
    await expect(testProviderConnection(template("ollama"), KEYED)).resolves.toEqual({ success: true, latencyMs: expect.any(Number) });
    expect(http.requests[0]!.url).toBe("http://127.0.0.1:11434/v1/models");
    await expect.poll(() => http.cancelled).toEqual([1]);
  });

  it.each<[string, string, Record<string, string>, string]>([
    ["a template that does not parse", "curl {{BASE}}/v1/chat", KEYED, "Failed to parse provider configuration"],
    [
      "a URL that does not parse once filled",
      'curl "https://{{HOST}}/v1/chat/completions" -H "Authorization: Bearer {{API_KEY}}"',
      { ...KEYED, HOST: "bad host" },
      "Could not determine models endpoint",
    ],
  ])("fails without sending on %s", async (_, curl, values, error) => {
    const http = fakeCoreHttp(() => ({}));
    await expect(testProviderConnection(curl, values)).resolves.toEqual({ success: false, error });
    expect(http.requests).toHaveLength(0);
  });

  it.each<[string, FakeAnswer, string]>([
    ["a failed send", { failSend: "Host api.openai.com not found" }, "Host api.openai.com not found"],
    ["a missing facility", { failOpen: "Command http.open not found" }, "Command http.open not found"],
    ["a failure without text", { failSend: "" }, "Connection failed"],
  ])("reports %s with its message and the latency", async (_, answer, error) => {
    fakeCoreHttp(() => answer);
    await expect(testProviderConnection(template("openai"), KEYED)).resolves.toEqual({
      success: false,
      latencyMs: expect.any(Number),
      error,
    });
  });

  it("gives up after 15 s and frees the request", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    const http = fakeCoreHttp(() => ({ hang: true }));
    const result = testProviderConnection(template("openai"), KEYED);
    await untilSent(http);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(http.cancelled).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await expect(result).resolves.toEqual({ success: false, latencyMs: 15_000, error: "signal timed out" });
    expect(http.cancelled).toEqual([1]);
  });
});

describe("fetchAvailableModels", () => {
  it("lists the entries with a text id, sorted by id, with their context lengths", async () => {
    const http = fakeCoreHttp(() => ({ chunks: [MODELS] }));
    await expect(fetchAvailableModels(template("openai"), KEYED)).resolves.toEqual([
      { id: "a-first" },
      { id: "claude-sonnet", contextLength: 200000 },
      { id: "deepseek-chat", contextLength: 65536 },
      { id: "gpt-4o", contextLength: 128000 },
      { id: "llama3", contextLength: 8192 },
    ]);
    expect(http.requests[0]).toMatchObject({ method: "GET", url: "https://api.openai.com/v1/models" });
    expect(http.requests[0]!.header("Authorization")).toBe("Bearer sk-test");
  });

  it("takes the first context length present", async () => {
    fakeCoreHttp(() => ({
      chunks: [JSON.stringify({ data: [{ id: "m", context_length: 1, context_window: 2, max_input_tokens: 3, meta: { context_length: 4 } }] })],
    }));
    await expect(fetchAvailableModels(template("openai"), KEYED)).resolves.toEqual([{ id: "m", contextLength: 1 }]);
  });

  it.each<[string, string]>([
    ["groq", "https://api.groq.com/openai/v1/models"],
    ["ollama", "http://127.0.0.1:11434/v1/models"],
    ["claude", "https://api.anthropic.com/v1/models?limit=1000"],
  ])("asks %s at %s", async (id, url) => {
    const http = fakeCoreHttp(() => ({ chunks: ['{"data": []}'] }));
    await fetchAvailableModels(template(id), KEYED);
    expect(http.requests[0]!.url).toBe(url);
  });

  it.each<[string, FakeAnswer]>([
    ["an answer without a data list", { chunks: ['{"models": [{"id": "x"}]}'] }],
    ["a data member that is not a list", { chunks: ['{"data": {"id": "x"}}'] }],
    ["a body that is not JSON", { chunks: ["<html>"] }],
    ["an error status", { status: 401, statusText: "Unauthorized", chunks: [OPENAI_401] }],
    ["a network failure", { failSend: "Host not found" }],
  ])("gives an empty list for %s", async (_, answer) => {
    fakeCoreHttp(() => answer);
    await expect(fetchAvailableModels(template("openai"), KEYED)).resolves.toEqual([]);
  });

  it.each<[string, string, Record<string, string>]>([
    ["a custom anthropic template", buildCustomAiProvider("A", "https://a.example", "anthropic")!.curl, KEYED],
    ["a blank key", template("openai"), { API_KEY: " " }],
    ["a template that does not parse", 'curl /v1 -H "Authorization: Bearer {{API_KEY}}"', KEYED],
  ])("asks nothing for %s", async (_, curl, values) => {
    const http = fakeCoreHttp(() => ({}));
    await expect(fetchAvailableModels(curl, values)).resolves.toEqual([]);
    expect(http.requests).toHaveLength(0);
  });

  it("lists the models of a keyless server when the provider says it speaks the openai family", async () => {
    const keyless = 'curl "http://127.0.0.1:8080/v1/chat/completions" -H "Content-Type: application/json" -d \'{"model": "{{MODEL}}"}\'';
    const http = fakeCoreHttp(() => ({ chunks: ['{"data": [{"id": "local-b"}, {"id": "local-a"}]}'] }));
    await expect(fetchAvailableModels(keyless, {}, "openai")).resolves.toEqual([{ id: "local-a" }, { id: "local-b" }]);
    expect(http.requests[0]).toMatchObject({ method: "GET", url: "http://127.0.0.1:8080/v1/models" });
    expect(http.requests[0]!.header("Authorization")).toBeNull();

    // Without a format of its own, such a template is not known to list models.
    await expect(fetchAvailableModels(keyless, {})).resolves.toEqual([]);
    // A format of its own wins over the detected one.
    await expect(fetchAvailableModels(template("openai"), KEYED, "anthropic")).resolves.toEqual([]);
    expect(http.requests).toHaveLength(1);
  });

  it("gives up after 10 s", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const http = fakeCoreHttp(() => ({ hang: true }));
    const result = fetchAvailableModels(template("openai"), KEYED);
    await untilSent(http);
    await vi.advanceTimersByTimeAsync(9_999);
    expect(http.cancelled).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await expect(result).resolves.toEqual([]);
    expect(http.cancelled).toEqual([1]);
  });
});

describe("formatContextLength", () => {
  it.each<[number, string]>([
    [1048576, "1.0M"],
    [1_000_000, "1.0M"],
    [2_097_152, "2.1M"],
    [999_999, "1000K"],
    [128000, "128K"],
    [8192, "8K"],
    [500, "1K"],
  ])("shows %i as %s", (length, text) => {
    expect(formatContextLength(length)).toBe(text);
  });
});
