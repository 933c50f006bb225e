// Answers a provider should never send: bytes that are not UTF-8, no body at all, a connection
// that drops in the middle of an event. Each ends with a clear text or the text that came, and
// never leaves the caller waiting.
import type { ServerResponse } from "node:http";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "@/bus/testing";
import { ProviderError, fetchAIResponse } from "./index";
import {
  routeHttpToNode,
  sseDelta,
  startTestServer,
  testProvider,
  type ReceivedRequest,
  type TestServer,
} from "./testing";

type Serve = (request: ReceivedRequest, res: ServerResponse) => void;

const latin1 = (text: string) => Buffer.from(text, "latin1");
const streamHead = (res: ServerResponse) => res.writeHead(200, { "Content-Type": "text/event-stream" });

/** gzip's magic, a header, then bytes that are no character in any encoding. */
const BINARY = Buffer.from([0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xff, 0xfe, 0xc0, 0x80, 0x0a, 0xf5, 0x0a]);

describe("fetchAIResponse on broken answers", () => {
  let server: TestServer;
  let serve: Serve;

  beforeAll(async () => {
    server = await startTestServer((request, res) => serve(request, res));
  });
  afterAll(() => server.close());
  beforeEach(() => {
    localStorage.clear();
    routeHttpToNode(installFakeBridge());
  });

  async function ask(streaming: boolean): Promise<{ fragments: string[]; error: unknown }> {
    const fragments: string[] = [];
    try {
      for await (const f of fetchAIResponse({
        provider: testProvider(server.origin, { streaming }),
        selectedProvider: { provider: "test-chat", variables: { API_KEY: "sk", MODEL: "m" } },
        userMessage: "Question?",
      })) {
        fragments.push(f);
      }
      return { fragments, error: null };
    } catch (error) {
      return { fragments, error };
    }
  }

  const failure = (error: unknown) =>
    error instanceof ProviderError ? { kind: error.kind, message: error.message } : { thrown: String(error) };

  describe("bytes that are not UTF-8", () => {
    it.each<[string, boolean, Serve, string[], { kind: string; message: unknown } | null]>([
      [
        "a Latin-1 character inside a streamed event is replaced, the rest arrives",
        true,
        (_req, res) => {
          streamHead(res);
          res.write(latin1('data: {"choices":[{"delta":{"content":"caf\u00e9 "}}]}\n\n'));
          res.end(sseDelta("ok"));
        },
        ["caf\ufffd ", "ok"],
        null,
      ],
      [
        "a stream of binary bytes carries no text",
        true,
        (_req, res) => {
          streamHead(res);
          res.end(BINARY);
        },
        [],
        { kind: "empty", message: "The provider's answer stream carried no text" },
      ],
      [
        "a stream in UTF-16 has no line that starts with data:",
        true,
        (_req, res) => {
          res.writeHead(200, { "Content-Type": "text/event-stream; charset=utf-16" });
          res.end(Buffer.from("\ufeff" + sseDelta("hidden"), "utf16le"));
        },
        [],
        { kind: "empty", message: "The provider's answer stream carried no text" },
      ],
      [
        "a whole answer with a Latin-1 character is read with it replaced",
        false,
        (_req, res) => {
          res.writeHead(200, { "Content-Type": "application/json" });
          res.end(latin1('{"choices":[{"message":{"content":"na\u00efve"}}]}'));
        },
        ["na\ufffdve"],
        null,
      ],
      [
        "a whole answer of binary bytes cannot be parsed",
        false,
        (_req, res) => {
          res.writeHead(200, { "Content-Type": "application/json" });
          res.end(BINARY);
        },
        [],
        { kind: "parse", message: expect.stringMatching(/^Failed to parse non-streaming response: .+/) },
      ],
      [
        "an error body in Latin-1 is shown with the character replaced",
        true,
        (_req, res) => {
          res.writeHead(503, { "Content-Type": "text/plain; charset=iso-8859-1" });
          res.end(latin1("Serveur surcharg\u00e9"));
        },
        [],
        { kind: "http", message: "API request failed: 503 Service Unavailable - Serveur surcharg\ufffd" },
      ],
    ])("%s", async (_name, streaming, handler, fragments, error) => {
      serve = handler;
      const result = await ask(streaming);
      expect(result.fragments).toEqual(fragments);
      expect(result.error === null ? null : failure(result.error)).toEqual(error);
    });
  });

  describe("no body", () => {
    it.each<[string, boolean, Serve, { kind: string; message: unknown }]>([
      [
        "a streaming answer of zero bytes",
        true,
        (_req, res) => {
          res.writeHead(200, { "Content-Type": "text/event-stream", "Content-Length": "0" });
          res.end();
        },
        { kind: "empty", message: "The provider's answer stream carried no text" },
      ],
      [
        "a streaming answer whose connection closes right after the head",
        true,
        (_req, res) => {
          streamHead(res);
          res.flushHeaders();
          setTimeout(() => res.socket?.destroy(), 20);
        },
        { kind: "stream", message: expect.stringMatching(/^Error reading stream: .+/) },
      ],
      [
        "a whole answer of zero bytes",
        false,
        (_req, res) => {
          res.writeHead(200, { "Content-Type": "application/json", "Content-Length": "0" });
          res.end();
        },
        { kind: "parse", message: expect.stringMatching(/^Failed to parse non-streaming response: .+/) },
      ],
    ])("%s", async (_name, streaming, handler, error) => {
      serve = handler;
      const result = await ask(streaming);
      expect(result.fragments).toEqual([]);
      expect(failure(result.error)).toEqual(error);
    });
  });

  describe("a connection that drops in the middle of an event", () => {
    const half = 'data: {"choices":[{"delta":{"content":"never arri';

    it("keeps the fragments before it, then fails the stream", async () => {
      serve = (_req, res) => {
        streamHead(res);
        res.write(sseDelta("Complete. "));
        res.write(half);
        setTimeout(() => res.socket?.destroy(), 20);
      };
      const { fragments, error } = await ask(true);
      expect(fragments).toEqual(["Complete. "]);
      expect(failure(error)).toEqual({ kind: "stream", message: expect.stringMatching(/^Error reading stream: .+/) });
    });

    it("drops the unfinished event when the body ends cleanly after it", async () => {
      serve = (_req, res) => {
        streamHead(res);
        res.write(sseDelta("Complete."));
        res.end(half);
      };
      expect(await ask(true)).toEqual({ fragments: ["Complete."], error: null });
    });

    it("fails a whole answer whose declared length never arrives", async () => {
      serve = (_req, res) => {
        res.writeHead(200, { "Content-Type": "application/json", "Content-Length": "400" });
        res.write('{"choices":[{"message":{"content":"cut');
        setTimeout(() => res.socket?.destroy(), 20);
      };
      const { fragments, error } = await ask(false);
      expect(fragments).toEqual([]);
      expect(failure(error)).toEqual({
        kind: "parse",
        message: expect.stringMatching(/^Failed to parse non-streaming response: .+/),
      });
    });
  });
});
