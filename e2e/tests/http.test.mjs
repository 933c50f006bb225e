// The core's HTTP facility as a page of the real app uses it (http.open, http.send, http.read over
// the page's bus) against a local server that misbehaves: bytes that are not UTF-8 arrive exactly,
// a connection cut in the middle of an event fails the read after the bytes that came, and URLs
// of other schemes are refused before anything goes out. A page's requests end with its document.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, describe, it } from "node:test";

import { launchApp, pollUntil, startXvfb } from "../lib/harness.mjs";

const NOT_UTF8 = Buffer.concat([
  Buffer.from('data: {"choices":[{"delta":{"content":"caf'),
  Buffer.from([0xe9, 0xff, 0xfe, 0xc0, 0x80]),
  Buffer.from('"}}]}\n\n'),
]);
const COMPLETE_EVENT = 'data: {"choices":[{"delta":{"content":"Complete."}}]}\n\n';
const HALF_EVENT = 'data: {"choices":[{"delta":{"content":"never arri';

// Streams that send their head and a first event, then nothing until the test says so.
const silent = { open: new Set(), closed: 0 };
const FIRST_EVENT = "data: first\n\n";

const ROUTES = {
  "/silent": (res) => {
    res.writeHead(200, { "Content-Type": "text/event-stream" });
    res.write(FIRST_EVENT);
    silent.open.add(res);
    res.on("close", () => {
      silent.open.delete(res);
      silent.closed += 1;
    });
  },
  "/quick": (res) => {
    res.writeHead(200, { "Content-Type": "text/plain" });
    res.end("quick");
  },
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

// Runs in the page: opens `count` streams and leaves a read waiting on each; what they receive
// and how they end is kept in window.__streams.
async function openStreams(url, count) {
  const bus = window.__OSTREL_BUS__;
  window.__streams = [];
  for (let i = 0; i < count; i += 1) {
    const rid = await bus.invoke("http.open", { url, method: "GET", headers: [], body: null });
    await bus.invoke("http.send", { rid });
    const stream = { rid, text: "", error: null, done: false };
    window.__streams.push(stream);
    void (async () => {
      for (;;) {
        let read;
        try {
          read = await bus.invoke("http.read", { rid });
        } catch (e) {
          stream.error = typeof e === "string" ? e : e?.message ?? String(e);
          return;
        }
        if (read.chunk) stream.text += atob(read.chunk);
        if (read.done) {
          stream.done = true;
          return;
        }
      }
    })();
  }
  return count;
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
    for (const res of silent.open) res.destroy();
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

  it("keeps a page's streams across a change of its address within the document", async () => {
    const page = await app.page("main");
    await page.evaluate(openStreams, `${origin}/silent`, 1);
    await pollUntil(() => silent.open.size === 1, { message: "the stream did not reach the server" });
    const address = await page.evaluate(() => {
      const before = location.href;
      history.pushState(null, "", "/elsewhere");
      location.hash = "#section";
      history.replaceState(null, "", before);
      return before;
    });
    for (const res of silent.open) res.write("data: later\n\n");
    await pollUntil(
      () => page.evaluate(() => window.__streams[0].text.includes("later") || window.__streams[0].error),
      { message: "the stream stopped delivering" },
    );
    const stream = await page.evaluate(() => window.__streams[0]);
    assert.equal(stream.text, `${FIRST_EVENT}data: later\n\n`, JSON.stringify(stream));
    assert.equal(await page.evaluate(() => location.href), address);
    await page.evaluate((rid) => window.__OSTREL_BUS__.invoke("http.cancel", { rid }), stream.rid);
    await pollUntil(() => silent.open.size === 0, { message: "the cancelled stream stayed open" });
  });

  it("ends a page's streams when it reloads, and the host answers new requests at once", async () => {
    // As many as the network layer opens to one host: left open, they would block the next ones.
    const count = 6;
    const closedBefore = silent.closed;
    const page = await app.page("main");
    await page.evaluate(openStreams, `${origin}/silent`, count);
    await pollUntil(() => silent.open.size === count, { message: "the streams did not all start" });

    await page.reload({ waitUntil: "load" });
    await pollUntil(() => silent.closed - closedBefore === count, {
      timeoutMs: 15_000,
      message: () => `${silent.open.size} of ${count} streams of the old page are still open`,
    });

    const fresh = await app.page("main");
    const results = await Promise.all(
      Array.from({ length: count + 2 }, () => fresh.evaluate(fetchInPage, `${origin}/quick`)),
    );
    for (const result of results) {
      assert.deepEqual(result, { stage: "done", status: 200, body: btoa("quick") });
    }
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
