import type { MouseEvent } from "react";
import { GripVertical } from "lucide-react";
import { startWindowDrag } from "@/bus";
import { DRAG_REGION_ATTRIBUTE } from "./window-resize";
import { MOVE_PANEL } from "./texts";

/** The grip that moves the panel: the window manager takes the pointer from here. */
export function DragHandle() {
  const onMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    startWindowDrag().catch((e: unknown) => console.error("Failed to start window drag:", e));
  };
  return (
    <div
      {...{ [DRAG_REGION_ATTRIBUTE]: "" }}
      data-testid="drag-handle"
      aria-label={MOVE_PANEL}
      title={MOVE_PANEL}
      onMouseDown={onMouseDown}
      className="flex h-9 w-6 shrink-0 cursor-grab select-none items-center justify-center rounded-md text-neutral-400 hover:text-neutral-600 dark:text-neutral-500 dark:hover:text-neutral-300"
    >
      <GripVertical className="pointer-events-none h-4 w-4" aria-hidden="true" />
    </div>
  );
}
