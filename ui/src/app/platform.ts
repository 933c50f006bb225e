import { windowLabel } from "@/bus";

/** The Linux desktop, where the drawn cursor and capture protection are not offered. */
export function isLinuxPlatform(): boolean {
  if (typeof navigator === "undefined") return false;
  const agent = `${navigator.userAgent} ${navigator.platform}`;
  return /linux|x11/i.test(agent) && !/android/i.test(agent);
}

export function isDashboardWindow(): boolean {
  return windowLabel() === "dashboard";
}
