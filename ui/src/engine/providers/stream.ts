// Reads a streamed answer (server-sent events) fragment by fragment.
import { isCancellation } from "./chat-request";
import { getStreamingContent } from "./template";

/** The part of a stream reader the reader below needs (coreFetch bodies and web streams have it). */
export interface ByteReader {
  read(): Promise<{ done: boolean; value?: Uint8Array }>;
  cancel(reason?: unknown): Promise<void>;
}

export interface ByteStream {
  getReader(): ByteReader;
}

/** The fragment one complete line carries, if any. */
function lineFragment(line: string, answerPath: string): string | undefined {
  if (!line.startsWith("data:")) return undefined;
  const payload = line.slice(5).trim();
  if (payload === "" || payload === "[DONE]") return undefined;
  let event: unknown;
  try {
    event = JSON.parse(payload);
  } catch {
    return undefined;
  }
  return getStreamingContent(event, answerPath);
}

/**
 * The text fragments of a streamed answer, each as soon as its line is
 * complete. "[DONE]" does not end the reading; the end of the body does, and
 * an unfinished last line is dropped. On cancellation the body is cancelled
 * and nothing more is delivered; other read failures are thrown.
 */
export async function* readStreamFragments(
  body: ByteStream,
  answerPath: string,
  signal?: AbortSignal | null,
): AsyncGenerator<string, void, undefined> {
  const reader = body.getReader();
  const decoder = new TextDecoder("utf-8");
  let buffer = "";
  let open = true;
  const stop = async () => {
    if (!open) return;
    open = false;
    try {
      await reader.cancel();
    } catch {
      // The body is gone already; nothing more to release.
    }
  };

  try {
    for (;;) {
      if (signal?.aborted) return;
      let result: { done: boolean; value?: Uint8Array };
      try {
        result = await reader.read();
      } catch (error) {
        if (isCancellation(error, signal)) return;
        throw error;
      }
      if (signal?.aborted) return;
      if (result.done) {
        open = false;
        return;
      }
      if (!result.value || result.value.length === 0) continue;

      // Only the new text can hold a line feed: the kept piece had none.
      let from = buffer.length;
      buffer += decoder.decode(result.value, { stream: true });
      let start = 0;
      const lines: string[] = [];
      for (let end = buffer.indexOf("\n", from); end >= 0; end = buffer.indexOf("\n", from)) {
        lines.push(buffer.slice(start, end));
        start = end + 1;
        from = start;
      }
      buffer = buffer.slice(start);

      for (const line of lines) {
        const fragment = lineFragment(line, answerPath);
        if (fragment === undefined) continue;
        if (signal?.aborted) return;
        yield fragment;
      }
    }
  } finally {
    await stop();
  }
}
