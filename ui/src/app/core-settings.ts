// The settings the core must act on; it keeps no copy of its own.
import { invoke } from "@/bus";
import type { CustomizableState } from "@/engine/settings";
import { getPlatformCapabilities } from "./platform";

/**
 * Sends dock icon, always-on-top and capture protection together. Capture protection is not
 * sent where the platform says it cannot work (X11): the overlay shows that it is visible.
 */
export async function pushCustomizableState(state: CustomizableState): Promise<void> {
  try {
    const protection = (await getPlatformCapabilities())?.contentProtection !== false;
    await Promise.all([
      invoke("set_app_icon_visibility", { visible: state.appIcon.isVisible }),
      invoke("set_always_on_top", { enabled: state.alwaysOnTop.isEnabled }),
      ...(protection ? [invoke("set_content_protected", { enabled: state.invisibleMode.isEnabled })] : []),
    ]);
  } catch (e) {
    console.error("Failed to apply customizable settings:", e);
  }
}

/** Registers or removes the login item; rejects with the core's text. */
export async function setLoginItem(enabled: boolean): Promise<void> {
  await invoke(enabled ? "autostart.enable" : "autostart.disable", {});
}

export async function isLoginItemEnabled(): Promise<boolean> {
  return (await invoke<boolean>("autostart.is_enabled", {})) === true;
}
