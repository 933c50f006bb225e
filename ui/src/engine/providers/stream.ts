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

/** How much of a provider's error text is kept. */
const MAX_ERROR_TEXT_CHARS = 2000;

/**
 * The provider ended its stream with an error event: OpenAI's `data:
 * {"error":{…}}` or Anthropic's `event: error` with `{"type":"error",…}`.
 */
export class StreamErrorEvent extends Error {
  /** The provider's own words, as it sent them (cut when very long). */
  readonly providerMessage: string;

  constructor(providerMessage: string) {
    super(providerMessage);
    this.name = "StreamErrorEvent";
    this.providerMessage = providerMessage;
  }
}

function clip(text: string): string {
  return text.length > MAX_ERROR_TEXT_CHARS ? text.slice(0, MAX_ERROR_TEXT_CHARS) + "…" : text;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** "message (type)" from an error object; its JSON when it has no message. */
function describeError(error: unknown): string {
  if (typeof error === "string") return error;
  if (!isRecord(error)) return JSON.stringify(error) ?? "";
  const message = typeof error["message"] === "string" ? error["message"] : "";
  const tag = [error["type"], error["code"], error["status"]].find(
    (value) => (typeof value === "string" && value !== "") || typeof value === "number",
  );
  if (message === "") return JSON.stringify(error);
  const label = tag === undefined || tag === "error" ? "" : String(tag);
  return label === "" || message.includes(label) ? message : `${message} (${label})`;
}

/**
 * The text of a provider's error report (`{"error": …}`), cut when very long;
 * undefined when the value is no such report.
 */
export function reportedErrorText(value: unknown): string | undefined {
  if (!isRecord(value)) return undefined;
  const error = value["error"];
  if ((typeof error === "string" && error !== "") || isRecord(error)) return clip(describeError(error));
  return undefined;
}

/** The error an event reports, if it is one. */
function eventError(event: unknown, namedError: boolean): string | undefined {
  const reported = reportedErrorText(event);
  if (reported !== undefined) return reported;
  if (isRecord(event) && (event["type"] === "error" || namedError)) return describeError(event["error"] ?? event);
  if (!namedError) return undefined;
  return typeof event === "string" ? event : (JSON.stringify(event) ?? "");
}

type LineMeaning = { fragment: string } | { error: string } | null;

/** What one complete data line means; `namedError` when its event was named "error". */
function readDataLine(line: string, answerPath: string, namedError: boolean): LineMeaning {
  const payload = line.slice(5).trim();
  if (payload === "" || payload === "[DONE]") return null;
  let event: unknown;
  try {
    event = JSON.parse(payload);
  } catch {
    return namedError ? { error: clip(payload) } : null;
  }
  const error = eventError(event, namedError);
  if (error !== undefined) return { error: clip(error || payload) };
  const fragment = getStreamingContent(event, answerPath);
  return fragment === undefined ? null : { fragment };
}

/**
 * The text fragments of a streamed answer, each as soon as its line is
 * complete. "[DONE]" does not end the reading; the end of the body does, and
 * an unfinished last line is dropped. An error event of the provider ends the
 * reading with a StreamErrorEvent. On cancellation the body is cancelled and
 * nothing more is delivered; other read failures are thrown.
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
  // The name an "event:" line gave the event whose lines are being read.
  let eventName = "";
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

      for (const raw of lines) {
        const line = raw.endsWith("\r") ? raw.slice(0, -1) : raw;
        if (line === "") {
          eventName = "";
          continue;
        }
        if (line.startsWith("event:")) {
          eventName = line.slice(6).trim();
          continue;
        }
        if (!line.startsWith("data:")) continue;
        const meaning = readDataLine(line, answerPath, eventName === "error");
        if (meaning === null) continue;
        if (signal?.aborted) return;
        if ("error" in meaning) throw new StreamErrorEvent(meaning.error);
        yield meaning.fragment;
      }
    }
  } finally {
    await stop();
  }
}
