// Shortcut handling of the UI: the action table, the stored configuration,
// the per-window controller of the core's shortcut events and its hooks.
export {
  DEFAULT_SHORTCUT_ACTIONS,
  KEY_NAMES,
  MODIFIER_NAMES,
  type ShortcutAction,
  type ShortcutBinding,
  type ShortcutPlatform,
  type ShortcutsConfig,
} from "./actions";
export { detectShortcutPlatform } from "./platform";
export {
  checkShortcutConflicts,
  formatShortcutKeyForDisplay,
  getAllShortcutActions,
  getDefaultShortcutsConfig,
  getPlatformDefaultKey,
  getShortcutsConfig,
  resetShortcutsToDefaults,
  setShortcutsConfig,
  updateShortcutBinding,
  validateShortcutKey,
  type ShortcutConflict,
} from "./config";
export {
  FOCUS_DELAY_MS,
  REGISTRATION_ERROR_WINDOW_EVENT,
  SCREENSHOT_GUARD_MS,
  createShortcutController,
  getShortcutController,
  type Focusable,
  type RegistrationFailure,
  type ShortcutCallback,
  type ShortcutController,
} from "./controller";
export {
  readRegistrationErrors,
  sendShortcutsToCore,
  startOverlayShortcuts,
  type RegistrationErrorEntry,
} from "./start";
export { useShortcutCallbacks, useShortcutController, type ShortcutCallbacks } from "./hooks";
export {
  KEY_NAME_MAP,
  MOVE_WINDOW_ID,
  RECORDER_TEXTS,
  checkRecordedKeys,
  mapKeyName,
  minimumParts,
  modifierParts,
  pressedKeyName,
  readLayoutMap,
  recordKeyPress,
  recorderHint,
  type KeyPress,
  type LayoutMap,
  type RecorderState,
  type SaveOutcome,
} from "./recorder";
export { workingCopyConflicts } from "./conflicts";
export { holdGrabsOff, RENEW_MS, type GrabHold } from "./grab-suspension";
