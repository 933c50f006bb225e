import { decodeBase64 } from "./base64";
import { invoke } from "./bridge";
import { errorText } from "./errors";

/** Header fields as an object, or as a list of pairs (which may repeat a name). */
export type CoreHeadersInit = Record<string, string> | ReadonlyArray<readonly [string, string]>;

/** A string is sent as UTF-8; FormData as multipart/form-data with a boundary of our own. */
export type CoreBodyInit = string | Uint8Array | ArrayBuffer | Blob | FormData;

export interface CoreFetchInit {
  method?: string;
  headers?: CoreHeadersInit;
  body?: CoreBodyInit | null;
  signal?: AbortSignal | null;
  /** A limit the core enforces on the whole request; none when absent. */
  timeoutMs?: number | null;
}

/** Response header fields; names compare without regard to case. */
export interface CoreHeaders extends Iterable<[string, string]> {
  /** All values of the name joined with ", ", or null. */
  get(name: string): string | null;
  has(name: string): boolean;
  /** The fields as the core sent them, in order. */
  list(): [string, string][];
  forEach(callback: (value: string, name: string) => void): void;
}

export type CoreReadResult = { done: false; value: Uint8Array } | { done: true; value: undefined };

/** The subset of ReadableStreamDefaultReader that body readers use. */
export interface CoreBodyReader {
  read(): Promise<CoreReadResult>;
  /** Stops the transfer; later reads report the end. */
  cancel(reason?: unknown): Promise<void>;
  releaseLock(): void;
}

/** The body as it arrives: iterate it, or take a reader. Either can be done once. */
export interface CoreBody extends AsyncIterable<Uint8Array> {
  getReader(): CoreBodyReader;
}

export interface CoreResponse {
  readonly ok: boolean;
  readonly status: number;
  readonly statusText: string;
  /** The final URL, after redirects. */
  readonly url: string;
  readonly headers: CoreHeaders;
  /** Null for statuses that carry no body (101, 103, 204, 205, 304) and for HEAD. */
  readonly body: CoreBody | null;
  readonly bodyUsed: boolean;
  text(): Promise<string>;
  json<T = unknown>(): Promise<T>;
  arrayBuffer(): Promise<ArrayBuffer>;
  /** Drops the rest of the body; use when it will not be read. */
  cancel(): Promise<void>;
}

interface SendResult {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][] | null;
}

interface ReadResult {
  chunk: string | null;
  done: boolean;
}

const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

function abortError(signal?: AbortSignal | null): unknown {
  // As fetch does: a reason given to abort() is what the caller gets back.
  const reason: unknown = signal?.reason;
  return reason ?? new DOMException("The operation was aborted.", "AbortError");
}

/** The core rejects with a bare text; callers of a fetch-shaped API expect an Error. */
function coreError(error: unknown): Error {
  return error instanceof Error ? error : new Error(errorText(error));
}

/**
 * Waits for a promise unless the signal aborts first. A value that arrives
 * after the abort is handed to onLate so that its resources can be released.
 */
function unlessAborted<T>(
  promise: Promise<T>,
  signal: AbortSignal | null | undefined,
  onLate?: (value: T) => void,
): Promise<T> {
  if (!signal) return promise;
  return new Promise<T>((resolve, reject) => {
    let aborted = false;
    const onAbort = () => {
      aborted = true;
      reject(abortError(signal));
    };
    if (signal.aborted) onAbort();
    else signal.addEventListener("abort", onAbort, { once: true });
    promise.then(
      (value) => {
        signal.removeEventListener("abort", onAbort);
        if (aborted) onLate?.(value);
        else resolve(value);
      },
      (error: unknown) => {
        signal.removeEventListener("abort", onAbort);
        if (!aborted) reject(error);
      },
    );
  });
}

function encodeBase64(bytes: Uint8Array): string {
  let binary = "";
  const step = 0x8000; // keeps the argument list of fromCharCode small
  for (let i = 0; i < bytes.length; i += step) {
    binary += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(binary);
}

function concatBytes(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

async function blobBytes(blob: Blob): Promise<Uint8Array> {
  if (typeof blob.arrayBuffer === "function") return new Uint8Array(await blob.arrayBuffer());
  // Older DOM implementations only offer FileReader.
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error("Failed to read the body"));
    reader.readAsArrayBuffer(blob);
  });
}

function randomBoundary(): string {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const random = new Uint8Array(24);
  crypto.getRandomValues(random);
  return "----OstrelFormBoundary" + Array.from(random, (b) => alphabet[b % alphabet.length]).join("");
}

// Quotes and line breaks cannot appear raw inside a Content-Disposition parameter.
function dispositionValue(text: string): string {
  return text.replace(/"/g, "%22").replace(/\r/g, "%0D").replace(/\n/g, "%0A");
}

/** The multipart/form-data encoding of a form, with its content type. */
export async function encodeMultipart(form: FormData): Promise<{ bytes: Uint8Array; contentType: string }> {
  const boundary = randomBoundary();
  const encoder = new TextEncoder();
  const parts: Uint8Array[] = [];
  for (const [name, value] of form.entries()) {
    const head = `--${boundary}\r\nContent-Disposition: form-data; name="${dispositionValue(name)}"`;
    if (typeof value === "string") {
      parts.push(encoder.encode(`${head}\r\n\r\n${value}\r\n`));
    } else {
      const filename = dispositionValue(value.name || "blob");
      const type = value.type || "application/octet-stream";
      parts.push(encoder.encode(`${head}; filename="${filename}"\r\nContent-Type: ${type}\r\n\r\n`));
      parts.push(await blobBytes(value));
      parts.push(encoder.encode("\r\n"));
    }
  }
  parts.push(encoder.encode(`--${boundary}--\r\n`));
  return { bytes: concatBytes(parts), contentType: `multipart/form-data; boundary=${boundary}` };
}

function headerList(init: CoreHeadersInit | undefined): [string, string][] {
  if (!init) return [];
  const pairs: ReadonlyArray<readonly [string, string]> = Array.isArray(init)
    ? (init as ReadonlyArray<readonly [string, string]>)
    : Object.entries(init as Record<string, string>);
  return pairs.map(([name, value]) => [String(name), String(value)]);
}

function hasHeader(list: [string, string][], name: string): boolean {
  const lower = name.toLowerCase();
  return list.some(([n]) => n.toLowerCase() === lower);
}

function withoutHeader(list: [string, string][], name: string): [string, string][] {
  const lower = name.toLowerCase();
  return list.filter(([n]) => n.toLowerCase() !== lower);
}

/** The body's bytes, and the content type it implies when the caller set none (as fetch does). */
async function encodeBody(body: CoreBodyInit): Promise<{ bytes: Uint8Array; type: string | null; force: boolean }> {
  if (typeof body === "string") return { bytes: new TextEncoder().encode(body), type: "text/plain;charset=UTF-8", force: false };
  if (body instanceof Uint8Array) return { bytes: body, type: null, force: false };
  if (body instanceof ArrayBuffer) return { bytes: new Uint8Array(body), type: null, force: false };
  if (typeof FormData !== "undefined" && body instanceof FormData) {
    const { bytes, contentType } = await encodeMultipart(body);
    // The boundary is ours, so any type the caller set would be wrong.
    return { bytes, type: contentType, force: true };
  }
  if (typeof Blob !== "undefined" && body instanceof Blob) {
    return { bytes: await blobBytes(body), type: body.type || null, force: false };
  }
  throw new TypeError("Unsupported request body");
}

function makeHeaders(list: [string, string][]): CoreHeaders {
  const values = (name: string) => {
    const lower = name.toLowerCase();
    return list.filter(([n]) => n.toLowerCase() === lower).map(([, v]) => v);
  };
  return {
    get(name) {
      const found = values(name);
      return found.length > 0 ? found.join(", ") : null;
    },
    has: (name) => values(name).length > 0,
    list: () => list.map(([n, v]) => [n, v]),
    forEach(callback) {
      for (const [name, value] of list) callback(value, name);
    },
    [Symbol.iterator]: () => list.map(([n, v]): [string, string] => [n, v])[Symbol.iterator](),
  };
}

/**
 * HTTP through the core, so that pages never reach the network themselves.
 * Rejects with an Error holding the core's text, or with the abort reason
 * (an AbortError unless the caller gave one) when the signal fires: before
 * the request is opened, while it is sent, or while the body is read.
 */
export async function coreFetch(url: string, init: CoreFetchInit = {}): Promise<CoreResponse> {
  const { signal } = init;
  const method = init.method ?? "GET";
  if (signal?.aborted) throw abortError(signal);

  let headers = headerList(init.headers);
  let payload: string | null = null;
  if (init.body != null) {
    if (method.toUpperCase() === "GET" || method.toUpperCase() === "HEAD") {
      throw new TypeError("Request with GET/HEAD method cannot have body.");
    }
    const { bytes, type, force } = await encodeBody(init.body);
    if (signal?.aborted) throw abortError(signal);
    if (type && force) headers = [...withoutHeader(headers, "Content-Type"), ["Content-Type", type]];
    else if (type && !hasHeader(headers, "Content-Type")) headers.push(["Content-Type", type]);
    payload = encodeBase64(bytes);
  }

  let released = false;
  let ridForRelease = -1;
  const release = () => {
    if (released) return;
    released = true;
    signal?.removeEventListener("abort", release);
    invoke<null>("http.cancel", { rid: ridForRelease }).catch(() => {
      // Already finished or gone on the core side: nothing to release.
    });
  };
  const releaseLate = (rid: number) => {
    ridForRelease = rid;
    release();
  };

  const rid = await unlessAborted(
    invoke<number>("http.open", {
      url,
      method,
      headers,
      body: payload,
      timeoutMs: init.timeoutMs ?? null,
    }).catch((e: unknown) => {
      throw coreError(e);
    }),
    signal,
    releaseLate,
  );
  ridForRelease = rid;
  // From here on an abort must free the request in the core, whoever is waiting.
  signal?.addEventListener("abort", release, { once: true });

  let head: SendResult;
  try {
    head = await unlessAborted(invoke<SendResult>("http.send", { rid }), signal);
  } catch (e) {
    release();
    throw signal?.aborted ? abortError(signal) : coreError(e);
  }

  const status = head.status;
  const hasBody = !NULL_BODY_STATUSES.has(status) && method.toUpperCase() !== "HEAD";
  let state: "open" | "done" | "cancelled" = "open";
  let used = false;
  const isCancelled = () => state === "cancelled";

  const finish = () => {
    state = "done";
    released = true; // the core is done with it; a later abort has nothing to free
    signal?.removeEventListener("abort", release);
  };
  if (!hasBody) release();

  /** The next non-empty chunk, or null at the end. */
  const nextChunk = async (): Promise<Uint8Array | null> => {
    for (;;) {
      if (state === "done" || state === "cancelled") return null;
      if (signal?.aborted) {
        release();
        throw abortError(signal);
      }
      let result: ReadResult;
      try {
        result = await unlessAborted(invoke<ReadResult>("http.read", { rid }), signal);
      } catch (e) {
        if (signal?.aborted) {
          release();
          throw abortError(signal);
        }
        // A cancel by the reader makes the pending read fail; that is just the end.
        if (isCancelled()) return null;
        release();
        throw coreError(e);
      }
      if (result.done) finish();
      if (result.chunk) {
        const bytes = decodeBase64(result.chunk);
        if (bytes.length > 0) return bytes;
      }
    }
  };

  const cancelBody = () => {
    if (state === "open") {
      state = "cancelled";
      release();
    }
  };

  const take = () => {
    if (used) throw new TypeError("Body has already been consumed.");
    used = true;
  };

  const makeReader = (): CoreBodyReader => ({
    async read() {
      const value = await nextChunk();
      return value ? { done: false, value } : { done: true, value: undefined };
    },
    async cancel() {
      cancelBody();
    },
    releaseLock() {
      // One reader per body: nothing to hand back.
    },
  });

  async function* iterate(): AsyncGenerator<Uint8Array, void, undefined> {
    try {
      for (let chunk = await nextChunk(); chunk; chunk = await nextChunk()) yield chunk;
    } finally {
      cancelBody(); // the loop was left early: free the request
    }
  }

  const body: CoreBody | null = hasBody
    ? {
        [Symbol.asyncIterator]() {
          take();
          return iterate();
        },
        getReader() {
          take();
          return makeReader();
        },
      }
    : null;

  const readAll = async (): Promise<Uint8Array> => {
    if (!body) {
      take();
      return new Uint8Array(0);
    }
    const parts: Uint8Array[] = [];
    for await (const chunk of body) parts.push(chunk);
    return concatBytes(parts);
  };

  const text = async () => new TextDecoder().decode(await readAll());

  return {
    ok: status >= 200 && status <= 299,
    status,
    statusText: head.statusText ?? "",
    url: head.url || url,
    headers: makeHeaders(headerList(head.headers ?? [])),
    body,
    get bodyUsed() {
      return used;
    },
    text,
    async json<T = unknown>(): Promise<T> {
      return JSON.parse(await text()) as T;
    },
    async arrayBuffer() {
      const bytes = await readAll();
      return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
    },
    async cancel() {
      used = true;
      cancelBody();
    },
  };
}
