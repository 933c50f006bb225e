// Theme and transparency of a window, followed across windows.
import {
  getTheme,
  getTransparency,
  onStorageChange,
  parseTheme,
  parseTransparency,
  setTheme as storeTheme,
  setTransparency as storeTransparency,
  STORAGE_KEYS,
  surfaceAlpha,
  surfaceBlur,
  type Theme,
} from "@/engine/settings";
import { followSystemScheme, getSystemScheme } from "@/engine/settings/system-scheme";

export type ResolvedTheme = "light" | "dark";

export interface ThemeState {
  theme: Theme;
  /** What "system" stands for right now. */
  resolvedTheme: ResolvedTheme;
  transparency: number;
}

export interface ThemeController {
  getState(): ThemeState;
  subscribe(listener: () => void): () => void;
  setTheme(theme: Theme): void;
  setTransparency(transparency: number): void;
  /** Applies the stored values and follows other windows and the system. */
  start(): () => void;
}

const DARK_QUERY = "(prefers-color-scheme: dark)";

function systemPrefersDark(): boolean {
  // The desktop's own setting, as the core reads it, wins over the web view's guess.
  const desktop = getSystemScheme();
  if (desktop !== null) return desktop === "dark";
  try {
    return typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
  } catch {
    return false;
  }
}

export function resolveTheme(theme: Theme, prefersDark: boolean): ResolvedTheme {
  if (theme === "system") return prefersDark ? "dark" : "light";
  return theme;
}

/** Colour scheme on the root element: the "dark" class drives Tailwind's dark variants. */
export function applyThemeToDocument(resolved: ResolvedTheme, root: HTMLElement = document.documentElement): void {
  root.classList.toggle("dark", resolved === "dark");
  root.classList.toggle("light", resolved === "light");
  root.style.colorScheme = resolved;
}

/** Surfaces read these variables: alpha (100 - t) / 100, a 12 px blur above 0. */
export function applyTransparencyToDocument(transparency: number, root: HTMLElement = document.documentElement): void {
  root.style.setProperty("--surface-alpha", String(surfaceAlpha(transparency)));
  root.style.setProperty("--surface-blur", `${surfaceBlur(transparency)}px`);
}

export function createThemeController(): ThemeController {
  let state: ThemeState = {
    theme: getTheme(),
    resolvedTheme: resolveTheme(getTheme(), systemPrefersDark()),
    transparency: getTransparency(),
  };
  const listeners = new Set<() => void>();

  const update = (theme: Theme, transparency: number) => {
    const next: ThemeState = { theme, resolvedTheme: resolveTheme(theme, systemPrefersDark()), transparency };
    applyThemeToDocument(next.resolvedTheme);
    applyTransparencyToDocument(next.transparency);
    if (
      next.theme === state.theme &&
      next.resolvedTheme === state.resolvedTheme &&
      next.transparency === state.transparency
    ) {
      return;
    }
    state = next;
    for (const listener of [...listeners]) listener();
  };

  // Applied at once: no frame in the wrong colours before the provider mounts.
  applyThemeToDocument(state.resolvedTheme);
  applyTransparencyToDocument(state.transparency);

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    setTheme(theme) {
      storeTheme(theme);
      update(theme, state.transparency);
    },
    setTransparency(transparency) {
      const value = parseTransparency(String(transparency));
      storeTransparency(value);
      update(state.theme, value);
    },
    start() {
      update(getTheme(), getTransparency());
      const stopStorage = onStorageChange([STORAGE_KEYS.THEME, STORAGE_KEYS.TRANSPARENCY], (key, value) => {
        if (key === STORAGE_KEYS.THEME) update(parseTheme(value), state.transparency);
        else if (key === STORAGE_KEYS.TRANSPARENCY) update(state.theme, parseTransparency(value));
        else update(getTheme(), getTransparency());
      });
      let stopMedia = () => {};
      if (typeof window.matchMedia === "function") {
        const media = window.matchMedia(DARK_QUERY);
        const onSystemChange = () => update(state.theme, state.transparency);
        media.addEventListener("change", onSystemChange);
        stopMedia = () => media.removeEventListener("change", onSystemChange);
      }
      const stopDesktop = followSystemScheme(() => update(state.theme, state.transparency));
      return () => {
        stopStorage();
        stopMedia();
        stopDesktop();
      };
    },
  };
}
