import { STORAGE_KEYS } from "./keys";
import { booleanOr, isRecord, nonEmptyStringOr, readStoredJson } from "./json";
import { trySetItem } from "./safe-storage";

export interface ResponseSettings {
  /** An id of RESPONSE_LENGTHS. */
  responseLength: string;
  /** An id of LANGUAGES. */
  language: string;
  autoScroll: boolean;
}

export const DEFAULT_RESPONSE_SETTINGS: ResponseSettings = {
  responseLength: "auto",
  language: "auto",
  autoScroll: true,
};

export function getResponseSettings(): ResponseSettings {
  const d = DEFAULT_RESPONSE_SETTINGS;
  const stored = readStoredJson(STORAGE_KEYS.RESPONSE_SETTINGS);
  if (stored.kind === "missing") return { ...d };
  if (stored.kind === "invalid" || !isRecord(stored.value)) {
    console.error("Failed to get response settings:", stored.kind === "invalid" ? stored.error : stored.value);
    return { ...d };
  }
  const r = stored.value;
  return {
    responseLength: nonEmptyStringOr(r["responseLength"], d.responseLength),
    language: nonEmptyStringOr(r["language"], d.language),
    autoScroll: booleanOr(r["autoScroll"], d.autoScroll),
  };
}

export function setResponseSettings(settings: ResponseSettings): void {
  const failure = trySetItem(STORAGE_KEYS.RESPONSE_SETTINGS, JSON.stringify(settings));
  if (failure !== null) console.error("Failed to save response settings:", failure);
}

function update(change: Partial<ResponseSettings>): ResponseSettings {
  const settings = { ...getResponseSettings(), ...change };
  setResponseSettings(settings);
  return settings;
}

export function updateResponseLength(responseLength: string): ResponseSettings {
  return update({ responseLength });
}

export function updateLanguage(language: string): ResponseSettings {
  return update({ language });
}

export function updateAutoScroll(autoScroll: boolean): ResponseSettings {
  return update({ autoScroll });
}
