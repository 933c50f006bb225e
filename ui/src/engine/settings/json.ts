import { safeLocalStorage } from "./safe-storage";

/** What a JSON-valued key holds: nothing, a parsed value, or unreadable text. */
export type StoredJson =
  | { kind: "missing" }
  | { kind: "value"; value: unknown }
  | { kind: "invalid"; error: unknown };

export function readStoredJson(key: string): StoredJson {
  const text = safeLocalStorage.getItem(key);
  if (text === null) return { kind: "missing" };
  try {
    return { kind: "value", value: JSON.parse(text) as unknown };
  } catch (error) {
    return { kind: "invalid", error };
  }
}

export type JsonRecord = Record<string, unknown>;

export function isRecord(value: unknown): value is JsonRecord {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function stringOr(value: unknown, fallback: string): string {
  return typeof value === "string" ? value : fallback;
}

/** An empty text counts as missing. */
export function nonEmptyStringOr(value: unknown, fallback: string): string {
  return typeof value === "string" && value !== "" ? value : fallback;
}

export function booleanOr(value: unknown, fallback: boolean): boolean {
  return typeof value === "boolean" ? value : fallback;
}
