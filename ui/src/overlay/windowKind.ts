export const CAPTURE_OVERLAY_PREFIX = "capture-overlay-";
export const DASHBOARD_LABEL = "dashboard";

export type WindowKind =
  | { kind: "capture-overlay"; monitorIndex: number }
  | { kind: "dashboard" }
  | { kind: "panel" };

/** "capture-overlay-N": N is the third "-" field; anything unreadable is monitor 0. */
function monitorIndexOf(label: string): number {
  const field = label.split("-")[2];
  if (field === undefined || !/^\d+$/.test(field)) return 0;
  const index = Number(field);
  return Number.isSafeInteger(index) ? index : 0;
}

/** Decides once, from the window's label, what this page renders. */
export function resolveWindowKind(label: string): WindowKind {
  if (label.startsWith(CAPTURE_OVERLAY_PREFIX)) {
    return { kind: "capture-overlay", monitorIndex: monitorIndexOf(label) };
  }
  if (label === DASHBOARD_LABEL) return { kind: "dashboard" };
  return { kind: "panel" };
}
