// The placeholder language, message assembly and answer paths.
import type { HistoryMessage, JsonObject, JsonValue, VariableValues } from "./types";

/** Placeholders the user never configures. */
export const NON_CONFIG_VARS = ["SYSTEM_PROMPT", "TEXT", "IMAGE", "AUDIO", "OPTIONS"] as const;

/** Left out of extractVariables; OPTIONS is not among them. */
const LISTING_RESERVED = new Set(["SYSTEM_PROMPT", "TEXT", "IMAGE", "AUDIO"]);

/** Members that may hold a chat body's message list, in no particular order. */
const MESSAGE_LIST_MEMBERS = new Set(["messages", "contents", "conversation", "history"]);

export interface TemplateVariable {
  /** The name in lower case. */
  key: string;
  /** The name as written. */
  value: string;
}

function distinctNames(template: string, pattern: RegExp): string[] {
  const names: string[] = [];
  for (const match of template.matchAll(pattern)) {
    const name = match[1]!;
    if (!names.includes(name)) names.push(name);
  }
  return names;
}

/**
 * Placeholders made of A-Z and underscores, in order of first appearance;
 * SYSTEM_PROMPT, TEXT, IMAGE and AUDIO only when asked for.
 */
export function extractVariables(template: unknown, includeReserved = false): TemplateVariable[] {
  if (typeof template !== "string") return [];
  return distinctNames(template, /\{\{([A-Z_]+)\}\}/g)
    .filter((name) => includeReserved || !LISTING_RESERVED.has(name))
    .map((name) => ({ key: name.toLowerCase(), value: name }));
}

/** The names the user is asked for: letters, digits and underscores, minus the reserved five. */
export function extractConfigurableVars(template: unknown): string[] {
  if (typeof template !== "string" || template === "") return [];
  const reserved: readonly string[] = NON_CONFIG_VARS;
  return distinctNames(template, /\{\{([A-Za-z0-9_]+)\}\}/g).filter((name) => !reserved.includes(name));
}

/** Configured variables as a value map: names in upper case, stored order kept. */
export function toValueMap(variables: VariableValues | null | undefined): VariableValues {
  const map: VariableValues = {};
  for (const [name, value] of Object.entries(variables ?? {})) {
    if (value === undefined || value === null) continue;
    map[name.toUpperCase()] = String(value);
  }
  return map;
}

/** Replaces every {{KEY}} of the map in one text, key after key, values taken literally. */
export function replacePlaceholders(text: string, values: VariableValues): string {
  let out = text;
  for (const [key, value] of Object.entries(values)) {
    const token = `{{${key}}}`;
    if (out.includes(token)) out = out.split(token).join(value);
  }
  return out;
}

export function isJsonObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Sets a member even when its name is "__proto__". */
function defineMember(target: JsonObject, name: string, value: JsonValue): void {
  Object.defineProperty(target, name, { value, enumerable: true, writable: true, configurable: true });
}

/**
 * Placeholders replaced in every text of a value: list elements and member
 * values (member names are left alone). Other values pass unchanged.
 */
export function deepVariableReplacer<T>(value: T, values: VariableValues): T {
  const walk = (v: unknown): unknown => {
    if (typeof v === "string") return replacePlaceholders(v, values);
    if (Array.isArray(v)) return v.map(walk);
    if (isJsonObject(v)) {
      const out: JsonObject = {};
      for (const [name, member] of Object.entries(v)) defineMember(out, name, walk(member) as JsonValue);
      return out;
    }
    return v;
  };
  return walk(value) as T;
}

/** Every occurrence of a token in texts and member names, replaced literally. */
function replaceEverywhere(value: JsonValue, token: string, replacement: string): JsonValue {
  const text = (s: string) => (s.includes(token) ? s.split(token).join(replacement) : s);
  if (typeof value === "string") return text(value);
  if (Array.isArray(value)) return value.map((v) => replaceEverywhere(v, token, replacement));
  if (isJsonObject(value)) {
    const out: JsonObject = {};
    for (const [name, member] of Object.entries(value)) {
      defineMember(out, text(name), replaceEverywhere(member, token, replacement));
    }
    return out;
  }
  return value;
}

function jsonText(value: unknown): string {
  return JSON.stringify(value) ?? "";
}

/** The media type every template names for {{IMAGE}}: the placeholder stands for PNG data. */
export const TEMPLATE_IMAGE_TYPE = "image/png";

/**
 * An image of another type than PNG whose copy of the image element names its
 * own type: every "image/png" in that copy becomes `mediaType`.
 */
export interface TypedImage {
  base64: string;
  mediaType: string;
}

/** Base64 PNG data, or an image to be labelled with its own type. */
export type TemplateImage = string | TypedImage;

function imageCopy(element: JsonValue, image: TemplateImage): JsonValue {
  if (typeof image === "string") return replaceEverywhere(element, "{{IMAGE}}", image);
  const labelled =
    image.mediaType === TEMPLATE_IMAGE_TYPE ? element : replaceEverywhere(element, TEMPLATE_IMAGE_TYPE, image.mediaType);
  return replaceEverywhere(labelled, "{{IMAGE}}", image.base64);
}

/**
 * In every list, the first element holding {{IMAGE}} becomes one copy per
 * image (none when there are no images). Copies are not searched again.
 */
function placeImages(value: JsonValue, images: readonly TemplateImage[]): JsonValue {
  if (Array.isArray(value)) {
    const at = value.findIndex((element) => jsonText(element).includes("{{IMAGE}}"));
    if (at < 0) return value.map((element) => placeImages(element, images));
    const copies = images.map((image) => imageCopy(value[at]!, image));
    return [
      ...value.slice(0, at).map((element) => placeImages(element, images)),
      ...copies,
      ...value.slice(at + 1).map((element) => placeImages(element, images)),
    ];
  }
  if (isJsonObject(value)) {
    const out: JsonObject = {};
    for (const [name, member] of Object.entries(value)) defineMember(out, name, placeImages(member, images));
    return out;
  }
  return value;
}

/**
 * Fills the template message: {{TEXT}} becomes the user's text character for
 * character (member names included), and the image element is repeated per
 * image. Images are placed first so that a user text holding "{{IMAGE}}"
 * stays as written; for the template's own placeholders the order makes no
 * difference.
 */
export function processUserMessageTemplate(
  message: JsonValue,
  userText: string,
  images: readonly TemplateImage[] = [],
): JsonValue {
  return replaceEverywhere(placeImages(message, images), "{{TEXT}}", userText);
}

function copyJson<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

/**
 * The message list to send: the template's messages before the one holding
 * {{TEXT}}, the history, the filled template message, the rest. Without a
 * {{TEXT}} message: the history and the user's text alone.
 */
export function buildDynamicMessages(
  templateMessages: readonly JsonValue[],
  history: readonly HistoryMessage[],
  userText: string,
  images: readonly TemplateImage[] = [],
): JsonValue[] {
  const earlier: JsonValue[] = history.map((message) => copyJson(message) as unknown as JsonValue);
  const at = templateMessages.findIndex((message) => jsonText(message).includes("{{TEXT}}"));
  if (at < 0) return [...earlier, { role: "user", content: userText }];
  return [
    ...templateMessages.slice(0, at).map(copyJson),
    ...earlier,
    processUserMessageTemplate(copyJson(templateMessages[at]!), userText, images),
    ...templateMessages.slice(at + 1).map(copyJson),
  ];
}

/** The name of the body member that holds the message list, if any. */
export function findMessageListMember(body: unknown): string | undefined {
  if (!isJsonObject(body)) return undefined;
  return Object.keys(body).find((name) => MESSAGE_LIST_MEMBERS.has(name) && Array.isArray(body[name]));
}

/**
 * The value at an answer path such as "choices[0].message.content"; an empty
 * path gives the value itself, a step on a missing value gives undefined.
 */
export function getByPath(value: unknown, path: string): unknown {
  const steps = String(path ?? "")
    .replace(/\[/g, ".")
    .replace(/\]/g, "")
    .split(".")
    .filter((step) => step !== "");
  let current: unknown = value;
  for (const step of steps) {
    if (Array.isArray(current)) {
      if (!/^\d+$/.test(step)) return undefined;
      current = current[Number(step)];
    } else if (isJsonObject(current)) {
      if (!Object.prototype.hasOwnProperty.call(current, step)) return undefined;
      current = current[step];
    } else {
      return undefined;
    }
  }
  return current;
}

/**
 * The text a whole answer carries at the path: empty when missing or empty;
 * numbers and booleans as text, lists and records as JSON text.
 */
export function getAnswerText(value: unknown, path: string): string {
  const found = getByPath(value, path);
  if (found === undefined || found === null) return "";
  if (typeof found === "string") return found;
  if (typeof found === "number" || typeof found === "boolean") return String(found);
  return JSON.stringify(found);
}

/** The text fragment one parsed stream event carries, or undefined. */
export function getStreamingContent(event: unknown, path: string): string | undefined {
  const answerPath = path ?? "";
  const candidates = [
    answerPath.replace(".message.", ".delta."),
    "choices[0].delta.content",
    "candidates[0].content.parts[0].text",
    "delta.text",
    // Chat v2 streams of the message/content family put each piece here.
    "delta.message.content.text",
    "text",
    answerPath,
  ];
  const tried = new Set<string>();
  for (const candidate of candidates) {
    if (candidate === "" || tried.has(candidate)) continue;
    tried.add(candidate);
    const found = getByPath(event, candidate);
    if (typeof found === "string" && found !== "") return found;
  }
  return undefined;
}

/** Standard Base64 of bytes, with padding. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  const step = 0x8000; // keeps the argument list of fromCharCode small
  for (let i = 0; i < bytes.length; i += step) {
    binary += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(binary);
}

async function readBlob(blob: Blob): Promise<Uint8Array> {
  if (typeof blob.arrayBuffer === "function") return new Uint8Array(await blob.arrayBuffer());
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error("Failed to read the data"));
    reader.readAsArrayBuffer(blob);
  });
}

/** Base64 text of binary data, without a data-URL prefix; empty text for no data. */
export async function blobToBase64(data: Blob | ArrayBuffer | Uint8Array | null | undefined): Promise<string> {
  if (data === null || data === undefined) return "";
  if (data instanceof Uint8Array) return bytesToBase64(data);
  if (data instanceof ArrayBuffer) return bytesToBase64(new Uint8Array(data));
  return bytesToBase64(await readBlob(data));
}
