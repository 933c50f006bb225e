import { BRIDGE_UNAVAILABLE, errorText } from "./errors";
import { connectQtBridge, loadAnswer } from "./qt";
import type {
  AnswerLoader,
  BridgeConnector,
  BridgeObject,
  CommandArgs,
  EventHandler,
  Unlisten,
} from "./types";

interface PendingCall {
  resolve: (value: unknown) => void;
  reject: (reason: string) => void;
}

interface QueuedCall {
  callId: string;
  name: string;
  argsJson: string;
}

interface Listener {
  handler: EventHandler<unknown>;
}

// Everything one connection owns. Replacing the connector (tests) starts a
// fresh one so that nothing leaks between bridges.
interface Connection {
  bridge: BridgeObject | null;
  load: AnswerLoader;
  connecting: Promise<BridgeObject | null> | null;
  failure: string | null;
  queue: QueuedCall[];
  pending: Map<string, PendingCall>;
  listeners: Map<string, Set<Listener>>;
  nextId: number;
  /** While a large answer loads, what the core sent after it waits here in order. */
  held: (() => void)[] | null;
  detach: () => void;
}

function newConnection(load: AnswerLoader): Connection {
  return {
    bridge: null,
    load,
    connecting: null,
    failure: null,
    queue: [],
    pending: new Map(),
    listeners: new Map(),
    nextId: 0,
    held: null,
    detach: () => {},
  };
}

let connector: BridgeConnector = connectQtBridge;
let current: Connection = newConnection(loadAnswer);

/**
 * Replaces the way the bridge is reached (and large answers are loaded) and drops the current
 * connection. Production uses the Qt web channel; tests install a fake.
 */
export function setBridgeConnector(next: BridgeConnector, load: AnswerLoader = loadAnswer): void {
  current.detach();
  current = newConnection(load);
  connector = next;
}

/** Goes back to the Qt web channel with a fresh connection. */
export function resetBridge(): void {
  setBridgeConnector(connectQtBridge);
}

function send(conn: Connection, bridge: BridgeObject, call: QueuedCall): void {
  try {
    bridge.invoke(call.callId, call.name, call.argsJson);
  } catch (e) {
    const pending = conn.pending.get(call.callId);
    conn.pending.delete(call.callId);
    pending?.reject(errorText(e));
  }
}

function takePending(conn: Connection, callId: string): PendingCall | undefined {
  const pending = conn.pending.get(callId);
  conn.pending.delete(callId);
  return pending;
}

function onSettled(conn: Connection, callId: string, ok: boolean, json: string): void {
  const pending = takePending(conn, callId);
  if (pending) settleWith(pending, ok, json);
}

// Later messages wait until the answer is in, so that the page sees everything in the order
// the core sent it.
function onSettledLarge(conn: Connection, callId: string, ok: boolean, path: string): void {
  const pending = takePending(conn, callId);
  if (!pending) return;
  conn.held = [];
  conn
    .load(path)
    .then(
      (json) => settleWith(pending, ok, json),
      (reason: unknown) =>
        pending.reject(`The core's answer could not be loaded: ${errorText(reason)}`),
    )
    .finally(() => release(conn));
}

function release(conn: Connection): void {
  const waiting = conn.held ?? [];
  conn.held = null;
  for (let i = 0; i < waiting.length; i += 1) {
    waiting[i]!();
    // Another large answer started loading: the rest waits behind it.
    const heldAgain = conn.held as (() => void)[] | null;
    if (heldAgain) {
      heldAgain.push(...waiting.slice(i + 1));
      return;
    }
  }
}

function settleWith(pending: PendingCall, ok: boolean, json: string): void {
  let value: unknown;
  try {
    value = JSON.parse(json);
  } catch {
    // A failure text that is not JSON is still the text to show.
    if (ok) pending.reject(`Invalid answer from the core: ${json}`);
    else pending.reject(json);
    return;
  }
  if (ok) pending.resolve(value);
  else pending.reject(typeof value === "string" ? value : errorText(value));
}

function onEvent(conn: Connection, name: string, json: string): void {
  const listeners = conn.listeners.get(name);
  if (!listeners || listeners.size === 0) return;

  let payload: unknown;
  try {
    payload = JSON.parse(json);
  } catch {
    console.error(`Ignoring event "${name}" with an unreadable payload`);
    return;
  }
  // Copy first: a handler may unlisten while we iterate.
  for (const listener of [...listeners]) {
    try {
      listener.handler(payload, name);
    } catch (e) {
      console.error(`Handler of event "${name}" failed:`, e);
    }
  }
}

function attach(conn: Connection, bridge: BridgeObject): void {
  const settled = (callId: string, ok: boolean, json: string) => {
    if (conn.held) conn.held.push(() => onSettled(conn, callId, ok, json));
    else onSettled(conn, callId, ok, json);
  };
  const settledLarge = (callId: string, ok: boolean, path: string) => {
    if (conn.held) conn.held.push(() => onSettledLarge(conn, callId, ok, path));
    else onSettledLarge(conn, callId, ok, path);
  };
  const event = (name: string, json: string) => {
    if (conn.held) conn.held.push(() => onEvent(conn, name, json));
    else onEvent(conn, name, json);
  };
  bridge.settled.connect(settled);
  bridge.settledLarge.connect(settledLarge);
  bridge.event.connect(event);
  conn.detach = () => {
    bridge.settled.disconnect(settled);
    bridge.settledLarge.disconnect(settledLarge);
    bridge.event.disconnect(event);
  };
  conn.bridge = bridge;
}

/** Connects once; resolves with null when no bridge can be had. Never rejects. */
function ensureConnected(conn: Connection): Promise<BridgeObject | null> {
  if (conn.connecting) return conn.connecting;
  conn.connecting = connector().then(
    (bridge) => {
      if (conn !== current) return null;
      attach(conn, bridge);
      const queued = conn.queue.splice(0);
      for (const call of queued) send(conn, bridge, call);
      return bridge;
    },
    (e: unknown) => {
      conn.failure = e === undefined ? BRIDGE_UNAVAILABLE : errorText(e);
      const queued = conn.queue.splice(0);
      for (const call of queued) {
        const pending = conn.pending.get(call.callId);
        conn.pending.delete(call.callId);
        pending?.reject(conn.failure);
      }
      return null;
    },
  );
  return conn.connecting;
}

/**
 * Calls a core command or facility with named arguments.
 * Rejects with the core's error text (a string), which the UI shows as is.
 */
export function invoke<T = unknown>(name: string, args: CommandArgs = {}): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const conn = current;
    if (conn.failure !== null) {
      reject(conn.failure);
      return;
    }
    let argsJson: string;
    try {
      argsJson = JSON.stringify(args ?? {});
    } catch (e) {
      reject(errorText(e));
      return;
    }
    conn.nextId += 1;
    const call: QueuedCall = { callId: String(conn.nextId), name, argsJson };
    conn.pending.set(call.callId, {
      resolve: resolve as (value: unknown) => void,
      reject,
    });
    if (conn.bridge) {
      send(conn, conn.bridge, call);
    } else {
      conn.queue.push(call);
      void ensureConnected(conn);
    }
  });
}

/**
 * Hears an event of the core (or one emitted by any window).
 * Resolves once the listener is live with the function that removes it.
 */
export async function listen<T = unknown>(
  event: string,
  handler: EventHandler<T>,
): Promise<Unlisten> {
  const conn = current;
  const listener: Listener = { handler: handler as EventHandler<unknown> };
  let listeners = conn.listeners.get(event);
  if (!listeners) {
    listeners = new Set();
    conn.listeners.set(event, listeners);
  }
  listeners.add(listener);
  await ensureConnected(conn);
  return () => {
    conn.listeners.get(event)?.delete(listener);
  };
}

/** Broadcasts an event to every window, this one included. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke<null>("events.emit", { event, payload: payload ?? null });
}
