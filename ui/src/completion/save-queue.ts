// Saves of a controller, one after the other in the order they were asked: each
// one rewrites a conversation from what the previous one left stored.

export interface SaveQueue {
  /** Runs `save` once every save queued before it has settled; its outcome is the caller's. */
  run<T>(save: () => Promise<T>): Promise<T>;
}

export function createSaveQueue(): SaveQueue {
  let last: Promise<unknown> = Promise.resolve();
  return {
    run(save) {
      const next = last.then(() => save());
      // A failed save must not stop the ones after it.
      last = next.catch(() => undefined);
      return next;
    },
  };
}
