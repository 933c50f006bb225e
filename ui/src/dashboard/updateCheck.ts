import { coreFetch, invoke } from "@/bus";
import { isNewerVersion, parseUpdateInfo, type UpdateInfo } from "./version";

export const UNKNOWN_VERSION = "Unknown";

/** The update endpoint is fixed at build time; without one there is no check. */
export function updateEndpoint(): string {
  const url: unknown = import.meta.env.VITE_OSTREL_UPDATE_URL;
  return typeof url === "string" ? url.trim() : "";
}

/** The running version, or "Unknown" when the core cannot tell. */
export async function runningVersion(): Promise<string> {
  try {
    return String(await invoke<string>("get_app_version"));
  } catch (e) {
    console.error("Failed to get app version:", e);
    return UNKNOWN_VERSION;
  }
}

/**
 * Looks for a newer published version. Every failure (network, status, JSON)
 * ends the check quietly with null.
 */
export async function checkForUpdate(
  endpoint: string = updateEndpoint(),
  signal?: AbortSignal,
): Promise<UpdateInfo | null> {
  if (!endpoint) return null;
  const running = await runningVersion();
  if (running === UNKNOWN_VERSION) return null;
  try {
    const response = await coreFetch(endpoint, { method: "GET", signal });
    if (!response.ok) {
      await response.cancel();
      return null;
    }
    const info = parseUpdateInfo(await response.json());
    return info && isNewerVersion(info.version, running) ? info : null;
  } catch {
    return null;
  }
}
