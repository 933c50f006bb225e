import { useEffect, useRef, type RefObject } from "react";
import { dismissLayersOf, type DismissReason } from "./dismiss-layers";

/** While open, presses outside the element and Escape (when on top) call onDismiss. */
export function useDismissable(
  open: boolean,
  element: RefObject<Element>,
  onDismiss: (reason: DismissReason) => void,
  toggle?: RefObject<Element>,
): void {
  const latest = useRef(onDismiss);
  latest.current = onDismiss;
  useEffect(() => {
    if (!open) return;
    return dismissLayersOf(document).push({
      element: () => element.current,
      toggle: () => toggle?.current ?? null,
      dismiss: (reason) => latest.current(reason),
    });
  }, [open, element, toggle]);
}
