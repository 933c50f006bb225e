// The desktop's light/dark preference as the core reads it (the desktop portal on Linux), for
// the "System" theme. null until the core has answered; the web view's own media query stands
// in meanwhile and where no core runs.
import { invoke, listen } from "@/bus";

export type SystemScheme = "light" | "dark";

export const SYSTEM_SCHEME_EVENT = "system-color-scheme-changed";

let scheme: SystemScheme | null = null;
const listeners = new Set<() => void>();

function readScheme(value: unknown): SystemScheme | null {
  return value === "light" || value === "dark" ? value : null;
}

function set(next: SystemScheme | null): void {
  if (next === null || next === scheme) return;
  scheme = next;
  for (const listener of [...listeners]) listener();
}

export function getSystemScheme(): SystemScheme | null {
  return scheme;
}

/** Asks the core once and follows its changes; the returned function stops following. */
export function followSystemScheme(onChange: () => void): () => void {
  listeners.add(onChange);
  let stopListening: (() => void) | null = null;
  let stopped = false;
  void listen<{ scheme?: unknown }>(SYSTEM_SCHEME_EVENT, (payload) => set(readScheme(payload?.scheme)))
    .then((unlisten) => {
      if (stopped) unlisten();
      else stopListening = unlisten;
    })
    .catch(() => {});
  void invoke<unknown>("appearance.color_scheme", {})
    .then((value) => set(readScheme(value)))
    .catch(() => {});
  return () => {
    stopped = true;
    listeners.delete(onChange);
    stopListening?.();
  };
}

/** Tests start from a core that has not answered. */
export function forgetSystemScheme(): void {
  scheme = null;
  listeners.clear();
}
