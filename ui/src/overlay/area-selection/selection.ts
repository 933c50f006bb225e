// The arithmetic of the area-selection view, apart from React and the bus.

export interface Point {
  x: number;
  y: number;
}

/** A rectangle in the page's logical pixels. */
export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The `coords` the core takes: whole physical pixels from the window's top-left corner. */
export interface SelectionCoords {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Smaller drags (a plain click among them) cancel instead of capturing. */
export const MIN_SELECTION_SIZE = 10;

export const CANCEL_REASON = "User cancelled";

/** The box spanned by two corners, whichever way the drag went. */
export function boxBetween(a: Point, b: Point): Box {
  return {
    left: Math.min(a.x, b.x),
    top: Math.min(a.y, b.y),
    width: Math.abs(a.x - b.x),
    height: Math.abs(a.y - b.y),
  };
}

export function isLargeEnough(box: Box): boolean {
  return box.width >= MIN_SELECTION_SIZE && box.height >= MIN_SELECTION_SIZE;
}

/** An unknown or unusable ratio counts as 1. */
export function usableRatio(ratio: number | undefined): number {
  return typeof ratio === "number" && Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
}

/** Logical pixels times the device pixel ratio, rounded to the nearest integer. */
export function toPhysical(box: Box, devicePixelRatio: number | undefined): SelectionCoords {
  const ratio = usableRatio(devicePixelRatio);
  return {
    x: Math.round(box.left * ratio),
    y: Math.round(box.top * ratio),
    width: Math.round(box.width * ratio),
    height: Math.round(box.height * ratio),
  };
}

/** Escape by its key name, or by its legacy key code 27. */
export function isEscape(event: { key?: string; keyCode?: number }): boolean {
  return event.key === "Escape" || event.keyCode === 27;
}
