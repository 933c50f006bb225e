import { useCallback, useEffect, useRef, useState } from "react";
import type { MouseEvent as ReactMouseEvent } from "react";
import { invoke } from "@/bus";
import {
  CANCEL_REASON,
  boxBetween,
  isEscape,
  isLargeEnough,
  toPhysical,
  type Box,
  type Point,
} from "./selection";

export interface AreaSelection {
  /** The rectangle drawn on screen, or null while hidden. */
  rect: Box | null;
  selecting: boolean;
  /** Where the drawn pointer is, and whether the mouse has moved over the window yet. */
  pointer: Point;
  pointerSeen: boolean;
  onMouseDown: (event: ReactMouseEvent) => void;
  onMouseMove: (event: ReactMouseEvent) => void;
  onMouseUp: (event: ReactMouseEvent) => void;
  /** The cancel button: its press must not start a rectangle, and it cancels; so does its click. */
  onCancelMouseDown: (event: ReactMouseEvent) => void;
  onCancelClick: (event: ReactMouseEvent) => void;
}

export interface AreaSelectionOptions {
  /** The window's device pixel ratio at the time of sending (default: the page's). */
  devicePixelRatio?: () => number | undefined;
}

const pagePixelRatio = () => (typeof window === "undefined" ? undefined : window.devicePixelRatio);

function pointOf(event: ReactMouseEvent): Point {
  return { x: event.clientX, y: event.clientY };
}

function swallow(event: { preventDefault: () => void; stopPropagation: () => void }): void {
  event.preventDefault();
  event.stopPropagation();
}

/**
 * The drag-to-select controller of one capture overlay window. It sends the rectangle, in the
 * monitor's physical pixels, with `capture_selected_area`, or cancels with `close_overlay_window`;
 * the core closes the window either way.
 */
export function useAreaSelection(
  monitorIndex: number,
  { devicePixelRatio = pagePixelRatio }: AreaSelectionOptions = {},
): AreaSelection {
  const [rect, setRect] = useState<Box | null>(null);
  const [selecting, setSelecting] = useState(false);
  const [pointer, setPointer] = useState<Point>({ x: 0, y: 0 });
  const [pointerSeen, setPointerSeen] = useState(false);
  // Handlers read these synchronously: a release can follow a press before React re-renders.
  const selectingRef = useRef(false);
  const startRef = useRef<Point>({ x: 0, y: 0 });
  const ratioRef = useRef(devicePixelRatio);
  ratioRef.current = devicePixelRatio;

  const setSelectingBoth = useCallback((value: boolean) => {
    selectingRef.current = value;
    setSelecting(value);
  }, []);

  const cancel = useCallback(() => {
    setSelectingBoth(false);
    invoke("close_overlay_window", { reason: CANCEL_REASON }).catch(() => {
      // The window is going away anyway.
    });
  }, [setSelectingBoth]);

  const onMouseDown = useCallback(
    (event: ReactMouseEvent) => {
      swallow(event);
      const start = pointOf(event);
      startRef.current = start;
      setSelectingBoth(true);
      setRect({ left: start.x, top: start.y, width: 0, height: 0 });
    },
    [setSelectingBoth],
  );

  const onMouseMove = useCallback((event: ReactMouseEvent) => {
    const point = pointOf(event);
    setPointer(point);
    setPointerSeen(true);
    if (!selectingRef.current) return;
    swallow(event);
    setRect(boxBetween(startRef.current, point));
  }, []);

  const onMouseUp = useCallback(
    (event: ReactMouseEvent) => {
      if (!selectingRef.current) return;
      swallow(event);
      setSelectingBoth(false);
      const box = boxBetween(startRef.current, pointOf(event));
      setRect(box);
      if (!isLargeEnough(box)) {
        cancel();
        return;
      }
      invoke("capture_selected_area", {
        coords: toPhysical(box, ratioRef.current()),
        monitorIndex,
      }).catch((e: unknown) => {
        console.error("Error capturing selected area", e);
      });
    },
    [cancel, monitorIndex, setSelectingBoth],
  );

  const onCancelMouseDown = useCallback(
    (event: ReactMouseEvent) => {
      swallow(event);
      cancel();
    },
    [cancel],
  );

  const onCancelClick = useCallback(
    (event: ReactMouseEvent) => {
      swallow(event);
      // The core may have closed the window after the press; then there is no click at all.
      cancel();
    },
    [cancel],
  );

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (!isEscape(event)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      cancel();
    };
    const targets: EventTarget[] = [window, document, document.body];
    for (const target of targets) target.addEventListener("keydown", onKeyDown as EventListener, true);
    return () => {
      for (const target of targets) {
        target.removeEventListener("keydown", onKeyDown as EventListener, true);
      }
    };
  }, [cancel]);

  return {
    rect,
    selecting,
    pointer,
    pointerSeen,
    onMouseDown,
    onMouseMove,
    onMouseUp,
    onCancelMouseDown,
    onCancelClick,
  };
}
