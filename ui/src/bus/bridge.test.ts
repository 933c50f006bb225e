import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterEach, describe, expect, it, vi } from "vitest";
import { emit, invoke, listen } from "./bridge";
import { BRIDGE_UNAVAILABLE } from "./errors";
import { openUrl, startWindowDrag, writeClipboardText } from "./facilities";
import { connectQtBridge, loadAnswer } from "./qt";
import { installFakeBridge } from "./testing";
import type { BridgeObject } from "./types";
import { windowLabel } from "./window";

describe("invoke", () => {
  it("sends the name and the arguments as JSON and resolves with the result", async () => {
    const fake = installFakeBridge();
    const result = invoke<{ n: number }>("get_thing", { monitorIndex: 2, vadConfig: { a: [1] } });
    const call = await fake.waitForCall("get_thing");
    expect(call.args).toEqual({ monitorIndex: 2, vadConfig: { a: [1] } });
    fake.resolve(call, { n: 7 });
    await expect(result).resolves.toEqual({ n: 7 });
  });

  it("sends an empty object when there are no arguments", async () => {
    const fake = installFakeBridge();
    void invoke("get_app_version");
    expect((await fake.waitForCall("get_app_version")).args).toEqual({});
  });

  it.each([
    ["a JSON string", JSON.stringify("Failed to show dashboard window: gone"), "Failed to show dashboard window: gone"],
    ["text that is not JSON", "plain failure", "plain failure"],
    ["a JSON value that is not a string", JSON.stringify({ code: 3 }), '{"code":3}'],
  ])("rejects with the error text when the core fails with %s", async (_, json, text) => {
    const fake = installFakeBridge();
    const result = invoke("exit_app");
    const call = await fake.waitForCall("exit_app");
    fake.settleRaw(call.callId, false, json);
    await expect(result).rejects.toBe(text);
  });

  it("rejects when a success answer is not JSON", async () => {
    const fake = installFakeBridge();
    const result = invoke("get_app_version");
    fake.settleRaw((await fake.waitForCall("get_app_version")).callId, true, "{oops");
    await expect(result).rejects.toMatch(/^Invalid answer from the core/);
  });

  it("keeps concurrent calls apart when they settle out of order", async () => {
    const fake = installFakeBridge();
    const first = invoke("slow", { i: 1 });
    const second = invoke("slow", { i: 2 });
    await vi.waitFor(() => expect(fake.callsTo("slow")).toHaveLength(2));
    const [a, b] = fake.callsTo("slow");
    expect(a!.callId).not.toBe(b!.callId);
    fake.resolve(b!, "second");
    fake.resolve(a!, "first");
    await expect(Promise.all([first, second])).resolves.toEqual(["first", "second"]);
  });

  it("queues calls made before the channel is up and sends them in order once it is", async () => {
    const fake = installFakeBridge({ connected: false });
    const first = invoke("one", { x: 1 });
    const second = invoke("two");
    await Promise.resolve();
    expect(fake.calls).toHaveLength(0);

    fake.handle("one", (args) => args["x"]);
    fake.handle("two", () => "b");
    fake.connect();
    await expect(Promise.all([first, second])).resolves.toEqual([1, "b"]);
    expect(fake.calls.map((c) => c.name)).toEqual(["one", "two"]);
  });

  it("rejects queued and later calls with a text when there is no bridge", async () => {
    installFakeBridge({ unavailable: BRIDGE_UNAVAILABLE });
    await expect(invoke("get_app_version")).rejects.toBe(BRIDGE_UNAVAILABLE);
    await expect(invoke("exit_app")).rejects.toBe(BRIDGE_UNAVAILABLE);
  });

  it("rejects with a text when the arguments cannot be written as JSON", async () => {
    installFakeBridge();
    const cyclic: Record<string, unknown> = {};
    cyclic["self"] = cyclic;
    await expect(invoke("x", cyclic)).rejects.toEqual(expect.any(String));
  });

  it("turns a handler's thrown Error into its message", async () => {
    const fake = installFakeBridge();
    fake.handle("http.fetch", () => {
      throw new Error("Command http.fetch not found");
    });
    await expect(invoke("http.fetch", {})).rejects.toBe("Command http.fetch not found");
  });
});

describe("large answers", () => {
  const rows = Array.from({ length: 20_000 }, (_, i) => [`msg_${i}`, "é€😀 \"quoted\"\n", i]);

  it.each([
    ["rows, fields in their own order", { rows, columns: ["id", "content", "timestamp"] }],
    ["a bare string", "plain text"],
    ["a number", 9007199254740992],
    ["null", null],
  ])("resolves with the loaded answer: %s", async (_, value) => {
    const fake = installFakeBridge();
    const result = invoke("sql.select");
    const call = await fake.waitForCall("sql.select");
    const answer = fake.settleLarge(call, true, JSON.stringify(value));
    expect(answer.path).toMatch(/^\/__bus\/answers\//);
    answer.finish();
    const loaded = await result;
    expect(loaded).toEqual(value);
    if (loaded !== null && typeof loaded === "object") {
      expect(Object.keys(loaded)).toEqual(Object.keys(value as object));
    }
  });

  it("rejects with the error text of a large failure", async () => {
    const fake = installFakeBridge();
    const result = invoke("sql.select");
    const call = await fake.waitForCall("sql.select");
    fake.settleLarge(call, false, JSON.stringify("near x: syntax error")).finish();
    await expect(result).rejects.toBe("near x: syntax error");
  });

  it("rejects with a text when the answer cannot be loaded, and goes on with later ones", async () => {
    const fake = installFakeBridge();
    const large = invoke("sql.select");
    const small = invoke("get_app_version");
    await vi.waitFor(() => expect(fake.calls).toHaveLength(2));
    fake.settleLarge("sql.select", true, "[]").fail("status 404");
    fake.resolve("get_app_version", "0.2.0");
    await expect(large).rejects.toBe("The core's answer could not be loaded: status 404");
    await expect(small).resolves.toBe("0.2.0");
  });

  it("holds what the core sent after a large answer until it is in, then keeps the order", async () => {
    const fake = installFakeBridge();
    const seen: string[] = [];
    await listen<number>("tick", (n) => seen.push(`tick ${n}`));
    const first = invoke("sql.select", { n: 1 }).then(() => seen.push("first"));
    const small = invoke("get_app_version").then(() => seen.push("small"));
    const second = invoke("sql.select", { n: 2 }).then(() => seen.push("second"));
    await vi.waitFor(() => expect(fake.calls).toHaveLength(3));
    const [a, b] = fake.callsTo("sql.select");

    const answerA = fake.settleLarge(a!, true, "1");
    fake.fire("tick", 1);
    fake.resolve("get_app_version", "0.2.0");
    const answerB = fake.settleLarge(b!, true, "2");
    fake.fire("tick", 2);
    answerB.finish(); // loaded early, still delivered in its place
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual([]);

    answerA.finish();
    await Promise.all([first, small, second]);
    await vi.waitFor(() => expect(seen).toHaveLength(5));
    expect(seen).toEqual(["first", "tick 1", "small", "second", "tick 2"]);
  });
});

describe("loadAnswer", () => {
  let server: Server | undefined;
  afterEach(() => new Promise<void>((r) => (server ? server.close(() => r()) : r())));

  async function serve(status: number, body: string): Promise<string> {
    server = createServer((_, res) => {
      res.writeHead(status, {
        "Content-Type": "application/json; charset=utf-8",
        "Access-Control-Allow-Origin": "*",
      });
      res.end(body);
    });
    await new Promise<void>((r) => server!.listen(0, "127.0.0.1", r));
    return `http://127.0.0.1:${(server!.address() as AddressInfo).port}/__bus/answers/x`;
  }

  it("hands back the text as UTF-8", async () => {
    const text = JSON.stringify({ t: "é€😀", n: 9007199254740992 });
    await expect(loadAnswer(await serve(200, text))).resolves.toBe(text);
  });

  it("rejects with the status of a refused load", async () => {
    await expect(loadAnswer(await serve(403, ""))).rejects.toBe("status 403");
  });

  it("rejects when nothing answers", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const url = await serve(200, "");
    await new Promise<void>((r) => server!.close(() => r()));
    server = undefined;
    await expect(loadAnswer(url)).rejects.toBe("the request failed");
  });
});

describe("listen and emit", () => {
  it("delivers parsed payloads until unlistened", async () => {
    const fake = installFakeBridge();
    const heard: unknown[] = [];
    const unlisten = await listen<{ level: number }>("speech-detected", (payload, name) =>
      heard.push([name, payload]),
    );
    fake.fire("speech-detected", { level: 1 });
    fake.fire("other-event", { level: 9 });
    unlisten();
    fake.fire("speech-detected", { level: 2 });
    expect(heard).toEqual([["speech-detected", { level: 1 }]]);
  });

  it("keeps other listeners running when one handler throws or unlistens itself", async () => {
    const fake = installFakeBridge();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const heard: string[] = [];
    await listen("tick", () => {
      throw new Error("boom");
    });
    const unlistenSelf: { fn?: () => void } = {};
    unlistenSelf.fn = await listen("tick", () => {
      heard.push("once");
      unlistenSelf.fn?.();
    });
    await listen<string>("tick", (p) => heard.push(p));
    fake.fire("tick", "a");
    fake.fire("tick", "b");
    expect(heard).toEqual(["once", "a", "b"]);
    expect(error).toHaveBeenCalled();
  });

  it("ignores an event whose payload is not JSON", async () => {
    const fake = installFakeBridge();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const handler = vi.fn();
    await listen("tick", handler);
    fake.fireRaw("tick", "{not json");
    expect(handler).not.toHaveBeenCalled();
  });

  it("registers listeners made before the channel is up", async () => {
    const fake = installFakeBridge({ connected: false });
    const handler = vi.fn();
    const listening = listen("ready", handler);
    fake.connect();
    await listening;
    fake.fire("ready", null);
    expect(handler).toHaveBeenCalledWith(null, "ready");
  });

  it("emits through events.emit, and the broadcast reaches this window too", async () => {
    const fake = installFakeBridge();
    const heard = new Promise((resolve) => void listen("store-changed", resolve));
    await emit("store-changed", { key: "theme" });
    expect(fake.callsTo("events.emit")[0]!.args).toEqual({
      event: "store-changed",
      payload: { key: "theme" },
    });
    await expect(heard).resolves.toEqual({ key: "theme" });
  });
});

describe("facility wrappers", () => {
  it.each([
    ["openUrl", () => openUrl("https://example.org/a"), "opener.open_url", { url: "https://example.org/a" }],
    ["writeClipboardText", () => writeClipboardText("hi"), "clipboard.write_text", { text: "hi" }],
    ["startWindowDrag", () => startWindowDrag(), "window.start_drag", {}],
  ])("%s calls %s", async (_, call, name, args) => {
    const fake = installFakeBridge();
    fake.handle(name as string, () => null);
    await expect((call as () => Promise<void>)()).resolves.toBeUndefined();
    expect(fake.callsTo(name as string).map((c) => c.args)).toEqual([args]);
  });

  it("passes the failure text on", async () => {
    const fake = installFakeBridge();
    fake.handle("opener.open_url", () => {
      throw "Only http and https links can be opened";
    });
    await expect(openUrl("file:///etc/passwd")).rejects.toBe("Only http and https links can be opened");
  });
});

describe("connectQtBridge", () => {
  const globals = window as unknown as Record<string, unknown>;
  afterEach(() => {
    delete globals["QWebChannel"];
    delete globals["qt"];
  });

  it("hands back the channel's bridge object", async () => {
    const bridge = { invoke() {} } as unknown as BridgeObject;
    const transport = {};
    const seen: unknown[] = [];
    globals["qt"] = { webChannelTransport: transport };
    globals["QWebChannel"] = function (t: unknown, ready: (c: unknown) => void) {
      seen.push(t);
      ready({ objects: { bridge } });
    };
    await expect(connectQtBridge()).resolves.toBe(bridge);
    expect(seen).toEqual([transport]);
  });

  it.each([
    ["no QWebChannel", () => (globals["qt"] = { webChannelTransport: {} })],
    ["no transport", () => (globals["QWebChannel"] = function () {})],
    [
      "no bridge object",
      () => {
        globals["qt"] = { webChannelTransport: {} };
        globals["QWebChannel"] = function (_: unknown, ready: (c: unknown) => void) {
          ready({ objects: {} });
        };
      },
    ],
  ])("rejects with the unavailable text when there is %s", async (_, setUp) => {
    setUp();
    await expect(connectQtBridge()).rejects.toBe(BRIDGE_UNAVAILABLE);
  });
});

describe("windowLabel", () => {
  const globals = window as unknown as Record<string, unknown>;
  afterEach(() => {
    delete globals["__OSTREL_WINDOW__"];
  });

  it.each([
    [Object.freeze({ label: "dashboard" }), "dashboard"],
    [Object.freeze({ label: "capture-overlay-1" }), "capture-overlay-1"],
    [Object.freeze({ label: "" }), "main"],
    [Object.freeze({ label: 3 }), "main"],
    [undefined, "main"],
  ])("reads %o as %s", (record, label) => {
    if (record !== undefined) globals["__OSTREL_WINDOW__"] = record;
    expect(windowLabel()).toBe(label);
  });
});
