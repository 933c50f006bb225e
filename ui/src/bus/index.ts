// The only way the UI reaches the core. Nothing outside this folder touches
// window.qt, QWebChannel or the injected window record.
export { invoke, listen, emit } from "./bridge";
export { windowLabel } from "./window";
export { exposeBusForAutomation } from "./automation";
export { openUrl, writeClipboardText, startWindowDrag } from "./facilities";
export { coreFetch } from "./http";
export type { CoreFetchInit, CoreResponse } from "./http";
export type { CommandArgs, EventHandler, Unlisten } from "./types";
