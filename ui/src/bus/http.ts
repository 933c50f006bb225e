import { decodeBase64 } from "./base64";
import { invoke } from "./bridge";

export interface CoreFetchInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string | null;
  signal?: AbortSignal | null;
}

export interface CoreResponse {
  readonly ok: boolean;
  readonly status: number;
  readonly statusText: string;
  readonly headers: Record<string, string>;
  /** The body as it arrives; can be read once (as here, or by text/json). */
  readonly body: AsyncIterable<Uint8Array>;
  readonly bodyUsed: boolean;
  text(): Promise<string>;
  json<T = unknown>(): Promise<T>;
  /** Drops the rest of the body; use when it will not be read. */
  cancel(): Promise<void>;
}

interface FetchHead {
  rid: number;
  status: number;
  statusText: string;
  headers: Record<string, string>;
}

interface ReadResult {
  chunk: string | null;
  done: boolean;
}

function abortError(): DOMException {
  return new DOMException("The operation was aborted.", "AbortError");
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
      reject(abortError());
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

/**
 * HTTP through the core, so that pages never reach the network themselves.
 * Rejects with the core's error text, or with an AbortError when the signal fires.
 */
export async function coreFetch(url: string, init: CoreFetchInit = {}): Promise<CoreResponse> {
  const { signal } = init;
  if (signal?.aborted) throw abortError();

  const cancelRid = (rid: number) => {
    invoke<null>("http.cancel", { rid }).catch(() => {
      // Already finished or gone on the core side: nothing to release.
    });
  };

  const head = await unlessAborted(
    invoke<FetchHead>("http.fetch", {
      url,
      method: init.method ?? "GET",
      headers: init.headers ?? {},
      body: init.body ?? null,
    }),
    signal,
    (late) => cancelRid(late.rid),
  );

  const { rid } = head;
  let used = false;
  let finished = false;
  const release = () => {
    if (finished) return;
    finished = true;
    signal?.removeEventListener("abort", release);
    cancelRid(rid);
  };
  // An abort while nobody reads must still free the request in the core.
  signal?.addEventListener("abort", release, { once: true });

  async function* chunks(): AsyncGenerator<Uint8Array, void, undefined> {
    try {
      while (!finished) {
        if (signal?.aborted) throw abortError();
        const result = await unlessAborted(invoke<ReadResult>("http.read", { rid }), signal);
        if (result.chunk) {
          const bytes = decodeBase64(result.chunk);
          if (bytes.length > 0) yield bytes;
        }
        if (result.done) {
          finished = true;
          signal?.removeEventListener("abort", release);
          return;
        }
      }
      // Cancelled before the end: the body is not complete.
      throw signal?.aborted ? abortError() : new TypeError("The body was cancelled.");
    } finally {
      release();
    }
  }

  const body: AsyncIterable<Uint8Array> = {
    [Symbol.asyncIterator]() {
      if (used) throw new TypeError("Body has already been consumed.");
      used = true;
      return chunks();
    },
  };

  const text = async (): Promise<string> => {
    const decoder = new TextDecoder();
    let out = "";
    for await (const bytes of body) out += decoder.decode(bytes, { stream: true });
    return out + decoder.decode();
  };

  return {
    ok: head.status >= 200 && head.status <= 299,
    status: head.status,
    statusText: head.statusText,
    headers: head.headers ?? {},
    body,
    get bodyUsed() {
      return used;
    },
    text,
    async json<T = unknown>(): Promise<T> {
      return JSON.parse(await text()) as T;
    },
    async cancel() {
      used = true;
      release();
    },
  };
}
