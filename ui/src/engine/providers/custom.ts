// The user's own providers, kept in the settings store beside the built-in ones.
import { STORAGE_KEYS } from "@/engine/settings/keys";
import { safeLocalStorage } from "@/engine/settings/safe-storage";
import { ANTHROPIC_BODY, CHAT_ANSWER_PATH, CHAT_COMPLETIONS_BODY, CHAT_HEADERS, lines } from "./catalogues";
import { tryCurl2Json } from "./curl";
import type { ApiFormat, ProviderKind, ProviderRecord } from "./types";

/** A custom provider before it gets its id. */
export type NewCustomProvider = Omit<ProviderRecord, "id" | "isCustom">;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function readList(key: string, keep: (entry: Record<string, unknown>) => boolean): ProviderRecord[] {
  const text = safeLocalStorage.getItem(key);
  if (text === null) return [];
  const parsed: unknown = JSON.parse(text);
  if (!Array.isArray(parsed)) return [];
  return parsed.filter((entry): entry is ProviderRecord => isRecord(entry) && keep(entry));
}

function writeList(key: string, list: readonly ProviderRecord[]): void {
  safeLocalStorage.setItem(key, JSON.stringify(list));
}

const keepAi = (entry: Record<string, unknown>) => Boolean(entry["id"]) && Boolean(entry["isCustom"]) && typeof entry["curl"] === "string";
const keepStt = (entry: Record<string, unknown>) => Boolean(entry["id"]) && Boolean(entry["isCustom"]);

function randomTail(): string {
  return Math.random().toString(36).substring(2, 11);
}

/** The stored custom chat providers; none when absent or unreadable. */
export function getCustomAiProviders(): ProviderRecord[] {
  try {
    return readList(STORAGE_KEYS.CUSTOM_AI_PROVIDERS, keepAi);
  } catch (error) {
    console.error("Error retrieving custom AI providers:", error);
    return [];
  }
}

export function setCustomAiProviders(providers: readonly ProviderRecord[]): void {
  try {
    writeList(STORAGE_KEYS.CUSTOM_AI_PROVIDERS, providers);
  } catch (error) {
    console.error("Error setting custom AI providers:", error);
  }
}

/** Appends a provider with a new id; undefined when it could not be stored. */
export function addCustomAiProvider(provider: NewCustomProvider): ProviderRecord | undefined {
  try {
    const created: ProviderRecord = { ...provider, id: `custom-${Date.now()}-${randomTail()}`, isCustom: true };
    writeList(STORAGE_KEYS.CUSTOM_AI_PROVIDERS, [...readList(STORAGE_KEYS.CUSTOM_AI_PROVIDERS, keepAi), created]);
    return created;
  } catch (error) {
    console.error("Error adding custom AI provider:", error);
    return undefined;
  }
}

/** True when a provider with the id was removed. */
export function removeCustomAiProvider(id: string): boolean {
  try {
    const list = readList(STORAGE_KEYS.CUSTOM_AI_PROVIDERS, keepAi);
    const rest = list.filter((provider) => provider.id !== id);
    if (rest.length === list.length) return false;
    writeList(STORAGE_KEYS.CUSTOM_AI_PROVIDERS, rest);
    return true;
  } catch (error) {
    console.error("Error removing custom AI provider:", error);
    return false;
  }
}

/** The stored custom speech providers; none when absent or unreadable. */
export function getCustomSttProviders(): ProviderRecord[] {
  try {
    return readList(STORAGE_KEYS.CUSTOM_SPEECH_PROVIDERS, keepStt);
  } catch (error) {
    console.error("Error retrieving custom STT providers:", error);
    return [];
  }
}

export function setCustomSttProviders(providers: readonly ProviderRecord[]): void {
  try {
    writeList(STORAGE_KEYS.CUSTOM_SPEECH_PROVIDERS, providers);
  } catch (error) {
    console.error("Error setting custom STT providers:", error);
  }
}

export function addCustomSttProvider(provider: NewCustomProvider): ProviderRecord | undefined {
  try {
    const created: ProviderRecord = { ...provider, id: `custom-stt-${Date.now()}`, isCustom: true };
    writeList(STORAGE_KEYS.CUSTOM_SPEECH_PROVIDERS, [...readList(STORAGE_KEYS.CUSTOM_SPEECH_PROVIDERS, keepStt), created]);
    return created;
  } catch (error) {
    console.error("Error adding custom STT provider:", error);
    return undefined;
  }
}

export function removeCustomSttProvider(id: string): boolean {
  try {
    const list = readList(STORAGE_KEYS.CUSTOM_SPEECH_PROVIDERS, keepStt);
    const rest = list.filter((provider) => provider.id !== id);
    if (rest.length === list.length) return false;
    writeList(STORAGE_KEYS.CUSTOM_SPEECH_PROVIDERS, rest);
    return true;
  } catch (error) {
    console.error("Error removing custom STT provider:", error);
    return false;
  }
}

/**
 * The stored list as the application uses it: entries whose template parses,
 * marked custom; speech templates get {{AUDIO}} for the former {{AUDIO_BASE64}}
 * (in memory only: the stored text is not rewritten).
 */
export function validateAndProcessCurlProviders(text: string | null, kind: ProviderKind): ProviderRecord[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text ?? "");
  } catch {
    console.warn(`Failed to parse custom ${kind} providers`);
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const valid: ProviderRecord[] = [];
  for (const entry of parsed) {
    if (!isRecord(entry) || typeof entry["curl"] !== "string") continue;
    if (tryCurl2Json(entry["curl"]) === null) continue;
    const curl = kind === "STT" ? entry["curl"].split("AUDIO_BASE64").join("AUDIO") : entry["curl"];
    valid.push({ ...(entry as unknown as ProviderRecord), curl, isCustom: true });
  }
  return valid;
}

function cleanBaseUrl(url: string): string {
  return url.trim().replace(/\/+$/, "");
}

export const INVALID_PROVIDER_URL = "Enter a full http:// or https:// address, without spaces or quotes";

/**
 * Why an address cannot become a template's URL, or null when it can. The
 * address goes into a quoted curl argument: quotes, backslashes and spaces
 * would change the template's meaning.
 */
export function customProviderUrlError(url: string): string | null {
  const address = cleanBaseUrl(url);
  if (address === "" || /[\s"'`\\]/.test(address)) return INVALID_PROVIDER_URL;
  let parsed: URL;
  try {
    parsed = new URL(address);
  } catch {
    return INVALID_PROVIDER_URL;
  }
  if ((parsed.protocol !== "http:" && parsed.protocol !== "https:") || parsed.hostname === "") return INVALID_PROVIDER_URL;
  return null;
}

/**
 * A custom chat provider from the add dialog's fields; null when the name is
 * blank or the base URL is not a usable address.
 */
export function buildCustomAiProvider(name: string, baseUrl: string, apiFormat: ApiFormat): NewCustomProvider | null {
  const displayName = name.trim();
  const base = cleanBaseUrl(baseUrl);
  if (displayName === "" || customProviderUrlError(base) !== null) return null;
  const curl =
    apiFormat === "anthropic"
      ? lines(
          `curl "${base}/v1/messages"`,
          '-H "x-api-key: {{API_KEY}}"',
          '-H "anthropic-version: 2023-06-01"',
          '-H "content-type: application/json"',
          `-d '${ANTHROPIC_BODY}'`,
        )
      : lines(`curl "${base}/chat/completions"`, ...CHAT_HEADERS, `-d '${CHAT_COMPLETIONS_BODY}'`);
  // Both families read the stream; anthropic text deltas are found under delta.text.
  return { name: displayName, curl, responseContentPath: CHAT_ANSWER_PATH, streaming: true, apiFormat };
}

/** A custom speech provider from the add dialog's fields; null when the name is blank or the URL unusable. */
export function buildCustomSttProvider(name: string, url: string): NewCustomProvider | null {
  const displayName = name.trim();
  const endpoint = cleanBaseUrl(url);
  if (displayName === "" || customProviderUrlError(endpoint) !== null) return null;
  return {
    name: displayName,
    curl: lines(
      `curl -X POST "${endpoint}"`,
      '-H "Authorization: Bearer {{API_KEY}}"',
      '-F "file={{AUDIO}}"',
      '-F "model={{MODEL}}"',
    ),
    responseContentPath: "text",
    streaming: false,
  };
}
