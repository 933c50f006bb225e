// The core's HTTP facility as a page of the real app uses it (http.open, http.send, http.read over
// the page's bus) against a local server that misbehaves: bytes that are not UTF-8 arrive exactly,
// a connection cut in the middle of an event fails the read after the bytes that came, and URLs
// of other schemes are refused before anything goes out.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, describe, it } from "node:test";

import { launchApp, startXvfb } from "../lib/harness.mjs";

const NOT_UTF8 = Buffer.concat([
  Buffer.from('data: {"choices":[{"delta":{"content":"caf'),
  Buffer.from([0xe9, 0xff, 0xfe, 0xc0, 0x80]),
  Buffer.from('"}}]}\n\n'),
]);
const COMPLETE_EVENT = 'data: {"choices":[{"delta":{"content":"Complete."}}]}\n\n';
const HALF_EVENT = 'data: {"choices":[{"delta":{"content":"never arri';

const ROUTES = {
  "/not-utf8": (res) => {
    res.writeHead(200, { "Content-Type": "text/event-stream" });
    res.end(NOT_UTF8);
  },
  "/cut": (res) => {
    res.writeHead(200, { "Content-Type": "text/event-stream" });
    res.write(COMPLETE_EVENT);
    res.write(HALF_EVENT);
    setTimeout(() => res.socket?.destroy(), 50);
  },
  "/no-content": (res) => {
    res.writeHead(204);
    res.end();
  },
};

// Runs in the page: one request through the bus, reading until the end or the first failure.
async function fetchInPage(url) {
  const bus = window.__OSTREL_BUS__;
  const message = (e) => (typeof e === "string" ? e : e?.message ?? String(e));
  let rid;
  try {
    rid = await bus.invoke("http.open", { url, method: "GET", headers: [], body: null, timeoutMs: 30_000 });
  } catch (e) {
    return { stage: "open", error: message(e) };
  }
  let head;
  try {
    head = await bus.invoke("http.send", { rid });
  } catch (e) {
    return { stage: "send", error: message(e) };
  }
  // Each chunk is a whole base64 text: decoded, joined as a binary string, encoded at the end.
  let binary = "";
  for (;;) {
    let read;
    try {
      read = await bus.invoke("http.read", { rid });
    } catch (e) {
      return { stage: "read", status: head.status, body: btoa(binary), error: message(e) };
    }
    if (read.chunk) binary += atob(read.chunk);
    if (read.done) return { stage: "done", status: head.status, body: btoa(binary) };
  }
}

describe("the HTTP facility from a page", () => {
  let xvfb;
  let app;
  let server;
  let origin;
  let requests = 0;

  before(async () => {
    server = http.createServer((req, res) => {
      requests += 1;
      const route = ROUTES[new URL(req.url, "http://x").pathname];
      if (route) route(res);
      else {
        res.writeHead(404);
        res.end();
      }
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    origin = `http://127.0.0.1:${server.address().port}`;
    xvfb = await startXvfb({ width: 1280, height: 800 });
    app = await launchApp({ display: xvfb.display });
  });
  after(async () => {
    await app?.stop();
    await xvfb?.stop();
    server?.closeAllConnections();
    await new Promise((resolve) => server?.close(resolve));
  });

  const fetchFromPage = async (path) => (await app.page("main")).evaluate(fetchInPage, `${origin}${path}`);

  it("hands over bytes that are not UTF-8 exactly as they came", async () => {
    const result = await fetchFromPage("/not-utf8");
    assert.equal(result.stage, "done", result.error);
    assert.deepEqual(Buffer.from(result.body, "base64"), NOT_UTF8);
  });

  it("fails the read after the bytes that came when the connection drops mid-event", async () => {
    const result = await fetchFromPage("/cut");
    assert.equal(result.stage, "read", `the cut went unnoticed: ${JSON.stringify(result)}`);
    assert.equal(result.status, 200);
    assert.equal(Buffer.from(result.body, "base64").toString(), COMPLETE_EVENT + HALF_EVENT);
    assert.match(result.error, /^Failed to read response body: \S/);
  });

  it("ends a response that carries no body at once", async () => {
    const result = await fetchFromPage("/no-content");
    assert.deepEqual(result, { stage: "done", status: 204, body: "" });
  });

  it("refuses URLs of other schemes before anything goes out", async () => {
    const before = requests;
    const cases = [
      [`ftp://127.0.0.1:${server.address().port}/x`, "ftp"],
      ["file:///etc/hostname", "file"],
      ["ostrel://app/index.html", "ostrel"],
      ["data:text/plain,hi", "data"],
      ["javascript:alert(1)", "javascript"],
    ];
    for (const [url, scheme] of cases) {
      const result = await (await app.page("main")).evaluate(fetchInPage, url);
      assert.deepEqual(result, { stage: "open", error: `URL scheme not allowed: ${scheme}` }, url);
    }
    assert.equal(requests, before);
  });
});
