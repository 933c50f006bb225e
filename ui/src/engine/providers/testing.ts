// Test double of the core's HTTP facility, behind the fake bridge. Only tests import this.
import { decodeBase64 } from "@/bus/base64";
import { installFakeBridge, type FakeBridge } from "@/bus/testing";

export interface SentRequest {
  rid: number;
  url: string;
  method: string;
  headers: [string, string][];
  body: Uint8Array | null;
  timeoutMs: number | null;
  /** The body as UTF-8 text. */
  text(): string;
  /** The body parsed as JSON. */
  json(): unknown;
  /** The value of a header, names compared without case; null when absent. */
  header(name: string): string | null;
}

export interface FakeAnswer {
  status?: number;
  statusText?: string;
  headers?: [string, string][];
  /** Chunks of the body, each delivered by one read. */
  chunks?: (string | Uint8Array)[];
  /** Fails the open with this text. */
  failOpen?: string;
  /** Fails the send with this text. */
  failSend?: string;
  /** The send never answers (until cancelled). */
  hang?: boolean;
}

export interface FakeHttp {
  fake: FakeBridge;
  requests: SentRequest[];
  cancelled: number[];
}

function toBase64(chunk: string | Uint8Array): string {
  const bytes = typeof chunk === "string" ? new TextEncoder().encode(chunk) : chunk;
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

/** A core whose HTTP facility answers each request with `answer(request)`. */
export function fakeCoreHttp(answer: (request: SentRequest) => FakeAnswer): FakeHttp {
  const fake = installFakeBridge();
  const requests: SentRequest[] = [];
  const cancelled: number[] = [];
  const open = new Map<number, { answer: FakeAnswer; chunks: string[]; fail?: (message: string) => void }>();
  let nextRid = 1;

  fake.handle("http.open", (args) => {
    const bytes = typeof args["body"] === "string" ? decodeBase64(args["body"]) : null;
    const request: SentRequest = {
      rid: nextRid,
      url: String(args["url"]),
      method: String(args["method"]),
      headers: args["headers"] as [string, string][],
      body: bytes,
      timeoutMs: (args["timeoutMs"] as number | null) ?? null,
      text: () => (bytes ? new TextDecoder().decode(bytes) : ""),
      json: () => JSON.parse(bytes ? new TextDecoder().decode(bytes) : ""),
      header: (name) => {
        const found = (args["headers"] as [string, string][]).filter(([n]) => n.toLowerCase() === name.toLowerCase());
        return found.length ? found.map(([, v]) => v).join(", ") : null;
      },
    };
    requests.push(request);
    const reply = answer(request);
    if (reply.failOpen !== undefined) throw reply.failOpen;
    open.set(request.rid, { answer: reply, chunks: (reply.chunks ?? []).map(toBase64) });
    nextRid += 1;
    return request.rid;
  });

  fake.handle("http.send", (args) => {
    const entry = open.get(args["rid"] as number)!;
    const { answer: reply } = entry;
    if (reply.failSend !== undefined) throw reply.failSend;
    const head = {
      status: reply.status ?? 200,
      statusText: reply.statusText ?? "OK",
      url: requests.find((r) => r.rid === args["rid"])!.url,
      headers: reply.headers ?? [],
    };
    if (!reply.hang) return head;
    return new Promise((_, reject) => {
      entry.fail = (message) => reject(message);
    });
  });

  fake.handle("http.read", (args) => {
    const entry = open.get(args["rid"] as number);
    if (!entry) throw "Request cancelled";
    const chunk = entry.chunks.shift();
    return chunk === undefined ? { chunk: null, done: true } : { chunk, done: false };
  });

  fake.handle("http.cancel", (args) => {
    const rid = args["rid"] as number;
    cancelled.push(rid);
    open.get(rid)?.fail?.("Request cancelled");
    open.delete(rid);
    return null;
  });

  return { fake, requests, cancelled };
}
