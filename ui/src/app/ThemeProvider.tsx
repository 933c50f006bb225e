import { createContext, useContext, useEffect, useMemo, useSyncExternalStore, type ReactNode } from "react";
import type { Theme } from "@/engine/settings";
import { createThemeController, type ThemeController, type ThemeState } from "./theme";

export interface ThemeContextValue extends ThemeState {
  setTheme(theme: Theme): void;
  setTransparency(transparency: number): void;
}

const ThemeContext = createContext<ThemeContextValue | null>(null);

export function ThemeProvider({ children, controller: given }: { children: ReactNode; controller?: ThemeController }) {
  const controller = useMemo(() => given ?? createThemeController(), [given]);
  useEffect(() => controller.start(), [controller]);
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  const value = useMemo<ThemeContextValue>(
    () => ({ ...state, setTheme: controller.setTheme, setTransparency: controller.setTransparency }),
    [state, controller],
  );
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

/** The window's theme and transparency; only inside ThemeProvider. */
export function useTheme(): ThemeContextValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error("useTheme must be used inside ThemeProvider");
  return value;
}
