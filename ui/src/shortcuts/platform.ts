import type { ShortcutPlatform } from "./actions";

interface ClientHints {
  userAgentData?: { platform?: unknown };
}

/** The platform whose default keys apply; client hints win when the web view has them. */
export function detectShortcutPlatform(): ShortcutPlatform {
  if (typeof navigator === "undefined") return "linux";
  const hinted = (navigator as Navigator & ClientHints).userAgentData?.platform;
  const text = (typeof hinted === "string" && hinted !== "" ? hinted : navigator.platform).toLowerCase();
  if (text.includes("mac")) return "macos";
  if (text.includes("win")) return "windows";
  return "linux";
}
