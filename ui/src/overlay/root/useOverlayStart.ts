import { useEffect } from "react";
import { moveLegacyHistoryOnStart } from "@/store/legacy-history";
import { suppressTitles } from "./tooltips";

/**
 * The panel's one-time start work beside the views' own: the move of
 * history kept by older versions, and no tooltips over the panel.
 */
export function useOverlayStart(): void {
  useEffect(() => {
    void moveLegacyHistoryOnStart();
  }, []);
  useEffect(() => suppressTitles(document), []);
}
