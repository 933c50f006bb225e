import { emit, invoke, listen } from "./bridge";

declare global {
  interface Window {
    __OSTREL_BUS__?: {
      invoke: typeof invoke;
      listen: typeof listen;
      emit: typeof emit;
    };
  }
}

/**
 * Gives end-to-end tests (driving the page over the DevTools protocol) the same bus the UI
 * uses. It grants nothing new: any script in the page could reach the channel anyway, and a
 * second channel client would steal the page's transport.
 */
export function exposeBusForAutomation(): void {
  Object.defineProperty(window, "__OSTREL_BUS__", {
    value: Object.freeze({ invoke, listen, emit }),
    writable: false,
    configurable: false,
  });
}
