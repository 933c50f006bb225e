import type { MouseEvent } from "react";
import { startWindowDrag } from "@/bus";

/**
 * The strip along the top edge that moves the window. It covers only its own
 * 40 px, so everything below it stays clickable.
 */
export function DragRegion() {
  const onMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    startWindowDrag().catch((e: unknown) => console.error("Failed to start window drag:", e));
  };
  return (
    <div
      aria-hidden="true"
      data-testid="drag-region"
      className="absolute inset-x-0 top-0 z-50 h-10 select-none"
      onMouseDown={onMouseDown}
    />
  );
}
