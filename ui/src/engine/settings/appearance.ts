import { STORAGE_KEYS } from "./keys";
import { safeLocalStorage } from "./safe-storage";

export type Theme = "light" | "dark" | "system";

export const DEFAULT_THEME: Theme = "system";
export const DEFAULT_TRANSPARENCY = 10;

export function parseTheme(text: string | null): Theme {
  return text === "light" || text === "dark" || text === "system" ? text : DEFAULT_THEME;
}

/** Integer 0 to 100; anything else reads as the default. */
export function parseTransparency(text: string | null): number {
  if (text === null || !/^\s*-?\d+(\.\d+)?\s*$/.test(text)) return DEFAULT_TRANSPARENCY;
  const value = Math.round(Number(text));
  return Math.min(100, Math.max(0, value));
}

export function getTheme(): Theme {
  return parseTheme(safeLocalStorage.getItem(STORAGE_KEYS.THEME));
}

export function setTheme(theme: Theme): void {
  safeLocalStorage.setItem(STORAGE_KEYS.THEME, theme);
}

export function getTransparency(): number {
  return parseTransparency(safeLocalStorage.getItem(STORAGE_KEYS.TRANSPARENCY));
}

export function setTransparency(transparency: number): void {
  safeLocalStorage.setItem(STORAGE_KEYS.TRANSPARENCY, String(parseTransparency(String(transparency))));
}

/** Surface background alpha for a transparency: (100 - t) / 100. */
export function surfaceAlpha(transparency: number): number {
  return (100 - transparency) / 100;
}

/** Backdrop blur in pixels: 12 above 0, none at 0. */
export function surfaceBlur(transparency: number): number {
  return transparency > 0 ? 12 : 0;
}
