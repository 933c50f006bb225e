// Chat requests from a provider's template, and sending them through the core.
import { coreFetch } from "@/bus";
import type { CoreBodyInit, CoreResponse } from "@/bus/http";
import { curl2Json, curlParseError, type CurlRequest } from "./curl";
import {
  buildDynamicMessages,
  deepVariableReplacer,
  extractVariables,
  findMessageListMember,
  getAnswerText,
  isJsonObject,
  replacePlaceholders,
  toValueMap,
  type TemplateImage,
} from "./template";
import type { HistoryMessage, JsonObject, JsonValue, ProviderRecord, VariableValues } from "./types";

export const ERROR_REQUEST_CANCELLED = "Request cancelled";

export interface ChatRequestInput {
  provider: Pick<ProviderRecord, "curl" | "streaming">;
  /** The provider's configured variables (any letter case); none gives an empty map. */
  variables?: VariableValues | null;
  /** The assembled system prompt. */
  systemPrompt?: string | null;
  /** Earlier messages, oldest first. */
  history?: readonly HistoryMessage[];
  userMessage: string;
  /**
   * Base64 images without a data-URL prefix, in order: PNG data, or an image
   * with its own media type for a template that names the type.
   */
  imagesBase64?: readonly TemplateImage[];
}

/** A request ready for sending. */
export interface ProviderRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  /** Null when nothing is sent (method GET). */
  body: CoreBodyInit | null;
}

function randomNonce(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

/**
 * Holds caller content (the user's text, history, images) out of sight of the
 * placeholder pass: each piece becomes an opaque token that is swapped back
 * once the template's own placeholders are filled. So "{{API_KEY}}" typed by
 * the user reaches the provider as written and never pulls in a secret.
 */
function contentVault() {
  const open = "\u{F8FF}" + randomNonce() + ":";
  const close = "\u{F8FF}";
  const held: string[] = [];
  const hold = (text: string): string => {
    held.push(text);
    return `${open}${held.length - 1}${close}`;
  };
  const pattern = new RegExp(`${open}(\\d+)${close}`, "gu");
  const restoreText = (text: string) =>
    text.includes(open) ? text.replace(pattern, (_, index: string) => held[Number(index)] ?? "") : text;
  const restore = (value: JsonValue): JsonValue => {
    if (typeof value === "string") return restoreText(value);
    if (Array.isArray(value)) return value.map(restore);
    if (isJsonObject(value)) {
      const out: JsonObject = {};
      for (const [name, member] of Object.entries(value)) {
        Object.defineProperty(out, restoreText(name), {
          value: restore(member),
          enumerable: true,
          writable: true,
          configurable: true,
        });
      }
      return out;
    }
    return value;
  };
  const holdAll = (value: JsonValue): JsonValue => {
    if (typeof value === "string") return hold(value);
    if (Array.isArray(value)) return value.map(holdAll);
    if (isJsonObject(value)) {
      const out: JsonObject = {};
      for (const [name, member] of Object.entries(value)) out[name] = holdAll(member);
      return out;
    }
    return value;
  };
  return { hold, holdAll, restore };
}

function parseTemplate(template: string): CurlRequest {
  try {
    return curl2Json(template);
  } catch (e) {
    throw curlParseError(e);
  }
}

/**
 * Builds the chat request for a provider. Throws "Failed to parse curl: …",
 * "Missing required variable: NAME. Please configure it in settings." or
 * "User message is required".
 */
export function buildChatRequest(input: ChatRequestInput): ProviderRequest {
  const parsed = parseTemplate(input.provider.curl);

  const configured = toValueMap(input.variables);
  for (const { value: name } of extractVariables(input.provider.curl)) {
    if ((configured[name] ?? "").trim() === "") {
      throw new Error(`Missing required variable: ${name}. Please configure it in settings.`);
    }
  }
  if (!input.userMessage) throw new Error("User message is required");

  const vault = contentVault();
  let body: JsonValue = parsed.data === undefined ? {} : (JSON.parse(JSON.stringify(parsed.data)) as JsonValue);

  const listMember = findMessageListMember(body);
  if (listMember !== undefined && isJsonObject(body)) {
    const history = (input.history ?? []).map(
      (message) => vault.holdAll(message as unknown as JsonValue) as unknown as HistoryMessage,
    );
    body[listMember] = buildDynamicMessages(
      body[listMember] as JsonValue[],
      history,
      vault.hold(input.userMessage),
      (input.imagesBase64 ?? []).map((image) =>
        typeof image === "string" ? vault.hold(image) : { ...image, base64: vault.hold(image.base64) },
      ),
    );
  }

  const values: VariableValues = { ...configured };
  delete values["SYSTEM_PROMPT"];
  values["SYSTEM_PROMPT"] = input.systemPrompt ?? "";

  body = vault.restore(deepVariableReplacer(body, values));
  const url = replacePlaceholders(parsed.url ?? "", values);
  const headers: Record<string, string> = {};
  for (const [name, value] of Object.entries(parsed.header ?? {})) {
    if (name.toLowerCase() === "content-type") continue;
    headers[name] = replacePlaceholders(value, values);
  }
  headers["Content-Type"] = "application/json";

  if (input.provider.streaming && isJsonObject(body)) {
    const streamMember = Object.keys(body).find((name) => name.toLowerCase() === "stream");
    body[streamMember ?? "stream"] = true;
  }

  const method = parsed.method;
  return { url, method, headers, body: method === "GET" ? null : JSON.stringify(body) };
}

/**
 * True when the template's image element names the PNG type (a data URL's
 * "image/png" or a media_type member), so that an image of another type can
 * be sent labelled as what it is instead of being converted.
 */
export function templateNamesImageType(template: string): boolean {
  let parsed: CurlRequest;
  try {
    parsed = curl2Json(template);
  } catch {
    return false;
  }
  const body = parsed.data as JsonValue | undefined;
  const member = findMessageListMember(body);
  if (member === undefined || !isJsonObject(body)) return false;
  const probe = `\u{F8FF}${randomNonce()}\u{F8FF}`;
  const messages = buildDynamicMessages(body[member] as JsonValue[], [], "", [{ base64: "", mediaType: probe }]);
  return JSON.stringify(messages).includes(probe);
}

/** An abort of ours, as callers see it: an AbortError whose text is "Request cancelled". */
export function requestCancelledError(): DOMException {
  return new DOMException(ERROR_REQUEST_CANCELLED, "AbortError");
}

/** True for a failure that only means the request was cancelled. */
export function isCancellation(error: unknown, signal?: AbortSignal | null): boolean {
  if (signal?.aborted) return true;
  if (typeof error !== "object" || error === null) return false;
  const { name, message } = error as { name?: unknown; message?: unknown };
  return name === "AbortError" || message === ERROR_REQUEST_CANCELLED;
}

/**
 * Sends a provider request through the core's HTTP facility. A request
 * cancelled before or while it runs fails with "Request cancelled".
 */
export async function sendProviderRequest(
  request: ProviderRequest,
  signal?: AbortSignal | null,
  timeoutMs?: number | null,
): Promise<CoreResponse> {
  if (signal?.aborted) throw requestCancelledError();
  try {
    return await coreFetch(request.url, {
      method: request.method,
      headers: request.headers,
      body: request.method === "GET" ? null : request.body,
      signal,
      timeoutMs: timeoutMs ?? null,
    });
  } catch (error) {
    if (isCancellation(error, signal)) throw requestCancelledError();
    throw error;
  }
}

/**
 * Reads a whole (not streamed) answer: the body parsed as JSON and the text
 * at the answer path. A body that is not JSON throws the parser's error.
 */
export async function readWholeAnswer(response: Pick<CoreResponse, "text">, answerPath: string): Promise<string> {
  const json: unknown = JSON.parse(await response.text());
  return getAnswerText(json, answerPath);
}
