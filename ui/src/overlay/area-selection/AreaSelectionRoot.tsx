import { MousePointer2 } from "lucide-react";
import { useAreaSelection } from "./useAreaSelection";

export interface AreaSelectionRootProps {
  monitorIndex: number;
}

// Large rounded corners except the bottom-right one, where the drag ends.
const RECT_CORNERS = "rounded-2xl rounded-br-none";

/** Root of a capture overlay window: one per monitor, covering it. */
export function AreaSelectionRoot({ monitorIndex }: AreaSelectionRootProps) {
  const s = useAreaSelection(monitorIndex);
  return (
    <div
      className="fixed inset-0 cursor-none select-none bg-[rgba(15,23,42,0.35)] backdrop-blur-[2px] [&_*]:cursor-none"
      data-testid="area-selection"
      data-monitor-index={monitorIndex}
      onMouseDown={s.onMouseDown}
      onMouseMove={s.onMouseMove}
      onMouseUp={s.onMouseUp}
    >
      <div className="pointer-events-none absolute left-1/2 top-4 -translate-x-1/2 whitespace-nowrap rounded-lg bg-black/70 px-4 py-2 text-sm text-white">
        <span className="font-bold">Screen Capture:</span>{" "}
        <span>Click and drag to select area · Press ESC to cancel</span>
      </div>
      <button
        type="button"
        className="absolute right-4 top-4 rounded-md bg-red-600 px-3 py-1.5 text-sm font-medium text-white shadow hover:bg-red-500"
        onMouseDown={s.onCancelMouseDown}
        onClick={s.onCancelClick}
      >
        Cancel (ESC)
      </button>
      {s.rect && (
        <>
          <div
            data-testid="selection-rect"
            className={`pointer-events-none absolute border-2 border-white/90 bg-blue-500/10 ${RECT_CORNERS}`}
            style={{ left: s.rect.left, top: s.rect.top, width: s.rect.width, height: s.rect.height }}
          />
          <div
            className={`pointer-events-none absolute border-[0.5px] border-black bg-blue-500/5 ${RECT_CORNERS}`}
            style={{ left: s.rect.left, top: s.rect.top, width: s.rect.width, height: s.rect.height }}
          />
        </>
      )}
      <MousePointer2
        data-testid="drawn-pointer"
        aria-hidden
        className={`pointer-events-none absolute h-5 w-5 fill-white text-black transition-opacity duration-100 ${
          s.pointerSeen ? "opacity-100" : "opacity-0"
        }`}
        style={{ left: s.pointer.x - 2, top: s.pointer.y - 2 }}
      />
    </div>
  );
}
