import { useEffect, useState } from "react";
import { PageLayout } from "@/dashboard/components";
import { Switch } from "@/components/ui/switch";
import { useApp } from "@/app/AppContext";
import { getPlatformCapabilities } from "@/app/platform";
import { PlatformNote, SettingBlock, SwitchRow } from "../settings/SettingBlock";

export const NO_CAPTURE_PROTECTION =
  "Not available on X11: this window system cannot hide a window from screen sharing, screenshots or recordings, so Ostrel stays visible to them. The overlay's VISIBLE strip reminds you of that.";
export const ICON_STEALTH_NOTE = "Here this keeps Ostrel's windows out of the taskbar and the pager.";

/** Whether the window system can keep windows out of captures (null until known). */
function useCaptureProtection(): boolean | null {
  const [supported, setSupported] = useState<boolean | null>(null);
  useEffect(() => {
    let active = true;
    void getPlatformCapabilities().then((caps) => {
      if (active) setSupported(caps?.contentProtection !== false);
    });
    return () => {
      active = false;
    };
  }, []);
  return supported;
}

export function PrivacyPage() {
  const { customizable, toggleInvisibleMode, toggleAppIconVisibility } = useApp();
  const protection = useCaptureProtection();
  const unsupported = protection === false;
  return (
    <PageLayout
      title="Umbrel"
      description="Stay invisible. Be discreet. Add a umbrel. Toggle screenshot invisibility and hide your app icon — screen share the meeting, not your assistant."
    >
      <SettingBlock title="Invisible Mode">
        <SwitchRow
          label="Invisible Mode"
          line="Hide from screen share, screenshots, and recordings"
          note={unsupported && <PlatformNote testId="no-capture-protection">{NO_CAPTURE_PROTECTION}</PlatformNote>}
        >
          <Switch
            aria-label="Invisible Mode"
            checked={!unsupported && customizable.invisibleMode.isEnabled}
            disabled={protection !== true}
            onCheckedChange={(on) => void toggleInvisibleMode(on)}
          />
        </SwitchRow>
      </SettingBlock>
      <SettingBlock title="App Icon Stealth">
        <SwitchRow
          label="App Icon Stealth"
          line="Hide dock/taskbar icon for maximum discretion"
          note={<PlatformNote>{ICON_STEALTH_NOTE}</PlatformNote>}
        >
          <Switch
            aria-label="App Icon Stealth"
            checked={customizable.appIcon.isVisible}
            onCheckedChange={(on) => void toggleAppIconVisibility(on)}
          />
        </SwitchRow>
      </SettingBlock>
    </PageLayout>
  );
}
