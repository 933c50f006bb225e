import { BRIDGE_UNAVAILABLE } from "./errors";
import type { BridgeObject } from "./types";

interface QtChannel {
  objects: Record<string, unknown>;
}

// What the core injects into the main world before any page script runs.
interface QtGlobals {
  QWebChannel?: new (transport: unknown, ready: (channel: QtChannel) => void) => unknown;
  qt?: { webChannelTransport?: unknown };
}

/** Opens the Qt web channel and hands back its "bridge" object. */
export function connectQtBridge(): Promise<BridgeObject> {
  return new Promise<BridgeObject>((resolve, reject) => {
    const globals = window as unknown as QtGlobals;
    const Channel = globals.QWebChannel;
    const transport = globals.qt?.webChannelTransport;
    if (typeof Channel !== "function" || !transport) {
      reject(BRIDGE_UNAVAILABLE);
      return;
    }
    try {
      new Channel(transport, (channel) => {
        const bridge = channel.objects["bridge"] as BridgeObject | undefined;
        if (bridge) resolve(bridge);
        else reject(BRIDGE_UNAVAILABLE);
      });
    } catch {
      reject(BRIDGE_UNAVAILABLE);
    }
  });
}

/**
 * Loads a large answer from the app scheme. XMLHttpRequest, because this WebEngine offers
 * fetch() for no custom scheme.
 */
export function loadAnswer(path: string): Promise<string> {
  return new Promise<string>((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open("GET", path);
    request.onload = () => {
      if (request.status === 200) resolve(request.responseText);
      else reject(`status ${request.status}`);
    };
    request.onerror = () => reject("the request failed");
    request.send();
  });
}
