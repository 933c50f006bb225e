import type { CursorType } from "@/engine/settings";
import { isDashboardWindow, isLinuxPlatform } from "./platform";

/** The one style variable every element's cursor follows. */
export const CURSOR_VARIABLE = "--cursor";

export interface CursorContext {
  linux: boolean;
  dashboard: boolean;
}

/** "none" hides the system pointer (the overlay draws its own). */
export function cursorStyleFor(type: CursorType | "", context: CursorContext): string {
  if (context.linux || context.dashboard) return "default";
  if (type === "invisible") return "none";
  return type === "auto" ? "auto" : "default";
}

export function applyCursor(type: CursorType | ""): void {
  const root = document.documentElement;
  try {
    const style = cursorStyleFor(type, { linux: isLinuxPlatform(), dashboard: isDashboardWindow() });
    root.style.setProperty(CURSOR_VARIABLE, style);
  } catch {
    try {
      root.style.setProperty(CURSOR_VARIABLE, "default");
    } catch {
      // nothing more to fall back to
    }
  }
}
