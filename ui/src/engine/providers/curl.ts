// The accepted curl syntax: a tokenizer, a generic option reader (no option is
// declared in advance) and the request description built from the options.
import type { JsonValue } from "./types";

export type OptionValue = string | number | boolean;
export type OptionEntry = OptionValue | OptionValue[];

export interface CurlArguments {
  /** Tokens that are not options, the command word first. */
  positional: OptionValue[];
  /** Option name (without dashes) → value, or all values in order when repeated. */
  options: Map<string, OptionEntry>;
}

/** A body given as text that is not JSON: key → value, null for a key without "=". */
export type FormMap = Record<string, string | null>;

export interface CurlRequest {
  /** Scheme, host, port and path; placeholders left intact. */
  url?: string;
  /** The URL's query, values still form-encoded. */
  params?: Record<string, string>;
  method: string;
  header?: Record<string, string>;
  data?: JsonValue | FormMap;
  form?: string | string[];
  // Recognised and recorded; no request uses them.
  cookie?: OptionEntry;
  cookieJar?: OptionEntry;
  fail?: OptionEntry;
  include?: OptionEntry;
  head?: OptionEntry;
  insecure?: OptionEntry;
  location?: OptionEntry;
  output?: OptionEntry;
  remoteName?: OptionEntry;
  silent?: OptionEntry;
  verbose?: OptionEntry;
  writeOut?: OptionEntry;
  userAgent?: OptionEntry;
  referer?: OptionEntry;
}

const TOKEN = /"(?:[^"\\]|\\[\s\S])*"|'(?:[^'\\]|\\[\s\S])*'|\S+/g;

/**
 * Splits a template into tokens. Quotes delimit whole tokens only and nothing
 * inside them is unescaped.
 */
export function tokenizeCurl(text: string): string[] {
  const joined = text.replace(/\\\n/g, " ");
  const tokens: string[] = [];
  for (const match of joined.matchAll(TOKEN)) {
    let token = match[0];
    const first = token[0];
    if (token.length >= 2 && (first === '"' || first === "'") && token[token.length - 1] === first) {
      token = token.slice(1, -1);
    }
    tokens.push(token);
  }
  return tokens;
}

const NUMBER = /^(?:[-+]?\d+(?:\.\d*)?(?:e[-+]?\d+)?|0x[0-9a-f]+)$/i;
const ENDS_IN_NUMBER = /-?\d+(?:\.\d*)?(?:e-?\d+)?$/;
const LOOKS_LIKE_OPTION = /^--?[^-]/;

function asValue(text: string): string | number {
  return NUMBER.test(text) ? Number(text) : text;
}

/** Reads options by the same rules for every name. */
export function readCurlArguments(tokens: readonly string[]): CurlArguments {
  const options = new Map<string, OptionEntry>();
  const positional: OptionValue[] = [];

  const set = (name: string, raw: OptionValue) => {
    const value = typeof raw === "string" ? asValue(raw) : raw;
    const previous = options.get(name);
    if (previous === undefined || typeof previous === "boolean") options.set(name, value);
    else if (Array.isArray(previous)) previous.push(value);
    else options.set(name, [previous, value]);
  };

  for (let i = 0; i < tokens.length; i += 1) {
    const token = tokens[i]!;
    // Takes the next token as the value unless it looks like an option.
    const takeValue = (name: string) => {
      const next = tokens[i + 1];
      if (next !== undefined && !LOOKS_LIKE_OPTION.test(next)) {
        set(name, next);
        i += 1;
      } else {
        set(name, true);
      }
    };

    let match: RegExpExecArray | null;
    if (token === "--") {
      for (const rest of tokens.slice(i + 1)) positional.push(asValue(rest));
      break;
    } else if ((match = /^--([^=]+)=([\s\S]*)$/.exec(token))) {
      set(match[1]!, match[2]!);
    } else if ((match = /^--no-([\s\S]+)$/.exec(token))) {
      set(match[1]!, false);
    } else if ((match = /^--([\s\S]+)$/.exec(token))) {
      takeValue(match[1]!);
    } else if (/^-[^-]/.test(token)) {
      const letters = token.slice(1, -1);
      let ended = false;
      for (let j = 0; j < letters.length; j += 1) {
        const letter = letters[j]!;
        const rest = token.slice(j + 2);
        const alphabetic = /[A-Za-z]/.test(letter);
        if (rest === "-") {
          set(letter, "-");
          continue;
        }
        if ((alphabetic && rest.startsWith("=")) || (alphabetic && ENDS_IN_NUMBER.test(rest))) {
          set(letter, rest.startsWith("=") ? rest.slice(1) : rest);
          ended = true;
          break;
        }
        if (j + 1 < letters.length && /\W/.test(letters[j + 1]!)) {
          set(letter, rest);
          ended = true;
          break;
        }
        set(letter, true);
      }
      const last = token[token.length - 1]!;
      if (!ended && last !== "-") takeValue(last);
    } else {
      positional.push(asValue(token));
    }
  }
  return { positional, options };
}

/** Sets a member even when its name is "__proto__". */
function setMember<T>(target: Record<string, T>, name: string, value: NoInfer<T>): void {
  Object.defineProperty(target, name, { value, enumerable: true, writable: true, configurable: true });
}

function parseHeaderText(text: string, into: Record<string, string>): void {
  const colon = text.indexOf(":");
  if (colon < 0) setMember(into, text.trim(), "");
  else setMember(into, text.slice(0, colon).trim(), text.slice(colon + 1).trim());
}

function convertHeaders(value: OptionEntry): Record<string, string> {
  const header: Record<string, string> = {};
  for (const item of Array.isArray(value) ? value : [value]) {
    if (typeof item !== "string") throw new Error(`Invalid header: ${String(item)}`);
    parseHeaderText(item, header);
  }
  return header;
}

function convertData(value: OptionEntry): JsonValue | FormMap {
  if (Array.isArray(value)) {
    const map: FormMap = {};
    for (const item of value) {
      if (typeof item !== "string") throw new Error(`Invalid body: ${String(item)}`);
      const eq = item.indexOf("=");
      if (eq < 0) setMember(map, item, null);
      else setMember(map, item.slice(0, eq), item.slice(eq + 1));
    }
    return map;
  }
  if (typeof value !== "string") throw new Error(`Invalid body: ${String(value)}`);
  try {
    return JSON.parse(value) as JsonValue;
  } catch {
    const map: FormMap = {};
    for (const piece of value.split("&")) {
      const parts = piece.split("=");
      setMember(map, parts[0]!, parts.length > 1 ? parts[1]! : null);
    }
    return map;
  }
}

function convertForm(value: OptionEntry): string | string[] {
  if (!Array.isArray(value)) return String(value);
  return value.filter((v) => typeof v !== "boolean").map(String);
}

function convertMethod(value: OptionEntry): string | undefined {
  // Repeated -X: the last one wins, as in curl.
  const values = (Array.isArray(value) ? value : [value]).filter((v) => typeof v !== "boolean");
  const last = values[values.length - 1];
  return last === undefined ? undefined : String(last);
}

function convertUrl(value: OptionEntry): string | undefined {
  const first = Array.isArray(value) ? value.find((v) => typeof v !== "boolean") : value;
  return first === undefined || typeof first === "boolean" ? undefined : String(first);
}

function splitQuery(query: string): Record<string, string> {
  const params: Record<string, string> = {};
  for (const piece of query.split("&")) {
    if (piece === "") continue;
    const eq = piece.indexOf("=");
    if (eq < 0) setMember(params, piece, "");
    else setMember(params, piece.slice(0, eq), piece.slice(eq + 1));
  }
  return params;
}

/** True when the text is an absolute URL once its placeholders are filled. */
function isAbsoluteUrl(url: string): boolean {
  try {
    // Placeholders would be lower-cased or escaped by the URL parser: check a stand-in.
    new URL(url.replace(/\{\{[^{}]*\}\}/g, "x"));
    return true;
  } catch {
    return false;
  }
}

const RECORDED: [keyof CurlRequest, string[]][] = [
  ["cookie", ["b", "cookie"]],
  ["cookieJar", ["c", "cookie-jar"]],
  ["fail", ["f", "fail"]],
  ["include", ["i", "include"]],
  ["head", ["I", "head"]],
  ["insecure", ["k", "insecure"]],
  ["location", ["L", "location"]],
  ["output", ["o", "output"]],
  ["remoteName", ["remote-name", "O"]],
  ["silent", ["s", "silent"]],
  ["verbose", ["v", "verbose"]],
  ["writeOut", ["write-out", "w"]],
  ["userAgent", ["A", "user-agent"]],
  ["referer", ["e", "referer"]],
];

/**
 * Parses a template into a request description. Throws an Error with the
 * underlying reason; callers show it after "Failed to parse curl: ".
 */
export function curl2Json(template: string): CurlRequest {
  if (typeof template !== "string") throw new Error("Template is not text");
  if (template.trim() === "") throw new Error("Empty curl command");
  const { positional, options } = readCurlArguments(tokenizeCurl(template));

  // The first of the names whose value is not empty, false or zero.
  const pick = (...names: string[]): OptionEntry | undefined => {
    for (const name of names) {
      const value = options.get(name);
      if (value !== undefined && value !== "" && value !== false && value !== 0) return value;
    }
    return undefined;
  };

  const request: CurlRequest = { method: "GET" };

  let url = positional[1] === undefined ? undefined : String(positional[1]).replace(/'/g, "");
  const urlOption = pick("url", "curl");
  if (urlOption !== undefined) url = convertUrl(urlOption) ?? url;

  const data = pick("d", "data", "data-raw", "data-urlencode", "data-binary");
  if (data !== undefined) request.data = convertData(data);
  const form = pick("F", "form");
  if (form !== undefined) request.form = convertForm(form);
  const header = pick("H", "header");
  if (header !== undefined) request.header = convertHeaders(header);
  for (const [field, names] of RECORDED) {
    const value = pick(...names);
    if (value !== undefined) (request as unknown as Record<string, OptionEntry>)[field] = value;
  }

  if (url !== undefined) {
    if (!isAbsoluteUrl(url)) throw new Error(`Invalid URL: ${url}`);
    const hash = url.indexOf("#");
    const withoutFragment = hash < 0 ? url : url.slice(0, hash);
    const question = withoutFragment.indexOf("?");
    if (question >= 0) {
      const query = withoutFragment.slice(question + 1);
      if (query !== "") request.params = splitQuery(query);
      request.url = withoutFragment.slice(0, question);
    } else {
      request.url = withoutFragment;
    }
  }

  const method = pick("X", "request");
  request.method = (method !== undefined ? convertMethod(method) : undefined) ?? (request.data !== undefined ? "POST" : "GET");
  return request;
}

/** The parse, or null when the template is not accepted. */
export function tryCurl2Json(template: string): CurlRequest | null {
  try {
    return curl2Json(template);
  } catch {
    return null;
  }
}

/** The reason of a failed parse as callers show it. */
export function curlParseError(error: unknown): Error {
  const reason = error instanceof Error ? error.message : String(error);
  return new Error(`Failed to parse curl: ${reason}`);
}
