// The chat operation: picks the provider, assembles the system prompt, builds
// and sends the request, and yields the answer fragment by fragment.
import {
  buildChatRequest,
  getByPath,
  isCancellation,
  readStreamFragments,
  reportedErrorText,
  sendProviderRequest,
  StreamErrorEvent,
  templateNamesImageType,
  type HistoryMessage,
  type ProviderRecord,
} from "@/engine/providers";
import type { CoreResponse } from "@/bus";
import type { SelectedProvider } from "@/engine/settings";
import { messageOf, ProviderError } from "./errors";
import { prepareImages } from "./images";
import { buildEnhancedSystemPrompt } from "./system-prompt";

export interface ChatOperationInput {
  provider: ProviderRecord | null | undefined;
  /** Its id and configured variables (an empty map when none are configured). */
  selectedProvider: SelectedProvider | null | undefined;
  /** Used instead of the chat provider when the request carries images. */
  imageProvider?: ProviderRecord | null;
  selectedImageProvider?: SelectedProvider | null;
  /** The base system prompt. */
  systemPrompt?: string | null;
  /** Earlier messages, oldest first. */
  history?: readonly HistoryMessage[];
  userMessage: string;
  /**
   * Base64 images without a data-URL prefix, of any type: each is sent as
   * the provider's template can take it (see prepareImages).
   */
  imagesBase64?: readonly string[];
  signal?: AbortSignal | null;
}

export const FETCH_ERROR_PREFIX = "Error in fetchAIResponse: ";

/** No answer we keep is longer; beyond it the answer is refused, not cut. */
export const MAX_ANSWER_CHARS = 1_000_000;
/** A whole (not streamed) answer body larger than this is not parsed. */
export const MAX_WHOLE_BODY_BYTES = 16 * 1024 * 1024;
/** How much of an error body is read, and how much of it is shown. */
const MAX_ERROR_BODY_BYTES = 64 * 1024;
const MAX_ERROR_BODY_CHARS = 2000;

/** Starts the text of an error the provider reported inside a successful answer. */
export const PROVIDER_REPORTED_PREFIX = "The provider reported an error: ";

export const ANSWER_TOO_LONG = `The answer is too long (more than ${MAX_ANSWER_CHARS} characters) and was not kept`;

/** Ends the operation without a word: the request was cancelled. */
class Cancelled extends Error {}

async function readLimited(
  response: CoreResponse,
  limit: number,
  signal: AbortSignal | null | undefined,
): Promise<{ text: string; truncated: boolean }> {
  if (!response.body) return { text: "", truncated: false };
  const reader = response.body.getReader();
  const decoder = new TextDecoder("utf-8");
  let text = "";
  let size = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return { text: text + decoder.decode(), truncated: false };
      size += value.length;
      if (size > limit) {
        await reader.cancel();
        const keep = value.subarray(0, Math.max(0, value.length - (size - limit)));
        return { text: text + decoder.decode(keep), truncated: true };
      }
      text += decoder.decode(value, { stream: true });
    }
  } catch (error) {
    if (isCancellation(error, signal)) throw new Cancelled();
    throw error;
  }
}

async function httpFailure(response: CoreResponse, signal: AbortSignal | null | undefined): Promise<ProviderError> {
  let body = "";
  try {
    const read = await readLimited(response, MAX_ERROR_BODY_BYTES, signal);
    body = read.text;
    if (read.truncated || body.length > MAX_ERROR_BODY_CHARS) body = body.slice(0, MAX_ERROR_BODY_CHARS) + "…";
  } catch (error) {
    if (error instanceof Cancelled) throw error;
    body = ""; // an unreadable body counts as empty
  }
  const head = response.statusText ? `${response.status} ${response.statusText}` : String(response.status);
  const text = `API request failed: ${head}${body !== "" ? ` - ${body}` : ""}`;
  return new ProviderError("http", text, response.status);
}

function describe(value: unknown): string {
  if (Array.isArray(value)) return "a list";
  return typeof value === "object" ? "an object" : typeof value;
}

/** The text of a whole answer; every way it can be unusable is an error. */
async function wholeAnswer(
  response: CoreResponse,
  answerPath: string,
  signal: AbortSignal | null | undefined,
): Promise<string> {
  let json: unknown;
  try {
    const read = await readLimited(response, MAX_WHOLE_BODY_BYTES, signal);
    if (read.truncated) throw new Error(`the response is larger than ${MAX_WHOLE_BODY_BYTES / (1024 * 1024)} MiB`);
    json = JSON.parse(read.text);
  } catch (error) {
    if (error instanceof Cancelled) throw error;
    throw new ProviderError("parse", `Failed to parse non-streaming response: ${messageOf(error)}`);
  }
  const found = getByPath(json, answerPath);
  // A 200 answer that is only an error report ({"error": …}) has no text; say what the provider said.
  const reported = found === undefined || found === null ? reportedErrorText(json) : undefined;
  if (reported !== undefined) throw providerReported(reported);
  if (typeof found === "number" || typeof found === "boolean") return String(found);
  if (found !== undefined && found !== null && typeof found !== "string") {
    throw new ProviderError(
      "parse",
      `Failed to parse non-streaming response: the value at "${answerPath}" is ${describe(found)}, not text`,
    );
  }
  if (!found) throw new ProviderError("empty", `The provider's answer has no text at "${answerPath}"`);
  if (found.length > MAX_ANSWER_CHARS) throw new ProviderError("too-large", ANSWER_TOO_LONG);
  return found;
}

function providerReported(message: string): ProviderError {
  return new ProviderError("provider", `${PROVIDER_REPORTED_PREFIX}${message || "Unknown error"}`);
}


async function* streamedAnswer(
  response: CoreResponse,
  answerPath: string,
  signal: AbortSignal | null | undefined,
): AsyncGenerator<string, void, undefined> {
  if (!response.body) throw new ProviderError("no-body", "Streaming not supported or response body missing");
  let length = 0;
  try {
    for await (const fragment of readStreamFragments(response.body, answerPath, signal)) {
      length += fragment.length;
      if (length > MAX_ANSWER_CHARS) throw new ProviderError("too-large", ANSWER_TOO_LONG);
      yield fragment;
    }
  } catch (error) {
    if (error instanceof ProviderError) throw error;
    if (isCancellation(error, signal)) return;
    if (error instanceof StreamErrorEvent) throw providerReported(error.providerMessage);
    throw new ProviderError("stream", `Error reading stream: ${messageOf(error)}`);
  }
  if (signal?.aborted) return;
  if (length === 0) throw new ProviderError("empty", "The provider's answer stream carried no text");
}

async function* run(input: ChatOperationInput): AsyncGenerator<string, void, undefined> {
  const { signal } = input;
  const images = input.imagesBase64 ?? [];
  let provider = input.provider;
  let selected = input.selectedProvider;
  if (images.length > 0 && input.imageProvider && input.selectedImageProvider) {
    provider = input.imageProvider;
    selected = input.selectedImageProvider;
  }

  const systemPrompt = buildEnhancedSystemPrompt(input.systemPrompt);

  if (!provider) throw new Error("Provider not provided");
  if (!selected) throw new Error("Selected provider not provided");

  const prepared = images.length === 0 ? [] : await prepareImages(images, templateNamesImageType(provider.curl));
  if (signal?.aborted) return;

  const request = buildChatRequest({
    provider,
    variables: selected.variables ?? {},
    systemPrompt,
    history: input.history ?? [],
    userMessage: input.userMessage,
    imagesBase64: prepared,
  });

  let response: CoreResponse;
  try {
    response = await sendProviderRequest(request, signal ?? null, null);
  } catch (error) {
    if (isCancellation(error, signal)) return;
    throw new ProviderError("network", `Network error during API request: ${messageOf(error)}`);
  }

  if (!response.ok) throw await httpFailure(response, signal);

  if (!provider.streaming) {
    const answer = await wholeAnswer(response, provider.responseContentPath, signal);
    if (signal?.aborted) return;
    yield answer;
    return;
  }
  yield* streamedAnswer(response, provider.responseContentPath, signal);
}

/**
 * The answer to one question as a sequence of text fragments.
 *
 * Failures before sending are raised as "Error in fetchAIResponse: " + text.
 * Failures after sending (network, HTTP status, unreadable or empty answer,
 * stream errors) are raised as a ProviderError with the text to show; they
 * are never yielded as answer text. A cancelled request ends silently.
 */
export async function* fetchAIResponse(input: ChatOperationInput): AsyncGenerator<string, void, undefined> {
  if (input.signal?.aborted) return;
  try {
    yield* run(input);
  } catch (error) {
    // A cancelled request ends silently, whatever failed on the way out.
    if (error instanceof Cancelled || input.signal?.aborted) return;
    if (error instanceof ProviderError) throw error;
    if (isCancellation(error, input.signal)) return;
    throw new Error(FETCH_ERROR_PREFIX + messageOf(error));
  }
}
