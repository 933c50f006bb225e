// How the panel writes counts, sizes and times.
import type { ScreenshotConfig } from "@/engine/settings";
import { MAX_FILES } from "@/completion";

/** The screenshot button's tooltip, e.g. "Selection mode (manual) - 0/6 files". */
export function screenshotTooltip(config: Pick<ScreenshotConfig, "enabled" | "mode">, attached: number): string {
  const kind = config.enabled ? "Screenshot" : "Selection";
  return `${kind} mode (${config.mode}) - ${attached}/${MAX_FILES} files`;
}

export function attachmentsTitle(attached: number): string {
  return `Attached Images (${attached}/${MAX_FILES})`;
}

/** Bytes as megabytes with two decimals: "0.25 MB". */
export function megabytes(bytes: number): string {
  return `${(bytes / (1024 * 1024)).toFixed(2)} MB`;
}

/** Two-digit hour and minute of local time. */
export function messageTime(timestampMs: number): string {
  const time = new Date(timestampMs);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(time.getHours())}:${two(time.getMinutes())}`;
}

export function conversationCountLine(count: number): string {
  return `${count} messages in this conversation`;
}

/** "⌘" on macOS, "Ctrl" elsewhere. */
export function commandKeyName(mac: boolean): string {
  return mac ? "⌘" : "Ctrl";
}

export function isMacPlatform(): boolean {
  return typeof navigator !== "undefined" && /mac/i.test(navigator.platform);
}
