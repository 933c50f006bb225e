// Secret provider variables live in the core's keyring facility, never in the
// settings store. They are loaded once per window into this cache so that the
// variable accessors stay synchronous.
import { invoke } from "@/bus";
import { STORAGE_KEYS } from "./keys";
import { isRecord, readStoredJson } from "./json";
import { safeLocalStorage } from "./safe-storage";
import { onStorageChange } from "./storage-events";

export type SecretsBackend = "keyring" | "memory";

/**
 * Non-secret marker written after a secret reached the keyring, so that the
 * other windows re-read their cache. Holds no secret, only a change stamp.
 */
export const SECRETS_CHANGED_KEY = "configured_provider_secrets_changed";

const SECRET_SUFFIXES = ["_KEY", "_TOKEN", "_SECRET", "_PASSWORD"];

/** API_KEY and names ending in _KEY, _TOKEN, _SECRET or _PASSWORD. */
export function isSecretVariableName(name: string): boolean {
  const upper = name.toUpperCase();
  return upper === "API_KEY" || SECRET_SUFFIXES.some((suffix) => upper.endsWith(suffix));
}

/** The keyring entry of one provider variable. */
export function secretKey(providerId: string, name: string): string {
  return `${providerId}/${name}`;
}

function splitSecretKey(key: string): [providerId: string, name: string] | null {
  const slash = key.lastIndexOf("/");
  if (slash <= 0 || slash === key.length - 1) return null;
  return [key.slice(0, slash), key.slice(slash + 1)];
}

interface SecretsState {
  cache: Map<string, string>;
  /** Local writes the keyring has not confirmed yet (null: a deletion). */
  pending: Map<string, string | null>;
  chains: Map<string, Promise<void>>;
  backend: SecretsBackend;
  /** False once the core showed it has no secrets facility: no more calls. */
  facility: boolean;
  /** The core was asked to scrub removed clear text from the store's files. */
  scrubRequested: boolean;
  loaded: boolean;
  loading: Promise<void> | null;
  listeners: Set<() => void>;
  stopListening: () => void;
}

function freshState(): SecretsState {
  return {
    cache: new Map(),
    pending: new Map(),
    chains: new Map(),
    backend: "memory",
    facility: true,
    scrubRequested: false,
    loaded: false,
    loading: null,
    listeners: new Set(),
    stopListening: () => {},
  };
}

let state = freshState();

function notify(): void {
  for (const listener of [...state.listeners]) {
    try {
      listener();
    } catch (e) {
      console.error("Secrets listener failed:", e);
    }
  }
}

interface SecretsSnapshot {
  backend: SecretsBackend;
  values: Map<string, string>;
}

function parseSnapshot(value: unknown): SecretsSnapshot {
  const record = isRecord(value) ? value : {};
  const values = new Map<string, string>();
  const raw = record["values"];
  if (isRecord(raw)) {
    for (const [key, v] of Object.entries(raw)) if (typeof v === "string") values.set(key, v);
  }
  return { backend: record["backend"] === "keyring" ? "keyring" : "memory", values };
}

/** Replaces the cache with the keyring's view, keeping writes still in flight. */
function adoptSnapshot(snapshot: SecretsSnapshot): void {
  state.backend = snapshot.backend;
  state.cache = snapshot.values;
  for (const [key, value] of state.pending) {
    if (value === null) state.cache.delete(key);
    else state.cache.set(key, value);
  }
}

async function fetchSnapshot(): Promise<SecretsSnapshot | null> {
  if (!state.facility) return null;
  const current = state;
  try {
    const snapshot = parseSnapshot(await invoke("secrets.get_all", {}));
    return current === state ? snapshot : null;
  } catch (e) {
    if (current !== state) return null;
    // Without the facility the secrets live in this window for this run.
    state.facility = false;
    state.backend = "memory";
    console.warn("Secrets facility unavailable, keeping secrets in memory for this run:", e);
    return null;
  }
}

/**
 * Loads every secret once per window; later calls return the same promise.
 * Never rejects: without the facility, secrets stay in memory.
 */
export function loadSecrets(): Promise<void> {
  if (state.loading) return state.loading;
  const current = state;
  current.stopListening = onStorageChange([SECRETS_CHANGED_KEY], () => {
    void reloadSecrets();
  });
  current.loading = (async () => {
    const snapshot = await fetchSnapshot();
    if (current !== state) return;
    if (snapshot) adoptSnapshot(snapshot);
    migrateClearTextSecrets();
    state.loaded = true;
    notify();
  })();
  return current.loading;
}

/** Reads the keyring again (another window changed a secret). */
export async function reloadSecrets(): Promise<void> {
  const current = state;
  const snapshot = await fetchSnapshot();
  if (!snapshot || current !== state) return;
  adoptSnapshot(snapshot);
  notify();
}

export function secretsLoaded(): boolean {
  return state.loaded;
}

export function getSecretsBackend(): SecretsBackend {
  return state.backend;
}

/** True when secrets last only for this run (no keyring service or facility). */
export function areSecretsInMemoryOnly(): boolean {
  return state.backend === "memory";
}

/** Called whenever the cached secrets change. */
export function subscribeSecrets(listener: () => void): () => void {
  state.listeners.add(listener);
  const owner = state;
  return () => owner.listeners.delete(listener);
}

/** The cached secrets of one provider, by variable name. */
export function getCachedSecrets(providerId: string): Record<string, string> {
  const values: Record<string, string> = {};
  for (const [key, value] of state.cache) {
    const parts = splitSecretKey(key);
    if (parts && parts[0] === providerId) values[parts[1]] = value;
  }
  return values;
}

/** Every cached secret, grouped by provider id. */
export function getAllCachedSecrets(): Record<string, Record<string, string>> {
  const all: Record<string, Record<string, string>> = {};
  for (const [key, value] of state.cache) {
    const parts = splitSecretKey(key);
    if (!parts) continue;
    (all[parts[0]] ??= {})[parts[1]] = value;
  }
  return all;
}

function markChanged(): void {
  safeLocalStorage.setItem(SECRETS_CHANGED_KEY, `${Date.now()}-${Math.random().toString(36).slice(2, 10)}`);
}

/** Runs keyring operations of one key one after the other, in call order. */
function enqueue(key: string, operation: () => Promise<void>): Promise<void> {
  const previous = state.chains.get(key) ?? Promise.resolve();
  const next = previous.then(operation, operation);
  state.chains.set(key, next);
  const owner = state;
  void next.then(() => {
    if (owner.chains.get(key) === next) owner.chains.delete(key);
  });
  return next;
}

function sendToKeyring(key: string, value: string | null): Promise<void> {
  const current = state;
  return enqueue(key, async () => {
    if (!current.facility || current !== state) return;
    try {
      if (value === null) await invoke("secrets.delete", { key });
      else await invoke("secrets.set", { key, value });
      if (current !== state) return;
      if (current.pending.get(key) === value) current.pending.delete(key);
      markChanged();
    } catch (e) {
      // The key name is safe to log; the value never is.
      console.error(`Failed to store secret ${key} in the keyring:`, e);
    }
  });
}

/**
 * Sets (or with null or an empty text, deletes) one secret: the cache changes
 * at once, the keyring follows asynchronously.
 */
export function writeSecret(providerId: string, name: string, value: string | null): Promise<void> {
  const key = secretKey(providerId, name);
  const next = value === null || value === "" ? null : value;
  if (next === null) {
    if (!state.cache.has(key) && !state.pending.has(key)) return Promise.resolve();
    state.cache.delete(key);
  } else {
    if (state.cache.get(key) === next && !state.pending.has(key)) return Promise.resolve();
    state.cache.set(key, next);
  }
  state.pending.set(key, next);
  notify();
  return sendToKeyring(key, next);
}

/** Resolves once every keyring write started so far has settled. */
export async function flushSecretWrites(): Promise<void> {
  while (state.chains.size > 0) await Promise.all([...state.chains.values()]);
}

/**
 * The stored provider variables as they may be written: with a keyring, no
 * secret name in any provider's entry. Each window reads the store from its
 * own copy, which Chromium brings up to date lazily, so a write built on it
 * could otherwise put back a clear-text key that another window has just
 * moved to the keyring. A value this window is still moving stays until the
 * keyring has it. With memory only nothing is dropped: the clear text is the
 * one copy that outlives the run.
 */
export function withoutClearTextSecrets<T>(stored: T): T {
  if (!isRecord(stored) || !state.loaded || !state.facility || state.backend !== "keyring") return stored;
  const out: Record<string, unknown> = {};
  for (const [providerId, entry] of Object.entries(stored)) {
    if (!isRecord(entry) || !isRecord(entry["variables"])) {
      out[providerId] = entry;
      continue;
    }
    const variables: Record<string, unknown> = {};
    for (const [name, value] of Object.entries(entry["variables"])) {
      const moving =
        typeof value === "string" && value !== "" && state.pending.get(secretKey(providerId, name)) === value;
      if (!isSecretVariableName(name) || moving) variables[name] = value;
    }
    out[providerId] = { ...entry, variables };
  }
  return out as T;
}

/** Writes the stored provider variables, never a moved secret among them. */
export function writeStoredVariables(stored: Record<string, unknown>): void {
  safeLocalStorage.setItem(STORAGE_KEYS.CONFIGURED_PROVIDER_VARIABLES, JSON.stringify(withoutClearTextSecrets(stored)));
}

/**
 * An older store kept secrets in the clear. With a keyring they move there and
 * leave the store; with memory only they stay, since removing them would lose
 * them at exit.
 */
function migrateClearTextSecrets(): void {
  const stored = readStoredJson(STORAGE_KEYS.CONFIGURED_PROVIDER_VARIABLES);
  if (stored.kind !== "value" || !isRecord(stored.value)) return;
  const keyring = state.facility && state.backend === "keyring";
  for (const [providerId, entry] of Object.entries(stored.value)) {
    if (!isRecord(entry) || !isRecord(entry["variables"])) continue;
    for (const [name, value] of Object.entries(entry["variables"])) {
      if (!isSecretVariableName(name) || typeof value !== "string") continue;
      const key = secretKey(providerId, name);
      const known = state.cache.has(key);
      if (!known && value !== "") state.cache.set(key, value);
      if (!keyring) continue;
      if (known || value === "") {
        removeClearText(providerId, name, value);
        continue;
      }
      state.pending.set(key, value);
      const current = state;
      void sendToKeyring(key, value).then(() => {
        if (current === state && !current.pending.has(key) && current.cache.get(key) === value) {
          removeClearText(providerId, name, value);
        }
      });
    }
  }
}

/** Drops one clear-text value from the store, unless it changed meanwhile. */
function removeClearText(providerId: string, name: string, value: string): void {
  const stored = readStoredJson(STORAGE_KEYS.CONFIGURED_PROVIDER_VARIABLES);
  if (stored.kind !== "value" || !isRecord(stored.value)) return;
  const entry = stored.value[providerId];
  if (!isRecord(entry) || !isRecord(entry["variables"])) return;
  if (entry["variables"][name] !== value) return;
  delete entry["variables"][name];
  writeStoredVariables(stored.value);
  requestStoreScrub();
}

/**
 * The store's files keep a removed value until they are rewritten: the core
 * does that once no window has the store open (at exit or the next start).
 */
function requestStoreScrub(): void {
  if (state.scrubRequested || !state.facility) return;
  const current = state;
  current.scrubRequested = true;
  void invoke("secrets.request_store_scrub", {}).catch((e: unknown) => {
    if (current !== state) return;
    current.scrubRequested = false;
    console.warn("Could not ask the core to scrub removed secrets from the store's files:", e);
  });
}

/** Forgets everything: a fresh window, for tests. */
export function resetSecretsForTests(): void {
  state.stopListening();
  state = freshState();
}

/**
 * Marks this window's secrets as loaded with the given values, without the
 * core: for view tests that render inside the application context.
 */
export function primeSecretsForTests(values: Record<string, string> = {}, backend: SecretsBackend = "keyring"): void {
  resetSecretsForTests();
  state.cache = new Map(Object.entries(values));
  state.backend = backend;
  state.loaded = true;
  state.loading = Promise.resolve();
}
