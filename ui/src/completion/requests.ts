// One current request per controller: a new one cancels the old, and only
// the current one may touch the state.
import { generateRequestId } from "@/store/conversations";

export interface RequestTicket {
  readonly id: string;
  readonly signal: AbortSignal;
  /** Still the current request and not cancelled. */
  live(): boolean;
}

export interface RequestTracker {
  /** Cancels any running request and makes a new one current. */
  begin(): RequestTicket;
  /** Cancels the running request and forgets the current id. */
  cancel(): void;
  readonly currentId: string | null;
}

export function createRequestTracker(): RequestTracker {
  let currentId: string | null = null;
  let controller: AbortController | null = null;
  const cancel = () => {
    controller?.abort();
    controller = null;
    currentId = null;
  };
  return {
    begin() {
      cancel();
      const id = generateRequestId();
      const own = new AbortController();
      currentId = id;
      controller = own;
      return { id, signal: own.signal, live: () => currentId === id && !own.signal.aborted };
    },
    cancel,
    get currentId() {
      return currentId;
    },
  };
}
