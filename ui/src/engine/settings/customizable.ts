import { STORAGE_KEYS } from "./keys";
import { booleanOr, isRecord, readStoredJson, type JsonRecord } from "./json";
import { trySetItem } from "./safe-storage";

export type CursorType = "invisible" | "default" | "auto";

export const CURSOR_TYPES: readonly CursorType[] = ["invisible", "default", "auto"];

export interface CustomizableState {
  appIcon: { isVisible: boolean };
  alwaysOnTop: { isEnabled: boolean };
  autostart: { isEnabled: boolean };
  cursor: { type: CursorType };
  invisibleMode: { isEnabled: boolean };
}

export const DEFAULT_CUSTOMIZABLE_STATE: CustomizableState = {
  appIcon: { isVisible: true },
  alwaysOnTop: { isEnabled: false },
  autostart: { isEnabled: true },
  cursor: { type: "default" },
  invisibleMode: { isEnabled: true },
};

export function defaultCustomizableState(): CustomizableState {
  return copyState(DEFAULT_CUSTOMIZABLE_STATE);
}

function copyState(state: CustomizableState): CustomizableState {
  return {
    appIcon: { ...state.appIcon },
    alwaysOnTop: { ...state.alwaysOnTop },
    autostart: { ...state.autostart },
    cursor: { ...state.cursor },
    invisibleMode: { ...state.invisibleMode },
  };
}

function field(record: JsonRecord, name: string): JsonRecord {
  const value = record[name];
  return isRecord(value) ? value : {};
}

function cursorTypeOr(value: unknown, fallback: CursorType): CursorType {
  return CURSOR_TYPES.includes(value as CursorType) ? (value as CursorType) : fallback;
}

/** Field by field, so an older record with fewer fields still reads. */
export function customizableFromRecord(record: JsonRecord): CustomizableState {
  const d = DEFAULT_CUSTOMIZABLE_STATE;
  return {
    appIcon: { isVisible: booleanOr(field(record, "appIcon")["isVisible"], d.appIcon.isVisible) },
    alwaysOnTop: { isEnabled: booleanOr(field(record, "alwaysOnTop")["isEnabled"], d.alwaysOnTop.isEnabled) },
    autostart: { isEnabled: booleanOr(field(record, "autostart")["isEnabled"], d.autostart.isEnabled) },
    cursor: { type: cursorTypeOr(field(record, "cursor")["type"], d.cursor.type) },
    invisibleMode: { isEnabled: booleanOr(field(record, "invisibleMode")["isEnabled"], d.invisibleMode.isEnabled) },
  };
}

export function getCustomizableState(): CustomizableState {
  const stored = readStoredJson(STORAGE_KEYS.CUSTOMIZABLE);
  if (stored.kind === "missing") return defaultCustomizableState();
  if (stored.kind === "invalid" || !isRecord(stored.value)) {
    console.error("Failed to get customizable state:", stored.kind === "invalid" ? stored.error : stored.value);
    return defaultCustomizableState();
  }
  return customizableFromRecord(stored.value);
}

export function setCustomizableState(state: CustomizableState): void {
  const failure = trySetItem(STORAGE_KEYS.CUSTOMIZABLE, JSON.stringify(state));
  if (failure !== null) console.error("Failed to save customizable state:", failure);
}

function update(change: (state: CustomizableState) => void): CustomizableState {
  const state = getCustomizableState();
  change(state);
  setCustomizableState(state);
  return state;
}

export function updateAppIconVisibility(isVisible: boolean): CustomizableState {
  return update((s) => {
    s.appIcon = { isVisible };
  });
}

export function updateAlwaysOnTop(isEnabled: boolean): CustomizableState {
  return update((s) => {
    s.alwaysOnTop = { isEnabled };
  });
}

export function updateAutostart(isEnabled: boolean): CustomizableState {
  return update((s) => {
    s.autostart = { isEnabled };
  });
}

export function updateCursorType(type: CursorType): CustomizableState {
  return update((s) => {
    s.cursor = { type };
  });
}

export function updateInvisibleMode(isEnabled: boolean): CustomizableState {
  return update((s) => {
    s.invisibleMode = { isEnabled };
  });
}
