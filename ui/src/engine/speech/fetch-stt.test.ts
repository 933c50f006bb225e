// The speech client against a real HTTP server on 127.0.0.1, reached through
// the fake bridge's http.* facility as the core's HTTP facility reaches it.
import http from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "@/bus/testing";
import { routeHttpToNode } from "@/engine/chat/testing";
import { SPEECH_TO_TEXT_PROVIDERS, type ProviderRecord } from "@/engine/providers";
import { ERROR_JOB_PROVIDER, fetchSTT, networkError } from "./index";

interface Received {
  method: string;
  path: string;
  headers: http.IncomingHttpHeaders;
  body: Buffer;
}

interface Answer {
  status?: number;
  type?: string;
  body: string;
}

let server: http.Server;
let origin = "";
let port = 0;
const received: Received[] = [];
let answer: (request: Received) => Answer = () => ({ body: "{}" });

beforeAll(async () => {
  server = http.createServer((req, res) => {
    const parts: Buffer[] = [];
    req.on("data", (chunk: Buffer) => parts.push(chunk));
    req.on("end", () => {
      const request = { method: req.method ?? "", path: req.url ?? "", headers: req.headers, body: Buffer.concat(parts) };
      received.push(request);
      const reply = answer(request);
      res.writeHead(reply.status ?? 200, { "Content-Type": reply.type ?? "application/json" });
      res.end(reply.body);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  port = (server.address() as AddressInfo).port;
  origin = `http://127.0.0.1:${port}`;
});

afterAll(async () => {
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
});

beforeEach(() => {
  received.length = 0;
  routeHttpToNode(installFakeBridge());
});

/** A WAV-like clip whose bytes cover every value, so any text re-encoding shows. */
const AUDIO = Uint8Array.from({ length: 600 }, (_, i) => (i * 7) % 256);
const wav = () => new Blob([AUDIO], { type: "audio/wav" });

function builtIn(id: string): ProviderRecord {
  const found = SPEECH_TO_TEXT_PROVIDERS.find((p) => p.id === id);
  if (!found) throw new Error(`no built-in ${id}`);
  return found;
}

/**
 * The built-in template pointed at the test server: scheme and host replaced,
 * path, query, headers and body kept. Azure's host begins with {{REGION}}; the
 * region given is then the loopback address, so its replacement is exercised.
 */
function atTestServer(provider: ProviderRecord): ProviderRecord {
  const curl = provider.curl.includes("{{REGION}}.")
    ? provider.curl.replace(/https:\/\/\{\{REGION\}\}\.[^/\s"]+/, `http://{{REGION}}:${port}`)
    : provider.curl.replace(/https:\/\/[^/\s"]+/, origin);
  return { ...provider, curl };
}

type Part = string | { name: string; type: string; bytes: Uint8Array };

/** The parts of a multipart/form-data body, read by the wire format. */
function multipart(request: Received): [string, Part][] {
  const type = String(request.headers["content-type"]);
  const boundary = /boundary=(.+)$/.exec(type)?.[1];
  if (!boundary) throw new Error(`not a form: ${type}`);
  const body = request.body;
  const delimiter = Buffer.from(`--${boundary}`);
  const out: [string, Part][] = [];
  let at = body.indexOf(delimiter);
  for (;;) {
    const start = at + delimiter.length;
    if (body.subarray(start, start + 2).toString() === "--") break;
    const next = body.indexOf(delimiter, start);
    if (next < 0) throw new Error("unterminated form");
    const part = body.subarray(start + 2, next - 2); // after CRLF, before CRLF
    const split = part.indexOf("\r\n\r\n");
    const head = part.subarray(0, split).toString("utf8");
    const content = part.subarray(split + 4);
    const name = /name="([^"]*)"/.exec(head)![1]!;
    const filename = /filename="([^"]*)"/.exec(head)?.[1];
    if (filename === undefined) out.push([name, content.toString("utf8")]);
    else out.push([name, { name: filename, type: /Content-Type: (.+)/i.exec(head)![1]!.trim(), bytes: new Uint8Array(content) }]);
    at = next;
  }
  return out;
}

const AUDIO_PART: [string, Part] = ["file", { name: "audio.wav", type: "audio/wav", bytes: AUDIO }];

interface TemplateCase {
  id: string;
  variables: Record<string, string>;
  /** The provider's documented success answer. */
  reply: Answer;
  expected: string;
  check(request: Received): void | Promise<void>;
}

const CASES: TemplateCase[] = [
  {
    id: "openai-whisper",
    variables: { API_KEY: "sk-1", MODEL: "whisper-1" },
    reply: { body: JSON.stringify({ text: "  Hello from the form.  " }) },
    expected: "Hello from the form.",
    check(request) {
      expect(request.path).toBe("/v1/audio/transcriptions");
      expect(request.headers["authorization"]).toBe("Bearer sk-1");
      expect(request.headers["content-type"]).toMatch(/^multipart\/form-data; boundary=/);
      expect(multipart(request)).toEqual([AUDIO_PART, ["model", "whisper-1"]]);
    },
  },
  {
    id: "groq",
    variables: { API_KEY: "gsk", MODEL: "whisper-large-v3" },
    // response_format=text: the transcript is the plain body.
    reply: { type: "text/plain", body: " Plain words.\n" },
    expected: "Plain words.",
    check(request) {
      expect(request.path).toBe("/openai/v1/audio/transcriptions");
      expect(request.headers["authorization"]).toBe("bearer gsk");
      expect(multipart(request)).toEqual([
        AUDIO_PART,
        ["model", "whisper-large-v3"],
        ["temperature", "0"],
        ["response_format", "text"],
        ["language", "en"],
      ]);
    },
  },
  {
    id: "elevenlabs-stt",
    variables: { API_KEY: "xi", MODEL: "scribe_v1" },
    reply: {
      body: JSON.stringify({
        language_code: "en",
        language_probability: 0.98,
        text: "Eleven words.",
        words: [{ text: "Eleven", start: 0, end: 0.4, type: "word" }],
      }),
    },
    expected: "Eleven words.",
    check(request) {
      expect(request.path).toBe("/v1/speech-to-text");
      expect(request.headers["xi-api-key"]).toBe("xi");
      expect(multipart(request)).toEqual([AUDIO_PART, ["model_id", "scribe_v1"]]);
    },
  },
  {
    id: "google-stt",
    variables: { API_KEY: "ya29", PROJECT_ID: "proj-7" },
    reply: {
      body: JSON.stringify({
        results: [{ alternatives: [{ transcript: "google heard this", confidence: 0.93 }], resultEndTime: "1.2s", languageCode: "en-us" }],
        totalBilledTime: "2s",
      }),
    },
    expected: "google heard this",
    check(request) {
      expect(request.path).toBe("/v1/speech:recognize");
      expect(request.headers["authorization"]).toBe("Bearer ya29");
      expect(request.headers["x-goog-user-project"]).toBe("proj-7");
      expect(request.headers["content-type"]).toBe("application/json");
      const body = JSON.parse(request.body.toString("utf8")) as { config: unknown; audio: { content: string } };
      expect(body.config).toEqual({ encoding: "LINEAR16", sampleRateHertz: 16000, languageCode: "en-US" });
      expect(new Uint8Array(Buffer.from(body.audio.content, "base64"))).toEqual(AUDIO);
    },
  },
  {
    id: "deepgram-stt",
    variables: { API_KEY: "dg", MODEL: "nova-2 general" },
    reply: {
      body: JSON.stringify({
        metadata: { request_id: "r1", duration: 1.1, channels: 1 },
        results: { channels: [{ alternatives: [{ transcript: "deep words", confidence: 0.99, words: [] }] }] },
      }),
    },
    expected: "deep words",
    check(request) {
      // The query's placeholder is filled and form-encoded again.
      expect(request.path).toBe("/v1/listen?model=nova-2+general");
      expect(request.headers["authorization"]).toBe("TOKEN dg");
      expect(request.headers["content-type"]).toBe("audio/wav");
      expect(new Uint8Array(request.body)).toEqual(AUDIO);
    },
  },
  {
    id: "azure-stt",
    variables: { API_KEY: "az", REGION: "127.0.0.1" },
    // The transcript sits under "DisplayText", the path as the catalogue writes it.
    reply: {
      body: JSON.stringify({ RecognitionStatus: "Success", DisplayText: "Azure words.", Offset: 1800000, Duration: 12300000 }),
    },
    expected: "Azure words.",
    check(request) {
      expect(request.path).toBe("/speech/recognition/conversation/cognitiveservices/v1?language=en-US");
      expect(request.headers["ocp-apim-subscription-key"]).toBe("az");
      expect(request.headers["content-type"]).toBe("audio/wav");
      expect(new Uint8Array(request.body)).toEqual(AUDIO);
    },
  },
  {
    id: "ibm-watson-stt",
    variables: { API_KEY: "YXBpa2V5OnNlY3JldA==" },
    reply: {
      body: JSON.stringify({ result_index: 0, results: [{ alternatives: [{ confidence: 0.96, transcript: "watson words " }], final: true }] }),
    },
    expected: "watson words",
    check(request) {
      expect(request.path).toBe("/v1/recognize");
      expect(request.headers["authorization"]).toBe("Basic YXBpa2V5OnNlY3JldA==");
      expect(new Uint8Array(request.body)).toEqual(AUDIO);
    },
  },
];

describe("fetchSTT with the built-in speech templates", () => {
  it.each(CASES)("$id: sends its body form and reads its answer", async (c) => {
    answer = () => c.reply;
    const provider = atTestServer(builtIn(c.id));
    await expect(fetchSTT(provider, { provider: c.id, variables: c.variables }, wav())).resolves.toBe(c.expected);
    expect(received).toHaveLength(1);
    expect(received[0]!.method).toBe("POST");
    await c.check(received[0]!);
  });

  it.each(["speechmatics-stt", "rev-ai-stt"])("%s answers with a job id: refused before any request", async (id) => {
    answer = () => ({ body: JSON.stringify({ id: "job-42" }) });
    await expect(fetchSTT(atTestServer(builtIn(id)), { provider: id, variables: { API_KEY: "k" } }, wav())).rejects.toThrow(
      ERROR_JOB_PROVIDER,
    );
    expect(received).toHaveLength(0);
  });
});

/** A custom provider of the shape the add-provider dialog builds, at the test server. */
function custom(answerPath = "text", extra = ""): ProviderRecord {
  return {
    id: "custom-stt-1",
    name: "Mine",
    curl: `curl -X POST "${origin}/v1/audio/transcriptions" \\\n  -H "Authorization: Bearer {{API_KEY}}" \\\n  -H "X-Api-Key: {{API_KEY}}" \\\n  -F "file={{AUDIO}}" \\\n  -F "model={{MODEL}}"${extra}`,
    responseContentPath: answerPath,
    streaming: false,
    isCustom: true,
  };
}
const selected = { provider: "custom-stt-1", variables: { api_key: "k1", model: "m1" } };

describe("fetchSTT answers and failures", () => {
  it.each([
    ["an empty transcript is empty text", JSON.stringify({ text: "   " }), "text", ""],
    ["a missing transcript is empty text", JSON.stringify({ other: 1 }), "text", ""],
    ["a path that starts upper-case finds the member as written", JSON.stringify({ DisplayText: "as written" }), "DisplayText", "as written"],
    ["and falls back to the lower-cased first letter", JSON.stringify({ displayText: "lowered" }), "DisplayText", "lowered"],
    ["an empty path reads text", JSON.stringify({ text: "default" }), "", "default"],
    ["a JSON string body is plain text", JSON.stringify("quoted"), "text", '"quoted"'],
  ])("%s", async (_, body, path, expected) => {
    answer = () => ({ body });
    await expect(fetchSTT(custom(path), selected, wav())).resolves.toBe(expected);
  });

  it("form fields skip the file, empty values and names that repeat a header", async () => {
    answer = () => ({ body: JSON.stringify({ text: "ok" }) });
    const provider = custom("text", ' \\\n  -F "x_api_key=dup" \\\n  -F "FILE=other" \\\n  -F "prompt=" \\\n  -F "lang={{LANG}}"');
    await fetchSTT(provider, selected, new Uint8Array(AUDIO));
    const parts = multipart(received[0]!);
    // Bare bytes are sent as WAV; a placeholder without a value stays as written.
    expect(parts).toEqual([AUDIO_PART, ["model", "m1"], ["lang", "{{LANG}}"]]);
  });

  it.each([
    ["a JSON error's message member", 401, JSON.stringify({ message: "Invalid key" }), "HTTP 401: Invalid key"],
    ["a JSON error without message, whole", 400, JSON.stringify({ error: "bad" }), 'HTTP 400: {"error":"bad"}'],
    ["a text error body", 401, "denied here", "HTTP 401: denied here"],
    ["an empty body gives the status text", 503, "", "HTTP 503: Service Unavailable"],
  ])("a status outside 2xx: %s", async (_, status, body, message) => {
    answer = () => ({ status, body, type: "text/plain" });
    await expect(fetchSTT(custom(), selected, wav())).rejects.toThrow(new Error(message));
  });

  it("a transport failure names the host and the reason, never the address or its key", async () => {
    const closed = http.createServer();
    await new Promise<void>((resolve) => closed.listen(0, "127.0.0.1", resolve));
    const deadPort = (closed.address() as AddressInfo).port;
    await new Promise((resolve) => closed.close(resolve));
    const provider = { ...custom(), curl: `curl -X POST "http://127.0.0.1:${deadPort}/v1/x?key={{API_KEY}}" -F "file={{AUDIO}}"` };
    const error = await fetchSTT(provider, selected, wav()).catch((e: Error) => e);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toMatch(new RegExp(`^Network error: 127\\.0\\.0\\.1:${deadPort}: \\S`));
    expect((error as Error).message).not.toContain("k1");
    expect((error as Error).message).not.toContain("/v1/x");
  });

  it.each([
    [
      "https://api.example.com/v1/a?key=SECRET",
      "Error transferring https://api.example.com/v1/a?key=SECRET - server replied: Forbidden",
      "Network error: api.example.com: Error transferring api.example.com - server replied: Forbidden",
    ],
    [
      "https://{{REGION}}.stt.example.com/p?k=SECRET",
      "Invalid URL: https://{{REGION}}.stt.example.com/p?k=SECRET",
      "Network error: {{REGION}}.stt.example.com: Invalid URL: {{REGION}}.stt.example.com",
    ],
    ["https://user:SECRET@h.example:8443/x", "Host h.example not found", "Network error: h.example:8443: Host h.example not found"],
  ])("a transport text keeps only hosts: %s", (url, reason, expected) => {
    expect(networkError(url, reason).message).toBe(expected);
  });

  it.each([
    ["no provider", () => fetchSTT(null, selected, wav()), "Provider not provided"],
    ["no selection", () => fetchSTT(custom(), null, wav()), "Selected provider not provided"],
    ["no audio", () => fetchSTT(custom(), selected, null), "Audio file is required"],
    ["empty audio", () => fetchSTT(custom(), selected, new Blob([])), "Audio file is empty"],
    [
      "a template that does not parse",
      () => fetchSTT({ ...custom(), curl: "curl not-a-url -F file={{AUDIO}}" }, selected, wav()),
      "Failed to parse curl: Invalid URL: not-a-url",
    ],
  ])("refuses %s before sending", async (_, call, message) => {
    await expect(call()).rejects.toThrow(new Error(message));
    expect(received).toHaveLength(0);
  });

  it("a cancelled request fails with Request cancelled", async () => {
    answer = () => ({ body: JSON.stringify({ text: "late" }) });
    const controller = new AbortController();
    controller.abort();
    await expect(fetchSTT(custom(), selected, wav(), { signal: controller.signal })).rejects.toThrow("Request cancelled");
  });
});
