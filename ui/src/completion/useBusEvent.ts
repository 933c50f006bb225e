import { useEffect, useRef } from "react";
import { listen, type Unlisten } from "@/bus";

/** Hears a core event while the component is mounted; the latest handler runs. */
export function useBusEvent(event: string, handler: (payload: unknown) => void): void {
  const handlerRef = useRef(handler);
  handlerRef.current = handler;
  useEffect(() => {
    let unlisten: Unlisten | null = null;
    let active = true;
    listen(event, (payload) => handlerRef.current(payload))
      .then((stop) => {
        if (active) unlisten = stop;
        else stop();
      })
      .catch((error: unknown) => console.error(`Failed to listen for ${event}:`, error));
    return () => {
      active = false;
      unlisten?.();
    };
  }, [event]);
}
