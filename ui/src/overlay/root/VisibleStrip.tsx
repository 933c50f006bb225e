import { Eye } from "lucide-react";
import { VISIBLE_STRIP_TEXT } from "./texts";

/** Tells the user that screen sharing shows the panel. Fills the 24 px between 54 and 78. */
export function VisibleStrip() {
  return (
    <div className="h-6 px-1.5 pb-1">
      <div
        data-testid="visible-strip"
        className="flex h-5 items-center justify-center gap-1.5 rounded-md bg-orange-500/90 text-[11px] font-semibold tracking-wide text-white"
      >
        <Eye className="h-3.5 w-3.5" aria-hidden="true" />
        <span>{VISIBLE_STRIP_TEXT}</span>
      </div>
    </div>
  );
}
