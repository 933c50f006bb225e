// The speech-to-text operation: a cloud provider's template becomes one HTTP
// request through the core (form, raw or JSON body); the local provider goes
// to the core's own model.
import { coreFetch, type CoreResponse } from "@/bus";
import {
  bytesToBase64,
  curl2Json,
  curlParseError,
  deepVariableReplacer,
  getByPath,
  isCancellation,
  replacePlaceholders,
  requestCancelledError,
  toValueMap,
  type CurlRequest,
  type JsonValue,
  type ProviderRecord,
  type VariableValues,
} from "@/engine/providers";
import type { SelectedProvider } from "@/engine/settings";
import { audioBlob, audioBytes, audioSize, DEFAULT_AUDIO_TYPE, type SpeechAudio } from "./audio";
import { fetchLocalWhisper } from "./local-whisper";

export type { SpeechAudio } from "./audio";


export interface SttOptions {
  /** Aborting it ends the request; the call then fails with "Request cancelled". */
  signal?: AbortSignal | null;
}

export const ERROR_NO_PROVIDER = "Provider not provided";
export const ERROR_NO_SELECTION = "Selected provider not provided";
export const ERROR_NO_AUDIO = "Audio file is required";
export const ERROR_EMPTY_AUDIO = "Audio file is empty";
export const ERROR_JOB_PROVIDER =
  "This speech provider answers with a job, not a transcript. Choose another speech-to-text provider.";

/** The file name of the audio part in form requests. */
export const AUDIO_FILE_NAME = "audio.wav";

/**
 * Built-in providers that create a transcription job and answer with its id.
 * Until jobs are followed, sending them audio would start paid work whose id
 * then reads as speech, so they are refused before any request.
 */
const JOB_PROVIDERS = new Set(["speechmatics-stt", "rev-ai-stt"]);

/** No transcript answer we keep is larger. */
const MAX_ANSWER_BYTES = 16 * 1024 * 1024;
const MAX_ERROR_CHARS = 2000;

export type BodyForm = "form" | "raw" | "json";

/** The body form a template asks for, read from its raw text. */
export function bodyFormOf(template: string): BodyForm {
  if (template.includes("-F ") || template.includes("--form")) return "form";
  if (template.includes("--data-binary")) return "raw";
  return "json";
}

/** Form decoding of one query piece; text that does not decode stays as written. */
function decodeFormText(text: string): string {
  try {
    return decodeURIComponent(text.replace(/\+/g, " "));
  } catch {
    return text;
  }
}

function buildUrl(parsed: CurlRequest, values: VariableValues): string {
  const base = replacePlaceholders(parsed.url ?? "", values);
  const params = Object.entries(parsed.params ?? {});
  if (params.length === 0) return base;
  const query = new URLSearchParams();
  for (const [name, value] of params) {
    query.append(replacePlaceholders(decodeFormText(name), values), replacePlaceholders(decodeFormText(value), values));
  }
  return `${base}${base.includes("?") ? "&" : "?"}${query.toString()}`;
}

/** Header names compare once upper-cased and stripped of "-" and "_" (x-api-key ~ X_API_KEY). */
function headerKey(name: string): string {
  return name.toUpperCase().replace(/[-_]/g, "");
}

function formFields(form: CurlRequest["form"]): string[] {
  if (form === undefined) return [];
  return Array.isArray(form) ? form : [form];
}

interface SttRequest {
  url: string;
  method: string;
  headers: [string, string][];
  body: FormData | Blob | string | null;
}

async function buildRequest(parsed: CurlRequest, template: string, values: VariableValues, audio: SpeechAudio): Promise<SttRequest> {
  const url = buildUrl(parsed, values);
  let headers: [string, string][] = Object.entries(parsed.header ?? {}).map(([name, value]) => [
    name,
    replacePlaceholders(value, values),
  ]);
  let body: SttRequest["body"];
  switch (bodyFormOf(template)) {
    case "form": {
      const blob = audioBlob(audio);
      const form = new FormData();
      form.append("file", blob.type ? blob : new Blob([blob], { type: DEFAULT_AUDIO_TYPE }), AUDIO_FILE_NAME);
      const headerKeys = new Set(headers.map(([name]) => headerKey(name)));
      for (const field of formFields(parsed.form)) {
        const text = replacePlaceholders(field, values);
        const eq = text.indexOf("=");
        const name = eq < 0 ? text : text.slice(0, eq);
        const value = eq < 0 ? "" : text.slice(eq + 1);
        if (name.toLowerCase() === "file" || value === "" || headerKeys.has(headerKey(name))) continue;
        form.append(name, value);
      }
      // The form's own type carries its boundary.
      headers = headers.filter(([name]) => name.toLowerCase() !== "content-type");
      body = form;
      break;
    }
    case "raw":
      body = audioBlob(audio);
      break;
    case "json": {
      const withAudio: VariableValues = { ...values, AUDIO: bytesToBase64(await audioBytes(audio)) };
      const data = (parsed.data ?? {}) as JsonValue;
      body = JSON.stringify(deepVariableReplacer(data, withAudio));
      if (!headers.some(([name]) => name.toLowerCase() === "content-type")) {
        headers.push(["Content-Type", "application/json"]);
      }
      break;
    }
  }
  const method = parsed.method;
  return { url, method, headers, body: method === "GET" ? null : body };
}

/** Where the request went, as written, without path, query or credentials. */
function hostOf(url: string): string {
  const authority = /^[a-z][a-z0-9+.-]*:\/\/([^/?#\s]*)/i.exec(url)?.[1] ?? "";
  return authority.slice(authority.lastIndexOf("@") + 1) || "the server";
}

/**
 * "Network error: " with the host and the reason. The transport's text can
 * hold whole addresses (query keys included): each is cut to its host.
 */
export function networkError(url: string, error: unknown): Error {
  const raw = error instanceof Error ? error.message : String(error);
  const reason = raw
    .replace(/\b[a-z][a-z0-9+.-]*:\/\/[^\s"'<>]+/gi, (address) => hostOf(address))
    .replace(/\s+/g, " ")
    .trim();
  return new Error(`Network error: ${hostOf(url)}: ${reason || "the request failed"}`);
}

async function readText(response: CoreResponse, limit: number): Promise<{ text: string; truncated: boolean }> {
  if (!response.body) return { text: "", truncated: false };
  const reader = response.body.getReader();
  const decoder = new TextDecoder("utf-8");
  let text = "";
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return { text: text + decoder.decode(), truncated: false };
    size += value.length;
    if (size > limit) {
      await reader.cancel();
      return { text: text + decoder.decode(value.subarray(0, value.length - (size - limit))), truncated: true };
    }
    text += decoder.decode(value, { stream: true });
  }
}

function parseJson(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

async function httpError(response: CoreResponse, signal: AbortSignal | null | undefined): Promise<Error> {
  let text = "";
  try {
    text = (await readText(response, 64 * 1024)).text;
  } catch (error) {
    if (isCancellation(error, signal)) return requestCancelledError();
    text = ""; // unreadable counts as empty
  }
  let message: string;
  const parsed = parseJson(text);
  if (parsed.ok) {
    const member =
      typeof parsed.value === "object" && parsed.value !== null ? (parsed.value as { message?: unknown }).message : undefined;
    message = typeof member === "string" ? member : text;
  } else {
    message = text !== "" ? text : response.statusText;
  }
  if (message.length > MAX_ERROR_CHARS) message = message.slice(0, MAX_ERROR_CHARS) + "…";
  return new Error(`HTTP ${response.status}: ${message}`);
}

function describe(value: unknown): string {
  return Array.isArray(value) ? "a list" : typeof value === "object" ? "an object" : typeof value;
}

/**
 * The transcript in a JSON answer: the path as written first, then with its
 * first letter in lower case. Nothing there is an empty transcript.
 */
export function transcriptAt(answer: unknown, responseContentPath: string | undefined): string {
  const path = responseContentPath || "text";
  let found = getByPath(answer, path);
  if (found === undefined || found === null) {
    const lowered = path.charAt(0).toLowerCase() + path.slice(1);
    if (lowered !== path) found = getByPath(answer, lowered);
  }
  if (found === undefined || found === null) return "";
  if (typeof found === "string") return found.trim();
  if (typeof found === "number" || typeof found === "boolean") return String(found);
  throw new Error(`The speech provider's answer has ${describe(found)} at "${path}", not a transcript`);
}

/**
 * The core's transcription cannot be stopped midway; an abort stops the
 * waiting, and the late text is dropped.
 */
function unlessAborted(work: Promise<string>, signal: AbortSignal | null | undefined): Promise<string> {
  if (!signal) return work;
  if (signal.aborted) return Promise.reject(requestCancelledError());
  return new Promise((resolve, reject) => {
    const onAbort = () => reject(requestCancelledError());
    signal.addEventListener("abort", onAbort, { once: true });
    work.then(resolve, reject).finally(() => signal.removeEventListener("abort", onAbort));
  });
}

/**
 * Turns recorded audio into text with the chosen speech provider. Every
 * failure is an Error whose message the callers show or log as it is; an
 * empty transcript is empty text.
 */
export async function fetchSTT(
  provider: ProviderRecord | null | undefined,
  selectedProvider: SelectedProvider | null | undefined,
  audio: SpeechAudio | null | undefined,
  options: SttOptions = {},
): Promise<string> {
  if (!provider) throw new Error(ERROR_NO_PROVIDER);
  if (!selectedProvider) throw new Error(ERROR_NO_SELECTION);
  if (audio === null || audio === undefined) throw new Error(ERROR_NO_AUDIO);
  if (provider.isLocalWhisper) return unlessAborted(fetchLocalWhisper(audio), options.signal);
  if (!provider.isCustom && JOB_PROVIDERS.has(provider.id)) throw new Error(ERROR_JOB_PROVIDER);

  let parsed: CurlRequest;
  try {
    parsed = curl2Json(provider.curl);
  } catch (error) {
    throw curlParseError(error);
  }
  if (audioSize(audio) === 0) throw new Error(ERROR_EMPTY_AUDIO);

  const { signal } = options;
  const request = await buildRequest(parsed, provider.curl, toValueMap(selectedProvider.variables), audio);
  if (signal?.aborted) throw requestCancelledError();

  let response: CoreResponse;
  try {
    response = await coreFetch(request.url, {
      method: request.method,
      headers: request.headers,
      body: request.body,
      signal,
    });
  } catch (error) {
    if (isCancellation(error, signal)) throw requestCancelledError();
    throw networkError(request.url, error);
  }

  if (!response.ok) throw await httpError(response, signal);
  let read: { text: string; truncated: boolean };
  try {
    read = await readText(response, MAX_ANSWER_BYTES);
  } catch (error) {
    if (isCancellation(error, signal)) throw requestCancelledError();
    throw networkError(request.url, error); // the body broke off
  }
  if (read.truncated) throw new Error(`The speech provider's answer is larger than ${MAX_ANSWER_BYTES / (1024 * 1024)} MiB`);
  const answer = parseJson(read.text);
  // Plain text answers (and a bare JSON number or string) are the transcript itself.
  if (!answer.ok || typeof answer.value !== "object" || answer.value === null) return read.text.trim();
  return transcriptAt(answer.value, provider.responseContentPath);
}
