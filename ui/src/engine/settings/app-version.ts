import { invoke } from "@/bus";

export const UNKNOWN_APP_VERSION = "Unknown";

export async function getAppVersion(): Promise<string> {
  try {
    return String(await invoke<string>("get_app_version"));
  } catch (e) {
    console.error("Failed to get app version:", e);
    return UNKNOWN_APP_VERSION;
  }
}
