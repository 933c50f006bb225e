/** A Qt signal as qwebchannel.js exposes it on a published object. */
export interface QtSignal<Args extends unknown[]> {
  connect(callback: (...args: Args) => void): void;
  disconnect(callback: (...args: Args) => void): void;
}

/** The object the core publishes on the web channel under the name "bridge". */
export interface BridgeObject {
  invoke(callId: string, name: string, argsJson: string): void;
  settled: QtSignal<[callId: string, ok: boolean, json: string]>;
  /** A large answer: its JSON text is loaded from `path` on the app's own origin. */
  settledLarge: QtSignal<[callId: string, ok: boolean, path: string]>;
  event: QtSignal<[name: string, json: string]>;
}

/** Produces the bridge once the channel is up; rejects when there is none. */
export type BridgeConnector = () => Promise<BridgeObject>;

/** Loads the text of a large answer; rejects with a reason. */
export type AnswerLoader = (path: string) => Promise<string>;

export type CommandArgs = Record<string, unknown>;

export type EventHandler<T> = (payload: T, event: string) => void;

export type Unlisten = () => void;
