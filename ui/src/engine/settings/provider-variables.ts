// Configured variables per provider. Non-secret values live in the settings
// store; secrets (API_KEY, *_KEY, *_TOKEN, *_SECRET, *_PASSWORD) live in the
// keyring cache and are merged in on every read.
import { STORAGE_KEYS } from "./keys";
import { isRecord, readStoredJson, type JsonRecord } from "./json";
import {
  getAllCachedSecrets,
  getCachedSecrets,
  isSecretVariableName,
  subscribeSecrets,
  writeSecret,
  writeStoredVariables,
} from "./secrets";
import { onStorageChange } from "./storage-events";

export type ProviderVariables = Record<string, string>;

const localListeners = new Set<() => void>();

function notifyLocal(): void {
  for (const listener of [...localListeners]) listener();
}

/** The stored shape: provider id → { variables: name → value }. */
export type ConfiguredProviderVariables = Record<string, { variables: ProviderVariables }>;

function stringMap(value: unknown): ProviderVariables {
  const map: ProviderVariables = {};
  if (!isRecord(value)) return map;
  for (const [k, v] of Object.entries(value)) if (typeof v === "string") map[k] = v;
  return map;
}

/** The stored object, or null when it is unreadable. */
function readStore(): JsonRecord | null {
  const stored = readStoredJson(STORAGE_KEYS.CONFIGURED_PROVIDER_VARIABLES);
  if (stored.kind === "missing") return {};
  if (stored.kind === "invalid" || !isRecord(stored.value)) return null;
  return stored.value;
}

function storedVariables(store: JsonRecord | null, providerId: string): ProviderVariables | undefined {
  const entry = store?.[providerId];
  if (!isRecord(entry)) return undefined;
  return stringMap(entry["variables"]);
}

/** A provider's variables (secrets merged in), or undefined when it has none. */
export function getConfiguredVariables(providerId: string): ProviderVariables | undefined {
  const stored = storedVariables(readStore(), providerId);
  const secrets = getCachedSecrets(providerId);
  if (stored === undefined && Object.keys(secrets).length === 0) return undefined;
  return { ...(stored ?? {}), ...secrets };
}

/** Every provider's variables, secrets merged in; empty when unreadable. */
export function getAllConfiguredVariables(): ConfiguredProviderVariables {
  const all: ConfiguredProviderVariables = {};
  const store = readStore() ?? {};
  for (const providerId of Object.keys(store)) {
    const variables = storedVariables(store, providerId);
    if (variables) all[providerId] = { variables };
  }
  for (const [providerId, secrets] of Object.entries(getAllCachedSecrets())) {
    all[providerId] = { variables: { ...(all[providerId]?.variables ?? {}), ...secrets } };
  }
  return all;
}

function writeStore(store: JsonRecord): void {
  writeStoredVariables(store);
}

/**
 * Replaces a provider's map. Secrets go to the keyring (cache at once), the
 * rest to the store; secrets missing from the new map are deleted.
 */
export function setConfiguredVariables(providerId: string, variables: ProviderVariables): void {
  const plain: ProviderVariables = {};
  const secrets: ProviderVariables = {};
  for (const [name, value] of Object.entries(variables)) {
    if (isSecretVariableName(name)) secrets[name] = value;
    else plain[name] = value;
  }
  const store = readStore() ?? {};
  store[providerId] = { variables: plain };
  writeStore(store);

  for (const name of Object.keys(getCachedSecrets(providerId))) {
    if (!(name in secrets)) void writeSecret(providerId, name, null);
  }
  for (const [name, value] of Object.entries(secrets)) void writeSecret(providerId, name, value);
  notifyLocal();
}

/** Deletes a provider's entry and its secrets. */
export function removeConfiguredVariables(providerId: string): void {
  const store = readStore();
  if (store && providerId in store) {
    delete store[providerId];
    writeStore(store);
  }
  for (const name of Object.keys(getCachedSecrets(providerId))) void writeSecret(providerId, name, null);
  notifyLocal();
}

/**
 * Called when any provider's variables may have changed: in this window, in
 * another window's store writes, or in the keyring cache.
 */
export function subscribeConfiguredVariables(listener: () => void): () => void {
  const stopSecrets = subscribeSecrets(listener);
  const stopStore = onStorageChange([STORAGE_KEYS.CONFIGURED_PROVIDER_VARIABLES], () => listener());
  localListeners.add(listener);
  return () => {
    stopSecrets();
    stopStore();
    localListeners.delete(listener);
  };
}
