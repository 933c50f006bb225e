// Test double of the core's side of the bridge. Only tests import this.
import { errorText } from "./errors";
import { resetBridge, setBridgeConnector } from "./bridge";
import type { BridgeObject, CommandArgs, QtSignal } from "./types";

export interface RecordedCall {
  callId: string;
  name: string;
  args: CommandArgs;
  settled: boolean;
}

/** Answers a call: return the result, or throw (a string or Error) to fail it. */
export type CallHandler = (args: CommandArgs, call: RecordedCall) => unknown;

export interface FakeBridgeOptions {
  /** When false, the channel stays down until connect() is called. */
  connected?: boolean;
  /** When set, connecting fails with this text. */
  unavailable?: string;
}

/** A large answer of the fake core, waiting to be loaded by the page. */
export interface LargeAnswer {
  readonly path: string;
  /** Lets the page's load of the text complete. */
  finish(): void;
  /** Makes the page's load fail with `reason`. */
  fail(reason: string): void;
}

export interface FakeBridge {
  readonly calls: RecordedCall[];
  /** Calls of one command, in the order they were made. */
  callsTo(name: string): RecordedCall[];
  /** Brings the channel up (only needed with `connected: false`). */
  connect(): void;
  /** Answers every future call of a command through a handler. */
  handle(name: string, handler: CallHandler): void;
  /** Resolves when a not yet settled call of the command exists. */
  waitForCall(name: string): Promise<RecordedCall>;
  /** Settles the oldest open call of the command (or the given call). */
  resolve(target: string | RecordedCall, value: unknown): void;
  reject(target: string | RecordedCall, message: string): void;
  /** Sends a raw settle, for answers that are not valid JSON. */
  settleRaw(callId: string, ok: boolean, json: string): void;
  /**
   * Settles a call as the core settles a large answer: the page loads `json` by a path, once.
   * The load completes when the returned answer is finished.
   */
  settleLarge(target: string | RecordedCall, ok: boolean, json: string): LargeAnswer;
  /** Fires an event at this window, as the core would. */
  fire(event: string, payload: unknown): void;
  fireRaw(event: string, json: string): void;
  uninstall(): void;
}

class Signal<Args extends unknown[]> implements QtSignal<Args> {
  private callbacks = new Set<(...args: Args) => void>();
  connect(callback: (...args: Args) => void): void {
    this.callbacks.add(callback);
  }
  disconnect(callback: (...args: Args) => void): void {
    this.callbacks.delete(callback);
  }
  fire(...args: Args): void {
    for (const callback of [...this.callbacks]) callback(...args);
  }
}

/**
 * Installs a fake bridge behind the bus. "events.emit" is answered as the
 * core does: the event goes back to this window and the call settles with null.
 */
export function installFakeBridge(options: FakeBridgeOptions = {}): FakeBridge {
  const calls: RecordedCall[] = [];
  const handlers = new Map<string, CallHandler>();
  const waiters: { name: string; resolve: (call: RecordedCall) => void }[] = [];
  const settled = new Signal<[string, boolean, string]>();
  const settledLarge = new Signal<[string, boolean, string]>();
  const event = new Signal<[string, string]>();
  const largeAnswers = new Map<string, Promise<string>>();
  let nextLarge = 0;

  const settle = (call: RecordedCall, ok: boolean, json: string) => {
    if (call.settled) throw new Error(`Call ${call.name} (${call.callId}) is already settled`);
    call.settled = true;
    settled.fire(call.callId, ok, json);
  };

  const openCall = (target: string | RecordedCall): RecordedCall => {
    if (typeof target !== "string") return target;
    const call = calls.find((c) => c.name === target && !c.settled);
    if (!call) throw new Error(`No open call of ${target}`);
    return call;
  };

  const runHandler = (handler: CallHandler, call: RecordedCall) => {
    Promise.resolve()
      .then(() => handler(call.args, call))
      .then(
        (value) => settle(call, true, JSON.stringify(value ?? null)),
        (e: unknown) => settle(call, false, JSON.stringify(errorText(e))),
      );
  };

  handlers.set("events.emit", (args) => {
    const name = String(args["event"]);
    queueMicrotask(() => event.fire(name, JSON.stringify(args["payload"] ?? null)));
    return null;
  });

  const bridge: BridgeObject = {
    invoke(callId, name, argsJson) {
      const call: RecordedCall = {
        callId,
        name,
        args: JSON.parse(argsJson) as CommandArgs,
        settled: false,
      };
      calls.push(call);
      const handler = handlers.get(name);
      if (handler) {
        runHandler(handler, call);
        return;
      }
      const index = waiters.findIndex((w) => w.name === name);
      if (index >= 0) waiters.splice(index, 1)[0]!.resolve(call);
    },
    settled,
    settledLarge,
    event,
  };

  let open: (() => void) | null = null;
  const ready = new Promise<void>((resolve) => {
    open = resolve;
  });
  if (options.connected !== false) open!();

  const load = (path: string): Promise<string> => {
    const answer = largeAnswers.get(path);
    largeAnswers.delete(path);
    return answer ?? Promise.reject("no such answer");
  };

  setBridgeConnector(async () => {
    await ready;
    if (options.unavailable !== undefined) throw options.unavailable;
    return bridge;
  }, load);

  return {
    calls,
    callsTo: (name) => calls.filter((c) => c.name === name),
    connect: () => open!(),
    handle: (name, handler) => {
      handlers.set(name, handler);
    },
    waitForCall: (name) => {
      const existing = calls.find((c) => c.name === name && !c.settled && !handlers.has(name));
      if (existing) return Promise.resolve(existing);
      return new Promise((resolve) => waiters.push({ name, resolve }));
    },
    resolve: (target, value) => settle(openCall(target), true, JSON.stringify(value ?? null)),
    reject: (target, message) => settle(openCall(target), false, JSON.stringify(message)),
    settleRaw: (callId, ok, json) => {
      const call = calls.find((c) => c.callId === callId);
      if (call) call.settled = true;
      settled.fire(callId, ok, json);
    },
    settleLarge: (target, ok, json) => {
      const call = openCall(target);
      nextLarge += 1;
      const path = `/__bus/answers/fake${nextLarge}`;
      let finish = () => {};
      let fail: (reason: string) => void = () => {};
      largeAnswers.set(
        path,
        new Promise<string>((resolve, reject) => {
          finish = () => resolve(json);
          fail = reject;
        }),
      );
      if (call.settled) throw new Error(`Call ${call.name} (${call.callId}) is already settled`);
      call.settled = true;
      settledLarge.fire(call.callId, ok, path);
      return { path, finish: () => finish(), fail: (reason) => fail(reason) };
    },
    fire: (name, payload) => event.fire(name, JSON.stringify(payload ?? null)),
    fireRaw: (name, json) => event.fire(name, json),
    uninstall: () => resetBridge(),
  };
}
