// The stored shortcut configuration and the checks on key texts.
import { STORAGE_KEYS, isRecord, readStoredJson, trySetItem } from "@/engine/settings";
import {
  DEFAULT_SHORTCUT_ACTIONS,
  KEY_NAMES,
  MODIFIER_NAMES,
  type ShortcutAction,
  type ShortcutBinding,
  type ShortcutPlatform,
  type ShortcutsConfig,
} from "./actions";
import { detectShortcutPlatform } from "./platform";

export interface ShortcutConflict {
  key: string;
  conflictingActions: string[];
}

export function getPlatformDefaultKey(action: ShortcutAction): string {
  return action.defaultKey[detectShortcutPlatform()];
}

export function getDefaultShortcutsConfig(): ShortcutsConfig {
  const bindings: Record<string, ShortcutBinding> = {};
  for (const action of DEFAULT_SHORTCUT_ACTIONS) {
    bindings[action.id] = { action: action.id, key: getPlatformDefaultKey(action), enabled: true };
  }
  return { bindings, customActions: [] };
}

function isBinding(value: unknown): value is ShortcutBinding {
  return (
    isRecord(value) &&
    typeof value["action"] === "string" &&
    typeof value["key"] === "string" &&
    typeof value["enabled"] === "boolean"
  );
}

function isAction(value: unknown): value is ShortcutAction {
  return (
    isRecord(value) &&
    typeof value["id"] === "string" &&
    typeof value["name"] === "string" &&
    typeof value["description"] === "string" &&
    isRecord(value["defaultKey"])
  );
}

/**
 * The stored configuration with every missing built-in binding filled in from the
 * defaults. Stored bindings win one by one, so a disabled one stays disabled.
 */
export function getShortcutsConfig(): ShortcutsConfig {
  const stored = readStoredJson(STORAGE_KEYS.SHORTCUTS);
  if (stored.kind === "missing") return getDefaultShortcutsConfig();
  if (stored.kind === "invalid" || !isRecord(stored.value)) {
    const error = stored.kind === "invalid" ? stored.error : new Error("Not a shortcuts record");
    console.error("Failed to get shortcuts config:", error);
    return getDefaultShortcutsConfig();
  }

  const defaults = getDefaultShortcutsConfig();
  const bindings: Record<string, ShortcutBinding> = { ...defaults.bindings };
  const storedBindings = stored.value["bindings"];
  if (isRecord(storedBindings)) {
    for (const [id, binding] of Object.entries(storedBindings)) {
      // A malformed entry would reach the core as is; the default is the safer reading.
      if (isBinding(binding)) bindings[id] = { ...binding };
    }
  }
  const storedActions = stored.value["customActions"];
  const customActions = Array.isArray(storedActions) ? storedActions.filter(isAction) : [];
  return { bindings, customActions };
}

export function setShortcutsConfig(config: ShortcutsConfig): void {
  const error = trySetItem(STORAGE_KEYS.SHORTCUTS, JSON.stringify(config));
  if (error !== null) console.error("Failed to save shortcuts config:", error);
}

export function updateShortcutBinding(actionId: string, key: string, enabled = true): ShortcutsConfig {
  const config = getShortcutsConfig();
  config.bindings[actionId] = { action: actionId, key, enabled };
  setShortcutsConfig(config);
  return config;
}

export function resetShortcutsToDefaults(): ShortcutsConfig {
  const config = getDefaultShortcutsConfig();
  setShortcutsConfig(config);
  return config;
}

/** Other enabled actions already bound to `key` (ignoring case), or null when there are none. */
export function checkShortcutConflicts(key: string, actionId: string): ShortcutConflict | null {
  const wanted = key.toLowerCase();
  const conflictingActions = Object.entries(getShortcutsConfig().bindings)
    .filter(([id, binding]) => id !== actionId && binding.enabled && binding.key.toLowerCase() === wanted)
    .map(([id]) => id);
  return conflictingActions.length === 0 ? null : { key, conflictingActions };
}

/** At least one modifier plus further parts, every part a known modifier or key name. */
export function validateShortcutKey(key: string): boolean {
  const parts = key
    .toLowerCase()
    .split("+")
    .map((part) => part.trim());
  if (parts.length < 2) return false;
  if (!parts.some((part) => MODIFIER_NAMES.includes(part))) return false;
  return parts.every((part) => MODIFIER_NAMES.includes(part) || KEY_NAMES.has(part));
}

/**
 * "cmd+shift+d" → "Cmd + Shift + D". Away from macOS "cmd" is the Super key the core grabs,
 * and is shown by that name.
 */
export function formatShortcutKeyForDisplay(key: string, platform: ShortcutPlatform = detectShortcutPlatform()): string {
  return key
    .split("+")
    .map((part) => (part === "cmd" && platform !== "macos" ? "Super" : part.charAt(0).toUpperCase() + part.slice(1)))
    .join(" + ");
}

export function getAllShortcutActions(): ShortcutAction[] {
  return [...DEFAULT_SHORTCUT_ACTIONS, ...getShortcutsConfig().customActions];
}
