/**
 * Changes other windows made to the settings store. The writing window gets
 * no event, so a window never reacts to its own writes here.
 */
export type StorageChangeHandler = (key: string | null, newValue: string | null) => void;

function isSettingsStore(area: Storage | null): boolean {
  if (area === null) return true;
  try {
    return area === window.localStorage;
  } catch {
    return false;
  }
}

/**
 * Calls the handler when another window changes one of the keys (all keys
 * when `keys` is null). A cleared store (key null) counts as every key.
 */
export function onStorageChange(keys: readonly string[] | null, handler: StorageChangeHandler): () => void {
  if (typeof window === "undefined") return () => {};
  const listener = (event: StorageEvent) => {
    if (!isSettingsStore(event.storageArea)) return;
    if (event.key !== null && keys !== null && !keys.includes(event.key)) return;
    handler(event.key, event.newValue);
  };
  window.addEventListener("storage", listener);
  return () => window.removeEventListener("storage", listener);
}
