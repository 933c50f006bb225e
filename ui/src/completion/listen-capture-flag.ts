// Whether the live-transcript mode is capturing. The live-transcript feature
// sets it; while it is set, "listen-mode-query" belongs to that feature and
// the overlay's question is not submitted.

let capturing = false;
const listeners = new Set<() => void>();

export function isListenCapturing(): boolean {
  return capturing;
}

export function setListenCapturing(value: boolean): void {
  if (capturing === value) return;
  capturing = value;
  for (const listener of [...listeners]) listener();
}

export function subscribeListenCapturing(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
