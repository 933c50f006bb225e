import { Monitor, Moon, Sun } from "lucide-react";
import { PageLayout } from "@/dashboard/components";
import { Switch } from "@/components/ui/switch";
import type { Theme } from "@/engine/settings";
import { PlatformNote, SettingBlock, SwitchRow } from "./SettingBlock";
import { useSettingsPage } from "./useSettingsPage";

const THEME_LABELS: Record<Theme, string> = { system: "System", light: "Light Mode", dark: "Dark Mode" };
const THEME_OPTIONS: { value: Theme; label: string }[] = [
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
  { value: "system", label: "System" },
];

export const SYSTEM_THEME_NOTE =
  "System follows your desktop's colour-scheme preference and its changes; light when the desktop does not say.";
export const NO_COMPOSITOR_NOTE =
  "No compositor is running on this display: windows cannot be see-through, so transparency has no visible effect until one runs.";
export const AUTOSTART_NOTE =
  "Writes the entry ~/.config/autostart/app.ostrel.desktop, which your desktop starts at login; off marks it hidden, so it is not started.";

function ThemeIcon({ theme }: { theme: Theme }) {
  if (theme === "light") return <Sun className="h-4 w-4" />;
  if (theme === "dark") return <Moon className="h-4 w-4" />;
  return <Monitor className="h-4 w-4" />;
}

export function SettingsPage() {
  const page = useSettingsPage();
  return (
    <PageLayout title="Settings" description="Manage your settings">
      <SettingBlock
        title="Theme Customization"
        description="Personalize your experience with custom theme and transparency settings"
      >
        <div className="flex items-center justify-between gap-4">
          <div>
            <p className="flex items-center gap-2 text-sm font-medium" data-testid="theme-label">
              <ThemeIcon theme={page.theme} />
              {THEME_LABELS[page.theme]}
            </p>
            <p className="text-xs text-neutral-500">
              {page.theme === "light"
                ? "Using light theme for better visibility in bright environments"
                : "Using dark theme for comfortable viewing in low light"}
            </p>
          </div>
          <select
            aria-label="Theme"
            className="h-9 rounded-md border border-neutral-200 bg-white px-2 text-sm dark:bg-neutral-900"
            value={page.theme}
            onChange={(e) => page.setTheme(e.target.value as Theme)}
          >
            {THEME_OPTIONS.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
        </div>
        {page.theme === "system" && <PlatformNote>{SYSTEM_THEME_NOTE}</PlatformNote>}
        <div className="flex flex-col gap-2">
          <p className="text-sm font-medium">Window Transparency</p>
          <p className="text-xs text-neutral-500">Adjust the transparency level of the application window</p>
          <div className="flex items-center gap-3">
            <input
              type="range"
              aria-label="Window Transparency"
              min={0}
              max={100}
              step={1}
              value={page.transparency}
              onChange={(e) => page.setTransparency(Number(e.target.value))}
              className="flex-1"
            />
            <span className="w-10 text-right text-sm tabular-nums">{`${page.transparency}%`}</span>
          </div>
          <p className="text-xs text-neutral-500">
            💡 Tip: Higher transparency lets you see through the window, perfect for dark overlay. Changes apply
            immediately.
          </p>
          {page.compositing === false && <PlatformNote testId="no-compositor">{NO_COMPOSITOR_NOTE}</PlatformNote>}
        </div>
      </SettingBlock>

      <SettingBlock title="Launch on Startup" description="Automatically open Ostrel when your system starts">
        <SwitchRow
          label="Open on Start"
          line={page.autostart ? "Ostrel will launch automatically on system startup" : "Ostrel will not launch automatically"}
          note={
            <>
              <PlatformNote>{AUTOSTART_NOTE}</PlatformNote>
              {page.loginError !== "" && (
                <p className="text-xs text-red-600" role="alert">
                  {page.loginError}
                </p>
              )}
            </>
          }
        >
          <Switch checked={page.autostart} aria-label="Open on Start" onCheckedChange={(on) => void page.setAutostart(on)} />
        </SwitchRow>
      </SettingBlock>

      <SettingBlock
        title="Always On Top Mode"
        description="Control whether the window stays above all other applications"
      >
        <SwitchRow
          label={page.alwaysOnTop ? "Disable Always On Top" : "Enable Always On Top"}
          line={
            page.alwaysOnTop
              ? "Window stays above all other applications (default)"
              : "Window behaves like normal applications"
          }
        >
          <Switch
            checked={page.alwaysOnTop}
            aria-label="Always On Top"
            title={`Toggle to ${page.alwaysOnTop ? "Disabled" : "Enabled"} always on top`}
            onCheckedChange={page.setAlwaysOnTop}
          />
        </SwitchRow>
      </SettingBlock>
    </PageLayout>
  );
}
