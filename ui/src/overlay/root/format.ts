// How the panel writes counts, sizes and times.
// The screenshot tooltip and the attachment texts are shared with the dashboard's conversation view.
export { attachmentsTitle, megabytes, screenshotTooltip } from "@/completion";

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
