#!/usr/bin/env node
// Latency the core's HTTP facility adds to each chunk of a streamed answer, from the socket to
// the page. Run from the repository root (after `ninja -C build ostrel` and `npm ci --prefix e2e`):
//
//   node bench/http_latency.mjs [--paces 20,5,1] [--events 250] [--runs 3] [--json FILE]
//
// A server in this process writes small server-sent events at a known pace, each carrying the
// time it was written. The real application (launched by the e2e harness, as
// launch_and_memory.mjs does) reads them in its overlay page through the page's bus
// (window.__OSTREL_BUS__: http.open, http.send, then http.read until the end), noting when each
// read answers. Page and bench share the machine's clock: the page's time is
// performance.timeOrigin + performance.now(), and its offset from this process's clock is
// measured over DevTools (the sample with the shortest round trip). A plain Node client reads
// the same stream from the same server as the baseline; the facility's share is the difference.
// Exits 0 whatever the figures, 1 when something could not be measured.
import http from "node:http";
import { writeFile } from "node:fs/promises";
import { loadavg } from "node:os";
import { performance } from "node:perf_hooks";
import { parseArgs } from "node:util";
import { launchApp, startXvfb } from "../e2e/lib/harness.mjs";

const { values: opts } = parseArgs({
  options: {
    paces: { type: "string", default: "20,5,1" },
    events: { type: "string", default: "250" },
    runs: { type: "string", default: "3" },
    "event-bytes": { type: "string", default: "180" },
    json: { type: "string" },
    help: { type: "boolean", short: "h", default: false },
  },
});

if (opts.help) {
  console.log(`usage: node bench/http_latency.mjs [options]
  --paces LIST       milliseconds between two events, one measurement per pace (default 20,5,1)
  --events N         events per stream (default 250)
  --runs K           streams per pace and reader (default 3)
  --event-bytes B    size of one event line, about a chat-completions delta (default 180)
  --json FILE        also write every sample as JSON`);
  process.exit(0);
}

function count(name, min = 1) {
  const n = Number(opts[name]);
  if (!Number.isInteger(n) || n < min) {
    console.error(`--${name} must be an integer >= ${min}`);
    process.exit(2);
  }
  return n;
}
const EVENTS = count("events");
const RUNS = count("runs");
const EVENT_BYTES = count("event-bytes", 40);
const PACES = opts.paces.split(",").map((p) => Number(p));
if (PACES.some((p) => !Number.isFinite(p) || p < 0)) {
  console.error("--paces must be a list of non-negative numbers");
  process.exit(2);
}

/** This process's clock: milliseconds since 1970, sub-millisecond. */
const now = () => performance.timeOrigin + performance.now();

// ---------------------------------------------------------------------------------------------
// The server: GET /stream?events=N&pace=MS

function event(index, sentAt) {
  const head = `data: {"i":${index},"t":${sentAt.toFixed(3)},"pad":"`;
  const tail = `"}\n\n`;
  return head + "x".repeat(Math.max(0, EVENT_BYTES - head.length - tail.length)) + tail;
}

function startServer() {
  const server = http.createServer({ noDelay: true }, (req, res) => {
    const url = new URL(req.url, "http://localhost");
    const events = Number(url.searchParams.get("events"));
    const pace = Number(url.searchParams.get("pace"));
    res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
    res.flushHeaders();
    const start = now() + 50;
    let index = 0;
    // Each event is due at start + index * pace; a late timer sends at once, never skips.
    const tick = () => {
      while (index < events && now() >= start + index * pace) {
        res.write(event(index, now()));
        index += 1;
      }
      if (index >= events) {
        res.end("data: [DONE]\n\n");
        return;
      }
      setTimeout(tick, Math.max(0, start + index * pace - now()));
    };
    setTimeout(tick, 50);
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => resolve(server));
  });
}

/** Events parsed from a stream's text as it arrives, each with the time its bytes came. */
function eventParser() {
  let buffer = "";
  const samples = [];
  return {
    samples,
    push(text, arrivedAt) {
      buffer += text;
      const lines = buffer.split("\n");
      buffer = lines.pop();
      const inChunk = [];
      for (const line of lines) {
        if (!line.startsWith("data: {")) continue;
        const { i, t } = JSON.parse(line.slice(6));
        inChunk.push({ i, sentAt: t, arrivedAt });
      }
      for (const s of inChunk) samples.push({ ...s, eventsInChunk: inChunk.length });
    },
  };
}

// ---------------------------------------------------------------------------------------------
// The two readers

function readWithNode(url) {
  return new Promise((resolve, reject) => {
    const parser = eventParser();
    http
      .get(url, (res) => {
        res.setEncoding("utf8");
        res.on("data", (text) => parser.push(text, now()));
        res.on("end", () => resolve(parser.samples));
        res.on("error", reject);
      })
      .on("error", reject);
  });
}

// Runs in the page: the facility's calls as the UI makes them, one read waiting at a time.
async function readInPage(url) {
  const bus = window.__OSTREL_BUS__;
  const clock = () => performance.timeOrigin + performance.now();
  const rid = await bus.invoke("http.open", { url, method: "GET", headers: [], body: null, timeoutMs: 60_000 });
  const head = await bus.invoke("http.send", { rid });
  if (head.status !== 200) throw new Error(`status ${head.status}`);
  const decoder = new TextDecoder();
  const chunks = [];
  for (;;) {
    const read = await bus.invoke("http.read", { rid });
    const arrivedAt = clock();
    if (read.chunk) {
      const binary = atob(read.chunk);
      const bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
      chunks.push({ text: decoder.decode(bytes, { stream: true }), arrivedAt });
    }
    if (read.done) return chunks;
  }
}

async function readWithApp(page, url, offsetMs) {
  const chunks = await page.evaluate(readInPage, url);
  const parser = eventParser();
  for (const c of chunks) parser.push(c.text, c.arrivedAt - offsetMs);
  return parser.samples;
}

/**
 * The page clock minus this process's clock, from the evaluate round trip that was shortest:
 * its midpoint is the best guess of when the page read its clock.
 */
async function pageClockOffset(page, rounds = 30) {
  let best = null;
  for (let i = 0; i < rounds; i += 1) {
    const before = now();
    const pageTime = await page.evaluate(() => performance.timeOrigin + performance.now());
    const after = now();
    if (!best || after - before < best.roundTrip) {
      best = { offset: pageTime - (before + after) / 2, roundTrip: after - before };
    }
  }
  return best;
}

// ---------------------------------------------------------------------------------------------
// Figures

function quantile(sorted, q) {
  if (sorted.length === 0) return NaN;
  const pos = (sorted.length - 1) * q;
  const lo = Math.floor(pos);
  const hi = Math.ceil(pos);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - lo);
}

function summary(samples) {
  const latencies = samples.map((s) => s.arrivedAt - s.sentAt).sort((a, b) => a - b);
  const chunks = samples.filter((s, i) => i === 0 || s.arrivedAt !== samples[i - 1].arrivedAt).length;
  return {
    events: samples.length,
    p50: quantile(latencies, 0.5),
    p95: quantile(latencies, 0.95),
    max: latencies[latencies.length - 1],
    eventsPerChunk: samples.length / Math.max(1, chunks),
  };
}

const ms = (v) => (Number.isFinite(v) ? v.toFixed(2) : "n/a");

async function main() {
  const [load1] = loadavg();
  console.log(`load average ${load1.toFixed(2)}; ${EVENTS} events of ${EVENT_BYTES} bytes per stream, ${RUNS} streams per pace and reader`);
  const server = await startServer();
  const origin = `http://127.0.0.1:${server.address().port}`;
  const xvfb = await startXvfb({ width: 1280, height: 800 });
  let app;
  const results = [];
  let failed = false;
  try {
    app = await launchApp({ display: xvfb.display });
    const page = await app.page("main");
    for (const pace of PACES) {
      const url = `${origin}/stream?events=${EVENTS}&pace=${pace}`;
      const node = [];
      const viaApp = [];
      let clock;
      // Alternate the readers so that both see the same moments of a busy machine.
      for (let run = 0; run < RUNS; run += 1) {
        node.push(...(await readWithNode(url)));
        clock = await pageClockOffset(page);
        viaApp.push(...(await readWithApp(page, url, clock.offset)));
      }
      for (const [name, samples] of [["node", node], ["app", viaApp]]) {
        if (samples.length !== EVENTS * RUNS) {
          console.error(`pace ${pace} ms: the ${name} reader got ${samples.length} of ${EVENTS * RUNS} events`);
          failed = true;
        }
      }
      results.push({ pace, node: summary(node), app: summary(viaApp), clock, samples: { node, app: viaApp } });
    }
  } finally {
    await app?.stop();
    await xvfb.stop();
    server.close();
  }

  console.log("");
  console.log("| pace | reader | p50 ms | p95 ms | max ms | events per chunk |");
  console.log("| --- | --- | --- | --- | --- | --- |");
  for (const r of results) {
    for (const [name, s] of [["plain Node client", r.node], ["app page via the facility", r.app]]) {
      console.log(`| ${r.pace} ms | ${name} | ${ms(s.p50)} | ${ms(s.p95)} | ${ms(s.max)} | ${s.eventsPerChunk.toFixed(2)} |`);
    }
  }
  console.log("");
  for (const r of results) {
    console.log(
      `pace ${r.pace} ms: the facility adds ${ms(r.app.p50 - r.node.p50)} ms at p50, ${ms(r.app.p95 - r.node.p95)} ms at p95` +
        ` (page clock offset ${ms(r.clock.offset)} ms, known to ±${ms(r.clock.roundTrip / 2)} ms)`,
    );
  }
  if (opts.json) {
    await writeFile(opts.json, JSON.stringify({ events: EVENTS, runs: RUNS, eventBytes: EVENT_BYTES, results }, null, 1));
  }
  return failed ? 1 : 0;
}

main().then(
  (code) => process.exit(code),
  (e) => {
    console.error(e);
    process.exit(1);
  },
);
