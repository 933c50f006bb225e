import { useEffect, useState } from "react";
import { invoke, windowLabel } from "@/bus";
import { createWindowResizeController, type WindowResizeController } from "./window-resize";

export interface UseWindowResizeOptions {
  /** Given by the holder that owns the bar's height: sets it at start and on every change. */
  invisibleMode?: boolean;
}

export function setWindowHeight(heightPx: number): Promise<unknown> {
  return invoke("set_window_height", { window: windowLabel(), height: heightPx });
}

/** The window-resize controller of one holder, watching the document while mounted. */
export function useWindowResize(options: UseWindowResizeOptions = {}): Pick<WindowResizeController, "resizeWindow"> {
  const [controller] = useState(() => createWindowResizeController({ setHeight: setWindowHeight, document }));
  useEffect(() => controller.watch(), [controller]);

  const { invisibleMode } = options;
  useEffect(() => {
    if (invisibleMode !== undefined) controller.setBarHeight(invisibleMode);
  }, [controller, invisibleMode]);

  return { resizeWindow: controller.resizeWindow };
}
