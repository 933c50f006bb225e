// Test doubles for the chat operation: a real HTTP server on 127.0.0.1 and the
// fake bridge's http.* facility routed to it through node:http. Only tests import this.
import http, { type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { decodeBase64 } from "@/bus/base64";
import type { FakeBridge } from "@/bus/testing";
import { CHAT_COMPLETIONS_BODY, CHAT_HEADERS, lines } from "@/engine/providers/catalogues";
import type { ProviderRecord } from "@/engine/providers";

export interface ReceivedRequest {
  method: string;
  path: string;
  headers: http.IncomingHttpHeaders;
  body: string;
  json(): unknown;
}

export type TestHandler = (request: ReceivedRequest, response: ServerResponse) => void | Promise<void>;

export interface TestServer {
  /** "http://127.0.0.1:<port>" */
  readonly origin: string;
  readonly received: ReceivedRequest[];
  /** Resolves when the n-th request (1-based) has arrived. */
  waitForRequest(n: number): Promise<ReceivedRequest>;
  /** Connections whose client went away before the response ended. */
  readonly clientAborts: number;
  close(): Promise<void>;
}

/** Starts a server on a free loopback port; each request goes to the handler. */
export async function startTestServer(handler: TestHandler): Promise<TestServer> {
  const received: ReceivedRequest[] = [];
  const waiters: { n: number; resolve: (r: ReceivedRequest) => void }[] = [];
  let clientAborts = 0;
  const server = http.createServer((req: IncomingMessage, res: ServerResponse) => {
    const parts: Buffer[] = [];
    req.on("data", (chunk: Buffer) => parts.push(chunk));
    req.on("end", () => {
      const body = Buffer.concat(parts).toString("utf8");
      const request: ReceivedRequest = {
        method: req.method ?? "",
        path: req.url ?? "",
        headers: req.headers,
        body,
        json: () => JSON.parse(body),
      };
      received.push(request);
      for (const w of waiters.filter((w) => w.n <= received.length)) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(received[w.n - 1]!);
      }
      res.on("close", () => {
        if (!res.writableFinished) clientAborts += 1;
      });
      Promise.resolve(handler(request, res)).catch((e: unknown) => {
        res.destroy(e instanceof Error ? e : new Error(String(e)));
      });
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    received,
    get clientAborts() {
      return clientAborts;
    },
    waitForRequest(n) {
      if (received.length >= n) return Promise.resolve(received[n - 1]!);
      return new Promise((resolve) => waiters.push({ n, resolve }));
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

/** One server-sent event line carrying a chat-completions delta. */
export function sseDelta(text: string): string {
  return `data: ${JSON.stringify({ choices: [{ delta: { content: text } }] })}\n\n`;
}

/** A whole chat-completions answer. */
export function chatAnswer(text: string): string {
  return JSON.stringify({ choices: [{ message: { role: "assistant", content: text } }] });
}

/** Writes the fragments as a complete stream, ending with [DONE]. */
export function writeStream(res: ServerResponse, fragments: string[], done = true): void {
  res.writeHead(200, { "Content-Type": "text/event-stream" });
  for (const f of fragments) res.write(sseDelta(f));
  if (done) res.write("data: [DONE]\n\n");
  res.end();
}

/** A chat-completions provider whose template points at the test server. */
export function testProvider(
  origin: string,
  options: { id?: string; path?: string; streaming?: boolean; answerPath?: string } = {},
): ProviderRecord {
  return {
    id: options.id ?? "test-chat",
    curl: lines(`curl ${origin}${options.path ?? "/v1/chat/completions"}`, ...CHAT_HEADERS, `-d '${CHAT_COMPLETIONS_BODY}'`),
    responseContentPath: options.answerPath ?? "choices[0].message.content",
    streaming: options.streaming ?? true,
    isCustom: true,
  };
}

interface OpenRequest {
  url: string;
  method: string;
  headers: [string, string][];
  body: Uint8Array | null;
  request?: http.ClientRequest;
  response?: IncomingMessage;
  chunks: Buffer[];
  ended: boolean;
  failure?: string;
  wake?: () => void;
  cancelled: boolean;
}

export interface NodeHttpRoute {
  /** Request ids the UI cancelled. */
  readonly cancelled: number[];
  /** Requests that were opened. */
  readonly opened: number;
}

/**
 * Serves the fake bridge's http.open/send/read/cancel with real requests
 * made by node:http, as the core's HTTP facility serves them.
 */
export function routeHttpToNode(bridge: FakeBridge): NodeHttpRoute {
  const open = new Map<number, OpenRequest>();
  const cancelled: number[] = [];
  let nextRid = 1;
  let opened = 0;

  bridge.handle("http.open", (args) => {
    const url = String(args["url"]);
    if (!/^https?:\/\//.test(url)) throw `Unsupported URL: ${url}`;
    const rid = nextRid++;
    opened += 1;
    open.set(rid, {
      url,
      method: String(args["method"]),
      headers: args["headers"] as [string, string][],
      body: typeof args["body"] === "string" ? decodeBase64(args["body"]) : null,
      chunks: [],
      ended: false,
      cancelled: false,
    });
    return rid;
  });

  bridge.handle("http.send", (args) => {
    const entry = open.get(args["rid"] as number);
    if (!entry) throw "Request cancelled";
    return new Promise((resolve, reject) => {
      const headers: Record<string, string> = {};
      for (const [name, value] of entry.headers) headers[name] = value;
      const request = http.request(entry.url, { method: entry.method, headers, agent: false });
      entry.request = request;
      const wake = () => {
        const w = entry.wake;
        entry.wake = undefined;
        w?.();
      };
      request.on("error", (e) => {
        if (entry.cancelled) return reject("Request cancelled");
        if (!entry.response) return reject(e.message);
        entry.failure ??= e.message;
        wake();
      });
      request.on("response", (response) => {
        entry.response = response;
        response.on("data", (chunk: Buffer) => {
          entry.chunks.push(chunk);
          wake();
        });
        response.on("end", () => {
          entry.ended = true;
          wake();
        });
        response.on("error", (e) => {
          entry.failure ??= e.message;
          wake();
        });
        response.on("close", () => {
          if (!entry.ended) entry.failure ??= "Remote host closed the connection";
          wake();
        });
        const pairs: [string, string][] = [];
        for (let i = 0; i + 1 < response.rawHeaders.length; i += 2) {
          pairs.push([response.rawHeaders[i]!, response.rawHeaders[i + 1]!]);
        }
        resolve({
          status: response.statusCode ?? 0,
          statusText: response.statusMessage ?? "",
          url: entry.url,
          headers: pairs,
        });
      });
      if (entry.body) request.write(entry.body);
      request.end();
    });
  });

  bridge.handle("http.read", async (args) => {
    const rid = args["rid"] as number;
    for (;;) {
      const entry = open.get(rid);
      if (!entry || entry.cancelled) throw "Request cancelled";
      const chunk = entry.chunks.shift();
      if (chunk) return { chunk: chunk.toString("base64"), done: false };
      if (entry.ended) {
        open.delete(rid);
        return { chunk: null, done: true };
      }
      if (entry.failure !== undefined) {
        open.delete(rid);
        throw entry.failure;
      }
      await new Promise<void>((resolve) => {
        entry.wake = resolve;
      });
    }
  });

  bridge.handle("http.cancel", (args) => {
    const rid = args["rid"] as number;
    cancelled.push(rid);
    const entry = open.get(rid);
    if (entry) {
      entry.cancelled = true;
      entry.request?.destroy();
      entry.response?.destroy();
      const w = entry.wake;
      entry.wake = undefined;
      w?.();
      open.delete(rid);
    }
    return null;
  });

  return {
    cancelled,
    get opened() {
      return opened;
    },
  };
}
