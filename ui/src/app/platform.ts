import { invoke, windowLabel } from "@/bus";

/** The Linux desktop, where the drawn cursor and capture protection are not offered. */
export function isLinuxPlatform(): boolean {
  if (typeof navigator === "undefined") return false;
  const agent = `${navigator.userAgent} ${navigator.platform}`;
  return /linux|x11/i.test(agent) && !/android/i.test(agent);
}

export function isDashboardWindow(): boolean {
  return windowLabel() === "dashboard";
}

/** What the core's platform can do, as `platform.capabilities` reports it. */
export interface PlatformCapabilities {
  contentProtection: boolean;
  windowSystem: string;
  drawnCursor: boolean;
  /** Whether recording system audio needs a permission the user grants first. */
  systemAudioPermission?: boolean;
}

let capabilities: Promise<PlatformCapabilities | null> | null = null;

/** Asked once per window; null when the core cannot tell. */
export function getPlatformCapabilities(): Promise<PlatformCapabilities | null> {
  capabilities ??= invoke<PlatformCapabilities>("platform.capabilities", {}).catch(() => null);
  return capabilities;
}

/** Tests install a new core between cases. */
export function forgetPlatformCapabilities(): void {
  capabilities = null;
}
