import { useEffect, useState } from "react";
import { invoke, windowLabel } from "@/bus";
import { createWindowResizeController, type BarState, type WindowResizeController } from "./window-resize";

export interface UseWindowResizeOptions {
  /** Given by the holder that owns the bar's height: sets it at start and on every change. */
  bar?: BarState;
}

export function setWindowHeight(heightPx: number): Promise<unknown> {
  return invoke("set_window_height", { window: windowLabel(), height: heightPx });
}

/** The window-resize controller of one holder, watching the document while mounted. */
export function useWindowResize(options: UseWindowResizeOptions = {}): Pick<WindowResizeController, "resizeWindow"> {
  const [controller] = useState(() => createWindowResizeController({ setHeight: setWindowHeight, document }));
  useEffect(() => controller.watch(), [controller]);

  const invisibleMode = options.bar?.invisibleMode;
  const protectionAvailable = options.bar?.protectionAvailable;
  useEffect(() => {
    if (invisibleMode === undefined || protectionAvailable === undefined) return;
    controller.setBarHeight({ invisibleMode, protectionAvailable });
  }, [controller, invisibleMode, protectionAvailable]);

  return { resizeWindow: controller.resizeWindow };
}
