// Provider connection test and model listing for the providers page.
import { coreFetch } from "@/bus";
import type { CoreResponse } from "@/bus/http";
import { tryCurl2Json } from "./curl";
import { DATA_ID_LIST, routeForChatUrl, type ModelListShape } from "./provider-routes";
import { replacePlaceholders, toValueMap } from "./template";
import type { VariableValues } from "./types";

export type ProviderFormat = "anthropic" | "openai" | "unknown";

export const TEST_TIMEOUT_MS = 15000;
export const MODELS_TIMEOUT_MS = 10000;
const DEFAULT_ANTHROPIC_TEST_MODEL = "claude-3-haiku-20240307";
/** A model list past this size is refused rather than parsed (the largest real ones are a few MB). */
export const MAX_MODELS_BODY_BYTES = 32 * 1024 * 1024;

export interface ProviderTestResult {
  success: boolean;
  /** From the start of the test to the answer or the failure; absent when nothing was sent. */
  latencyMs?: number;
  error?: string;
}

export interface ModelEntry {
  id: string;
  contextLength?: number;
}

export interface ParsedProviderCall {
  url: string;
  method: string;
  headers: Record<string, string>;
}

/** The template's URL (no query), method and headers with the values filled in; null when it does not parse. */
export function parseCurlWithVariables(template: string, values: VariableValues | null | undefined): ParsedProviderCall | null {
  const parsed = tryCurl2Json(template);
  if (!parsed) return null;
  const map = toValueMap(values);
  const headers: Record<string, string> = {};
  for (const [name, value] of Object.entries(parsed.header ?? {})) headers[name] = replacePlaceholders(value, map);
  return { url: replacePlaceholders(parsed.url ?? "", map), method: parsed.method.toUpperCase(), headers };
}

export function detectProviderFormat(template: string | null | undefined): ProviderFormat {
  if (!template) return "unknown";
  if (template.includes("x-api-key") || template.includes("anthropic-version")) return "anthropic";
  if (template.includes("Authorization: Bearer")) return "openai";
  return "unknown";
}

/** True when the template sends a key at all: local servers and proxies may take none. */
export function templateNeedsApiKey(template: string | null | undefined): boolean {
  return typeof template === "string" && template.includes("{{API_KEY}}");
}

/** A blank key only matters when the template asks for one. */
function missingApiKey(template: string, map: VariableValues): boolean {
  return templateNeedsApiKey(template) && (map["API_KEY"] ?? "").trim() === "";
}

/** The models endpoint beside a chat URL, or empty text when the URL does not parse. */
export function deriveModelsUrl(url: string): string {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return "";
  }
  const path = parsed.pathname;
  const version = /^\/v\d+\//.exec(path);
  const prefix = /^\/[^/]+(?=\/chat\/completions)/.exec(path);
  const modelsPath = version ? `${version[0]}models` : prefix ? `${prefix[0]}/models` : "/models";
  return `${parsed.protocol}//${parsed.host}${modelsPath}`;
}

/**
 * Where a chat URL's service lists its models: its route's address when it has one (the
 * rule above misses services whose chat path sits under a prefix), else the derived one.
 */
export function modelsEndpoint(url: string): string {
  return routeForChatUrl(url)?.modelsUrl ?? deriveModelsUrl(url);
}

function withHeader(headers: Record<string, string>, name: string, value: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [n, v] of Object.entries(headers)) if (n.toLowerCase() !== name.toLowerCase()) out[n] = v;
  out[name] = value;
  return out;
}

/** Cancels after a time limit; the abort reason says it timed out. */
function deadline(ms: number): { signal: AbortSignal; clear: () => void } {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new DOMException("signal timed out", "TimeoutError")), ms);
  return { signal: controller.signal, clear: () => clearTimeout(timer) };
}

async function bodyText(response: CoreResponse): Promise<string> {
  try {
    return await response.text();
  } catch {
    return "";
  }
}

/** The text of a failure: DOMExceptions are not Errors in every DOM. */
function messageOf(error: unknown): string {
  if (typeof error === "string") return error;
  const message = typeof error === "object" && error !== null ? (error as { message?: unknown }).message : undefined;
  return typeof message === "string" ? message : "";
}

function firstCharacters(text: string, count: number): string {
  return Array.from(text).slice(0, count).join("");
}

/**
 * Checks that the configured endpoint answers. Anthropic-style providers get
 * a one-token message: 401 and 403 mean a wrong key, any other 4xx still
 * shows the endpoint is there. Others get a GET of the models endpoint, or of
 * the address their route names for checking the key.
 * Never throws.
 */
export async function testProviderConnection(
  template: string,
  values: VariableValues | null | undefined,
  format?: ProviderFormat,
): Promise<ProviderTestResult> {
  const kind = format ?? detectProviderFormat(template);
  const map = toValueMap(values);
  if (missingApiKey(template, map)) return { success: false, error: "API key not configured" };

  const started = performance.now();
  const elapsed = () => Math.round(performance.now() - started);
  const call = parseCurlWithVariables(template, map);
  if (!call) return { success: false, error: "Failed to parse provider configuration" };

  let url: string;
  let init: Parameters<typeof coreFetch>[1];
  if (kind === "anthropic") {
    const model = (map["MODEL"] ?? "").trim() !== "" ? map["MODEL"]! : DEFAULT_ANTHROPIC_TEST_MODEL;
    url = call.url;
    init = {
      method: "POST",
      headers: withHeader(call.headers, "Content-Type", "application/json"),
      body: JSON.stringify({ model, max_tokens: 1, messages: [{ role: "user", content: "hi" }] }),
    };
  } else {
    const route = routeForChatUrl(call.url);
    url = route ? (route.testUrl ?? route.modelsUrl) : deriveModelsUrl(call.url);
    if (!url) return { success: false, error: "Could not determine models endpoint" };
    init = { method: "GET", headers: call.headers };
  }

  const limit = deadline(TEST_TIMEOUT_MS);
  try {
    const response = await coreFetch(url, { ...init, signal: limit.signal });
    const latencyMs = elapsed();
    const counts = response.ok || (kind === "anthropic" && reachableAnthropicStatus(response.status));
    if (counts) {
      await response.cancel();
      return { success: true, latencyMs };
    }
    const text = await bodyText(response);
    const detail = text === "" ? "" : ` — ${firstCharacters(text, 80)}`;
    return { success: false, latencyMs, error: `${response.status} ${response.statusText}${detail}` };
  } catch (error) {
    return { success: false, latencyMs: elapsed(), error: messageOf(error) || "Connection failed" };
  } finally {
    limit.clear();
  }
}

/** A 4xx other than a refused key: the request was wrong, the endpoint and the key are fine. */
function reachableAnthropicStatus(status: number): boolean {
  return status >= 400 && status <= 499 && status !== 401 && status !== 403;
}

function contextLengthOf(model: Record<string, unknown>): number | undefined {
  const meta = model["meta"];
  const candidates = [
    model["context_length"],
    model["context_window"],
    model["max_input_tokens"],
    typeof meta === "object" && meta !== null ? (meta as Record<string, unknown>)["context_length"] : undefined,
    // Mistral's name for it.
    model["max_context_length"],
  ];
  for (const candidate of candidates) {
    if (candidate === undefined || candidate === null) continue;
    if (typeof candidate === "number" && Number.isFinite(candidate)) return candidate;
    if (typeof candidate === "string" && candidate.trim() !== "" && Number.isFinite(Number(candidate))) {
      return Number(candidate);
    }
  }
  return undefined;
}

/**
 * True when the provider's models can be listed: the chat-completions family,
 * and services whose route names their list whatever their body family.
 */
export function listsModels(template: string, format?: ProviderFormat): boolean {
  if ((format ?? detectProviderFormat(template)) === "openai") return true;
  const url = tryCurl2Json(template)?.url;
  return url !== undefined && routeForChatUrl(url) !== undefined;
}

/**
 * The models a chat-completions endpoint offers, sorted by id; empty on any
 * failure. `format` is the provider's own (a custom provider's apiFormat)
 * when it has one; a template without a Bearer header is detected as unknown.
 */
export async function fetchAvailableModels(
  template: string,
  values: VariableValues | null | undefined,
  format?: ProviderFormat,
): Promise<ModelEntry[]> {
  if (!listsModels(template, format)) return [];
  const map = toValueMap(values);
  if (missingApiKey(template, map)) return [];
  const call = parseCurlWithVariables(template, map);
  const url = call ? modelsEndpoint(call.url) : "";
  if (!call || !url) return [];

  const limit = deadline(MODELS_TIMEOUT_MS);
  try {
    const response = await coreFetch(url, { method: "GET", headers: call.headers, signal: limit.signal });
    if (!response.ok) {
      await response.cancel();
      return [];
    }
    const text = await boundedText(response, MAX_MODELS_BODY_BYTES);
    const shape = routeForChatUrl(call.url)?.list ?? DATA_ID_LIST;
    return text === null ? [] : readModelList(JSON.parse(text), shape);
  } catch {
    return [];
  } finally {
    limit.clear();
  }
}

/** The body as text, or null once it passes `maxBytes` (the rest is not fetched). */
async function boundedText(response: CoreResponse, maxBytes: number): Promise<string | null> {
  if (!response.body) return "";
  const reader = response.body.getReader();
  const parts: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const result = await reader.read();
    if (result.done) break;
    total += result.value.length;
    if (total > maxBytes) {
      await reader.cancel();
      return null;
    }
    parts.push(result.value);
  }
  const bytes = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  return new TextDecoder("utf-8").decode(bytes);
}

/** The entries of the list member whose name member is text, sorted by it. */
function readModelList(json: unknown, shape: ModelListShape): ModelEntry[] {
  const list = typeof json === "object" && json !== null ? (json as Record<string, unknown>)[shape.listMember] : undefined;
  if (!Array.isArray(list)) return [];
  const models: ModelEntry[] = [];
  for (const item of list) {
    if (typeof item !== "object" || item === null) continue;
    const record = item as Record<string, unknown>;
    const id = record[shape.idMember];
    if (typeof id !== "string") continue;
    const contextLength = contextLengthOf(record);
    models.push(contextLength === undefined ? { id } : { id, contextLength });
  }
  return models.sort((a, b) => a.id.localeCompare(b.id));
}

/** 1.0M for a million and more, else thousands rounded: 128K, 8K. */
export function formatContextLength(length: number): string {
  if (length >= 1_000_000) return `${(length / 1_000_000).toFixed(1)}M`;
  return `${Math.round(length / 1000)}K`;
}
