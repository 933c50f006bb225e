// The one way into the UI settings store. A failing store (quota, disabled
// storage, a sandboxed frame) must never reach a caller: reads yield null,
// writes and removals do nothing.

export interface SafeStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

function backing(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

export const safeLocalStorage: SafeStorage = {
  getItem(key) {
    try {
      return backing()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  },
  setItem(key, value) {
    try {
      backing()?.setItem(key, value);
    } catch {
      // swallowed: a store failure is never the caller's problem
    }
  },
  removeItem(key) {
    try {
      backing()?.removeItem(key);
    } catch {
      // swallowed, as for writes
    }
  },
};

/**
 * Writes through the same guard but hands the failure back, for the typed
 * accessors that report their own failed writes. Null means written.
 */
export function trySetItem(key: string, value: string): unknown {
  try {
    const storage = backing();
    if (!storage) return new Error("Settings store unavailable");
    storage.setItem(key, value);
    return null;
  } catch (e) {
    return e ?? new Error("Settings store write failed");
  }
}
