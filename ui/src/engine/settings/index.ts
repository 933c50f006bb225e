// The UI settings store: keys, built-in texts and typed accessors.
export { STORAGE_KEYS, OTHER_STORAGE_KEYS } from "./keys";
export type { StorageKey, StorageKeyName } from "./keys";
export { safeLocalStorage, trySetItem } from "./safe-storage";
export type { SafeStorage } from "./safe-storage";
export { onStorageChange } from "./storage-events";
export { readStoredJson, isRecord } from "./json";
export type { StoredJson, JsonRecord } from "./json";
export type { StorageChangeHandler } from "./storage-events";
export * from "./texts";
export * from "./customizable";
export * from "./response-settings";
export * from "./voice-to-text";
export * from "./screenshot";
export * from "./audio-devices";
export * from "./selected-providers";
export * from "./system-audio";
export * from "./appearance";
export * from "./system-prompt";
export { getAppVersion, UNKNOWN_APP_VERSION } from "./app-version";
export {
  getConfiguredVariables,
  setConfiguredVariables,
  removeConfiguredVariables,
  getAllConfiguredVariables,
  subscribeConfiguredVariables,
} from "./provider-variables";
export type { ProviderVariables, ConfiguredProviderVariables } from "./provider-variables";
export {
  loadSecrets,
  reloadSecrets,
  secretsLoaded,
  getSecretsBackend,
  areSecretsInMemoryOnly,
  subscribeSecrets,
  isSecretVariableName,
  secretKey,
  flushSecretWrites,
  SECRETS_CHANGED_KEY,
} from "./secrets";
export type { SecretsBackend } from "./secrets";
