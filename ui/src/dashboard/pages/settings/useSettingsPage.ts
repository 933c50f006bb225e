import { useCallback, useEffect, useState } from "react";
import { useApp } from "@/app/AppContext";
import { isLoginItemEnabled } from "@/app/core-settings";
import { useTheme } from "@/app/ThemeProvider";
import { invoke } from "@/bus";

export const LOGIN_ITEM_FAILED =
  "Launch at login could not be changed: the autostart entry in ~/.config/autostart could not be written.";

/** Whether a compositing manager runs (null: the core cannot tell). */
export async function readCompositing(): Promise<boolean | null> {
  try {
    const answer = await invoke<unknown>("platform.compositing", {});
    return typeof answer === "boolean" ? answer : null;
  } catch {
    return null;
  }
}

export function useSettingsPage() {
  const theme = useTheme();
  const app = useApp();
  const [compositing, setCompositing] = useState<boolean | null>(null);
  const [loginError, setLoginError] = useState("");

  useEffect(() => {
    let active = true;
    void readCompositing().then((value) => {
      if (active) setCompositing(value);
    });
    return () => {
      active = false;
    };
  }, []);

  const setAutostart = useCallback(
    async (enabled: boolean) => {
      setLoginError("");
      await app.toggleAutostart(enabled);
      // The context rolls a refused change back; say so instead of flipping back silently.
      let actual: boolean | null = null;
      try {
        actual = await isLoginItemEnabled();
      } catch {
        actual = null;
      }
      if (actual !== enabled) setLoginError(LOGIN_ITEM_FAILED);
    },
    [app],
  );

  return {
    theme: theme.theme,
    transparency: theme.transparency,
    setTheme: theme.setTheme,
    setTransparency: theme.setTransparency,
    autostart: app.customizable.autostart.isEnabled,
    alwaysOnTop: app.customizable.alwaysOnTop.isEnabled,
    setAutostart,
    setAlwaysOnTop: (enabled: boolean) => void app.toggleAlwaysOnTop(enabled),
    compositing,
    loginError,
  };
}
