// The panel's height rule, free of React: the bar alone (with or without the
// VISIBLE strip), room for a popover, and collapsing once nothing floats.
export const COLLAPSED_HEIGHT_PX = 54;
export const WITH_STRIP_HEIGHT_PX = 78;
export const EXPANDED_HEIGHT_PX = 600;
/** After a drag's mouse release, before the panel collapses. */
export const DRAG_COLLAPSE_DELAY_MS = 100;

/** Marks the element that moves the window. */
export const DRAG_REGION_ATTRIBUTE = "data-drag-region";
/** Marks the outer element of a popover drawn by this view. */
export const FLOATING_POPOVER_ATTRIBUTE = "data-floating-popover";
/** Radix wraps its floating content (selection lists) in this element. */
const RADIX_POPPER_SELECTOR = "[data-radix-popper-content-wrapper]";
export const FLOATING_POPOVER_SELECTOR = `${RADIX_POPPER_SELECTOR}, [${FLOATING_POPOVER_ATTRIBUTE}]`;
/** Attributes whose change means something opened or closed. */
const OPEN_STATE_ATTRIBUTES = ["data-state", "open"];

export interface BarState {
  invisibleMode: boolean;
  /** False where the platform cannot hide windows from capture (X11). */
  protectionAvailable: boolean;
}

/** The height of the bar alone: the strip needs its own row. */
export function barHeightPx({ invisibleMode, protectionAvailable }: BarState): number {
  return invisibleMode && protectionAvailable ? COLLAPSED_HEIGHT_PX : WITH_STRIP_HEIGHT_PX;
}

/**
 * Collapsing drops the strip's row, even with invisible mode off; but where
 * nothing can hide the panel the warning must stay in sight.
 */
export function collapsedHeightPx({ protectionAvailable }: BarState): number {
  return protectionAvailable ? COLLAPSED_HEIGHT_PX : WITH_STRIP_HEIGHT_PX;
}

export interface WindowResizeDeps {
  /** Asks the core to size the calling window; rejects with the core's text. */
  setHeight(heightPx: number): Promise<unknown>;
  document: Document;
}

export interface WindowResizeController {
  /** The bar's own height, at start and when invisible mode or the protection changes. */
  setBarHeight(state: BarState): void;
  /** Expands to 600, or collapses (54; 78 without protection) unless a popover is still open. */
  resizeWindow(expand: boolean): void;
  isPopoverOpen(): boolean;
  /** Collapses after drags and document changes; returns the function that stops. */
  watch(): () => void;
}

export function createWindowResizeController(deps: WindowResizeDeps): WindowResizeController {
  const doc = deps.document;

  const send = (heightPx: number) => {
    deps.setHeight(heightPx).catch((error: unknown) => console.error("Failed to resize window:", error));
  };

  const isPopoverOpen = () => doc.querySelector(FLOATING_POPOVER_SELECTOR) !== null;

  let collapsedPx = COLLAPSED_HEIGHT_PX;
  const collapse = () => {
    if (!isPopoverOpen()) send(collapsedPx);
  };

  return {
    setBarHeight(state) {
      collapsedPx = collapsedHeightPx(state);
      send(barHeightPx(state));
    },
    resizeWindow(expand) {
      if (expand) send(EXPANDED_HEIGHT_PX);
      else collapse();
    },
    isPopoverOpen,
    watch() {
      let dragging = false;
      const timers = new Set<ReturnType<typeof setTimeout>>();

      const onMouseDown = (event: MouseEvent) => {
        const target = event.target;
        if (target instanceof Element && target.closest(`[${DRAG_REGION_ATTRIBUTE}]`)) dragging = true;
      };
      const onMouseUp = () => {
        if (!dragging) return;
        dragging = false;
        const timer = setTimeout(() => {
          timers.delete(timer);
          collapse();
        }, DRAG_COLLAPSE_DELAY_MS);
        timers.add(timer);
      };
      doc.addEventListener("mousedown", onMouseDown, true);
      doc.addEventListener("mouseup", onMouseUp, true);

      // One collapse per batch of changes, however many nodes moved.
      const observer = new MutationObserver(collapse);
      observer.observe(doc.documentElement, {
        childList: true,
        subtree: true,
        attributes: true,
        attributeFilter: OPEN_STATE_ATTRIBUTES,
      });

      return () => {
        doc.removeEventListener("mousedown", onMouseDown, true);
        doc.removeEventListener("mouseup", onMouseUp, true);
        observer.disconnect();
        for (const timer of timers) clearTimeout(timer);
        timers.clear();
      };
    },
  };
}
