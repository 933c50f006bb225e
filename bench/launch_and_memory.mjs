#!/usr/bin/env node
// Launch time to an interactive overlay bar and idle memory of the application against bare
// Qt WebEngine views showing the same bundle (bench_bare_view). Run from the repository root:
//
//   node bench/launch_and_memory.mjs [--runs 5] [--warmup 1] [--idle-ms 5000] [--json FILE]
//
// Both programs are started by the e2e harness's launcher; while it waits in its own way, a
// probe here finds the child, reads the DevTools port the harness gave it and polls the overlay
// page every --poll-ms, the same for both. Prints a report; exits 0 whatever the figures, 1 when
// something could not be measured.
import {
  closeSync,
  existsSync,
  openSync,
  readFileSync,
  readSync,
  readdirSync,
  readlinkSync,
  realpathSync,
} from "node:fs";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { createRequire } from "node:module";
import { parseArgs } from "node:util";
import { launchApp, ostrelBinary, repoRoot, sleep, startXvfb } from "../e2e/lib/harness.mjs";
import { BUS_MODES, startSessionBus } from "./session_bus.mjs";

// The WebSocket client puppeteer-core brings along in e2e/.
const WebSocket = createRequire(join(repoRoot, "e2e", "package.json"))("ws");

const BUDGET_LAUNCH_MS = 1500;
const BUDGET_LAUNCH_RATIO = 1.5;
const BUDGET_MEMORY_RATIO = 1.3;

const OVERLAY_URL = "ostrel://app/";
const DASHBOARD_URL = "ostrel://app/chats";

const { values: opts } = parseArgs({
  options: {
    runs: { type: "string", default: "5" },
    warmup: { type: "string", default: "1" },
    "idle-ms": { type: "string", default: "5000" },
    "poll-ms": { type: "string", default: "20" },
    "timeout-ms": { type: "string", default: "30000" },
    "shared-xvfb": { type: "boolean", default: false },
    app: { type: "string" },
    bare: { type: "string" },
    dist: { type: "string" },
    "bare-disk-profile": { type: "boolean", default: false },
    bus: { type: "string", default: "keyring" },
    json: { type: "string" },
    verbose: { type: "boolean", short: "v", default: false },
    help: { type: "boolean", short: "h", default: false },
  },
});

if (opts.help) {
  console.log(`usage: node bench/launch_and_memory.mjs [options]
  --runs K             counted runs of each program (default 5)
  --warmup N           uncounted runs of each program first (default 1)
  --idle-ms MS         idle time before reading memory (default 5000)
  --poll-ms MS         interval of the readiness probe (default 20)
  --timeout-ms MS      give up on one launch after this long (default 30000)
  --shared-xvfb        one X server for all runs (default: a fresh one per launch)
  --app PATH           the application (default build/ostrel, or OSTREL_BIN)
  --bare PATH          the baseline (default build/bench/bench_bare_view)
  --dist DIR           bundle the baseline serves (default build/ui-bundle/dist)
  --bare-disk-profile  baseline keeps web data on disk like the application
  --bus MODE           each launch's D-Bus session: keyring (a private bus with an unlocked
                       keyring, as on a desktop; default), fresh (the keyring daemon starts on
                       first use, no keyring yet), stuck (the keyring never answers), none (no
                       bus reachable)
  --json FILE          also write every sample as JSON
  -v, --verbose        per-run lines and per-process memory`);
  process.exit(0);
}

function positiveInt(name, min = 1) {
  const n = Number(opts[name]);
  if (!Number.isInteger(n) || n < min) {
    console.error(`--${name} must be an integer >= ${min}`);
    process.exit(2);
  }
  return n;
}
const RUNS = positiveInt("runs");
const WARMUP = positiveInt("warmup", 0);
const IDLE_MS = positiveInt("idle-ms", 0);
const POLL_MS = positiveInt("poll-ms");
const TIMEOUT_MS = positiveInt("timeout-ms");
if (!BUS_MODES.includes(opts.bus)) {
  console.error(`--bus must be one of ${BUS_MODES.join(", ")}`);
  process.exit(2);
}

const appBinary = realpathOr(opts.app ?? ostrelBinary());
const bareBinary = realpathOr(opts.bare ?? join(repoRoot, "build", "bench", "bench_bare_view"));
const distDir = opts.dist ?? join(repoRoot, "build", "ui-bundle", "dist");

// A binary rebuilt while its process runs shows as "PATH (deleted)".
function exeOf(pid) {
  return realpathOr(readlinkSync(`/proc/${pid}/exe`).replace(/ \(deleted\)$/, ""));
}

function realpathOr(path) {
  try {
    return realpathSync(path);
  } catch {
    return path;
  }
}

// ---------------------------------------------------------------------------------------------
// Process tree and memory

function childrenMap() {
  const children = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, "utf8");
    } catch {
      continue; // gone meanwhile
    }
    // The command name may hold spaces and parentheses: fields start after the last ")".
    const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(name));
  }
  return children;
}

/** The process and all its descendants, each with its depth below the root. */
function processTree(rootPid) {
  const children = childrenMap();
  const out = [];
  const queue = [{ pid: rootPid, depth: 0 }];
  while (queue.length > 0) {
    const item = queue.shift();
    out.push(item);
    for (const pid of children.get(item.pid) ?? []) queue.push({ pid, depth: item.depth + 1 });
  }
  return out;
}

function rollup(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const field = (name) => {
    const m = new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(text);
    return m ? Number(m[1]) : 0;
  };
  return {
    pssKb: field("Pss"),
    ussKb: field("Private_Clean") + field("Private_Dirty"),
    rssKb: field("Rss"),
    pssAnonKb: field("Pss_Anon"),
  };
}

// Zygotes are the main process's children; what they fork (renderers) keeps their command line.
function kindOf(pid, depth) {
  if (depth === 0) return "main (browser+gpu)";
  let cmd = "";
  try {
    cmd = readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ");
  } catch {
    // gone
  }
  const type = /--type=(\S+)/.exec(cmd)?.[1] ?? "other";
  if (type === "zygote" && depth >= 2) return "renderer";
  return type;
}

function treeMemory(rootPid) {
  const processes = [];
  for (const { pid, depth } of processTree(rootPid)) {
    try {
      processes.push({ pid, depth, kind: kindOf(pid, depth), ...rollup(pid) });
    } catch {
      // exited between the listing and the read
    }
  }
  const sum = (key) => processes.reduce((total, p) => total + p[key], 0);
  return {
    pssKb: sum("pssKb"),
    ussKb: sum("ussKb"),
    distinctKb: distinctPagesKb(processes),
    processes,
  };
}

// Resident pages of the whole tree, each counted once: what PSS would sum to if no process
// outside the tree shared them. Page frame numbers need root; null without them.
function distinctPagesKb(processes) {
  const frames = new Set();
  const chunkPages = 1 << 16;
  const buffer = Buffer.alloc(chunkPages * 8);
  let sawFrame = false;
  for (const { pid } of processes) {
    let maps;
    let fd;
    try {
      maps = readFileSync(`/proc/${pid}/maps`, "utf8").trim().split("\n");
      fd = openSync(`/proc/${pid}/pagemap`, "r");
    } catch {
      continue; // gone
    }
    try {
      for (const mapping of maps) {
        const [range, perms] = mapping.split(" ");
        // Reservations without access hold no pages; [vsyscall] lies beyond pagemap's reach.
        if (perms.startsWith("---") || mapping.endsWith("[vsyscall]")) continue;
        const [start, end] = range.split("-").map((x) => parseInt(x, 16) / 4096);
        for (let page = start; page < end; page += chunkPages) {
          const count = Math.min(chunkPages, end - page);
          const bytes = readSync(fd, buffer, 0, count * 8, page * 8);
          for (let i = 0; i < bytes; i += 8) {
            const high = buffer.readUInt32LE(i + 4);
            if (!(high & 0x80000000)) continue; // not present
            const frame = (high & 0x7fffff) * 2 ** 32 + buffer.readUInt32LE(i);
            if (frame !== 0) sawFrame = true;
            frames.add(frame);
          }
        }
      }
    } catch {
      // the process went away while being read
    } finally {
      closeSync(fd);
    }
  }
  return sawFrame ? frames.size * 4 : null;
}

// Web engine processes outside the tree share its library pages and so lower its PSS: counted
// so that a report taken beside another running copy says so.
function otherEngineProcesses(tree) {
  const ours = new Set(tree.map((p) => p.pid));
  let count = 0;
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name) || ours.has(Number(name))) continue;
    try {
      if (/QtWebEngineProcess|\/ostrel$|bench_bare_view$/.test(exeOf(name))) count++;
    } catch {
      // not ours to read, or gone
    }
  }
  return count;
}

// ---------------------------------------------------------------------------------------------
// Probing a page over the DevTools protocol

const READY_EXPRESSION = `(() => {
  const input = document.querySelector("input");
  return document.readyState === "complete" && !!input && !input.disabled;
})()`;

// The page's own clock: when navigation started (epoch ms), then its load event and first
// contentful paint (ms after that). Splits a launch into native start-up and page work.
const NAV_EXPRESSION = `JSON.stringify({
  timeOrigin: performance.timeOrigin,
  loadEventEnd: performance.getEntriesByType("navigation")[0]?.loadEventEnd ?? null,
  fcp: performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? null,
})`;

/** A DevTools connection to one page: send(method, params) resolves with the result. */
function connectPage(wsUrl) {
  return new Promise((resolvePromise, reject) => {
    const ws = new WebSocket(wsUrl, { perMessageDeflate: false });
    const pending = new Map();
    let nextId = 1;
    ws.on("message", (data) => {
      const msg = JSON.parse(data);
      const waiter = pending.get(msg.id);
      if (!waiter) return;
      pending.delete(msg.id);
      if (msg.error) waiter.reject(new Error(msg.error.message));
      else waiter.resolve(msg.result);
    });
    ws.on("close", () => {
      for (const waiter of pending.values()) waiter.reject(new Error("DevTools connection closed"));
      pending.clear();
    });
    ws.once("error", reject);
    ws.once("open", () =>
      resolvePromise({
        send(method, params = {}) {
          const id = nextId++;
          return new Promise((res, rej) => {
            pending.set(id, { resolve: res, reject: rej });
            ws.send(JSON.stringify({ id, method, params }));
          });
        },
        close() {
          ws.close();
        },
      }),
    );
  });
}

async function evaluate(session, expression) {
  const { result, exceptionDetails } = await session.send("Runtime.evaluate", {
    expression,
    returnByValue: true,
  });
  if (exceptionDetails) throw new Error(exceptionDetails.text);
  return result.value;
}

/** Children of this node process (any thread) running `binary`. */
function childRunning(binary) {
  let tasks = [];
  try {
    tasks = readdirSync(`/proc/${process.pid}/task`);
  } catch {
    return null;
  }
  for (const tid of tasks) {
    let text = "";
    try {
      text = readFileSync(`/proc/${process.pid}/task/${tid}/children`, "utf8");
    } catch {
      continue;
    }
    for (const pid of text.trim().split(/\s+/).filter(Boolean)) {
      try {
        if (exeOf(pid) === binary) return Number(pid);
      } catch {
        // gone, or not yet exec'd
      }
    }
  }
  return null;
}

function debugPortOf(pid) {
  const environ = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
  const entry = environ.find((e) => e.startsWith("OSTREL_REMOTE_DEBUG_PORT="));
  return entry ? Number(entry.split("=")[1]) : null;
}

/**
 * Watches a launch from outside, every POLL_MS, while the harness does its own (slower) waiting:
 * finds the child and the DevTools port the harness gave it, then polls the page at `url` until
 * `expression` holds. Times are performance.now() values.
 */
async function probeLaunch(binary, url, expression, deadline, stop) {
  const times = { endpoint: null, target: null, firstSent: null, ready: null, probes: 0 };
  let pid = null;
  let port = null;
  let session = null;
  try {
    for (;;) {
      if (stop.stopped) throw new Error("the launch failed");
      if (performance.now() > deadline) throw new Error(`${url} was not ready in time`);
      try {
        if (session === null) {
          // The harness starts again on another port when its first one was taken.
          const current = childRunning(binary);
          if (current !== pid) [pid, port] = [current, null];
        }
        if (pid !== null && port === null) port = debugPortOf(pid);
        if (port !== null && session === null) {
          const res = await fetch(`http://127.0.0.1:${port}/json/list`);
          const list = await res.json();
          times.endpoint ??= performance.now();
          const page = list.find((t) => t.type === "page" && t.url === url);
          if (page) {
            times.target = performance.now();
            session = await connectPage(page.webSocketDebuggerUrl);
          }
        }
        if (session !== null) {
          times.probes++;
          times.firstSent ??= performance.now();
          if (await evaluate(session, expression).catch(() => false)) {
            times.ready = performance.now();
            return { times, session, port, pid };
          }
        }
      } catch {
        // not listening yet, or the page is navigating
      }
      await sleep(POLL_MS);
    }
  } catch (e) {
    session?.close();
    throw e;
  }
}

/** The page at `url` of a program running with DevTools on `port`, once `expression` holds. */
async function waitForPage(port, url, expression, deadline) {
  const res = await fetch(`http://127.0.0.1:${port}/json/list`);
  const page = (await res.json()).find((t) => t.type === "page" && t.url === url);
  if (!page) throw new Error(`no page at ${url}`);
  const session = await connectPage(page.webSocketDebuggerUrl);
  while (!(await evaluate(session, expression).catch(() => false))) {
    if (performance.now() > deadline) {
      session.close();
      throw new Error(`${url} was not ready in time`);
    }
    await sleep(POLL_MS);
  }
  return session;
}

// ---------------------------------------------------------------------------------------------
// One launch

const PROGRAMS = {
  app: { name: "ostrel", binary: appBinary, env: {} },
  bare: {
    name: "bare",
    binary: bareBinary,
    env: { OSTREL_BENCH_VIEWS: "2", OSTREL_BENCH_DIST: distDir },
  },
};

// The harness launches whatever OSTREL_BIN names, read when launchApp is called: the baseline
// goes through the very same launcher (spawn, DevTools endpoint wait, connect) as the app.
function launchWith(binary, options) {
  const saved = process.env.OSTREL_BIN;
  process.env.OSTREL_BIN = binary;
  try {
    return launchApp(options);
  } finally {
    if (saved === undefined) delete process.env.OSTREL_BIN;
    else process.env.OSTREL_BIN = saved;
  }
}

async function measure(program, sharedDisplay) {
  const xvfb = sharedDisplay ? null : await startXvfb({ width: 1920, height: 1080 });
  const display = sharedDisplay ?? xvfb.display;
  let app = null;
  let profileDir = null;
  let bus = null;
  const sessions = [];
  try {
    bus = await startSessionBus(opts.bus, display);
    const env = { ...program.env, ...bus.env };
    if (program === PROGRAMS.bare && opts["bare-disk-profile"]) {
      // A fresh folder of its own, like the app's web data under its fresh XDG_DATA_HOME.
      profileDir = await mkdtemp(join(tmpdir(), "ostrel-bench-profile-"));
      env.OSTREL_BENCH_PROFILE_DIR = profileDir;
    }
    const spawnEpoch = Date.now();
    const t0 = performance.now();
    const deadline = t0 + TIMEOUT_MS;
    const stop = { stopped: false };
    const probing = probeLaunch(program.binary, OVERLAY_URL, READY_EXPRESSION, deadline, stop);
    probing.catch(() => {}); // awaited below; a failed launch must not leave it unhandled
    try {
      app = await launchWith(program.binary, { display, env, timeoutMs: TIMEOUT_MS });
    } catch (e) {
      stop.stopped = true;
      throw e;
    }
    const exe = exeOf(app.proc.pid);
    if (exe !== program.binary) throw new Error(`launched ${exe}, expected ${program.binary}`);
    // Nothing of ours stays attached while idling: DevTools clients cost memory in the pages.
    app.browser.disconnect();

    const overlay = await probing.catch((e) => {
      throw app.error(e.message);
    });
    sessions.push(overlay.session);
    const { times } = overlay;
    if (overlay.pid !== app.proc.pid) throw new Error("the probe watched another process");

    const loaded = `document.readyState === "complete"`;
    sessions.push(await waitForPage(overlay.port, DASHBOARD_URL, loaded, deadline));
    // The first paint may come just after the probe saw the bar: give it a moment.
    let nav = JSON.parse(await evaluate(overlay.session, NAV_EXPRESSION));
    for (let i = 0; i < 50 && nav.fcp === null; i++) {
      await sleep(POLL_MS);
      nav = JSON.parse(await evaluate(overlay.session, NAV_EXPRESSION));
    }
    const navStartMs = nav.timeOrigin - spawnEpoch;
    const fcpMs = nav.fcp === null ? null : navStartMs + nav.fcp;
    for (const s of sessions.splice(0)) s.close();
    await sleep(IDLE_MS);
    if (!app.running) throw app.error("the program exited while idle");
    const memory = treeMemory(app.proc.pid);
    return {
      program: program.name,
      interactiveMs: times.ready - t0,
      // Ready at a first probe sent after the bar was painted: the probe came late, the time
      // is only an upper bound.
      upperBound: times.probes === 1 && fcpMs !== null && fcpMs < times.firstSent - t0,
      devtoolsMs: times.endpoint - t0,
      pageTargetMs: times.target - t0,
      navStartMs,
      loadEventMs: nav.loadEventEnd === null ? null : navStartMs + nav.loadEventEnd,
      fcpMs,
      pssKb: memory.pssKb,
      ussKb: memory.ussKb,
      distinctKb: memory.distinctKb,
      otherEngineProcesses: otherEngineProcesses(memory.processes),
      processes: memory.processes,
    };
  } finally {
    for (const s of sessions) s.close();
    if (app) await app.stop();
    if (xvfb) await xvfb.stop();
    if (bus) await bus.stop();
    if (profileDir) await rm(profileDir, { recursive: true, force: true });
  }
}

// ---------------------------------------------------------------------------------------------
// Report

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  const median = sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  return { min: sorted[0], median, max: sorted[sorted.length - 1] };
}

const pad = (s, n) => String(s).padEnd(n);
const lpad = (s, n) => String(s).padStart(n);
const ms = (v) => v.toFixed(0);
const mib = (kb) => (kb / 1024).toFixed(1);
const times = (r) => `${r.toFixed(2)}x`;

function line(label, program, cells) {
  return pad(label, 40) + pad(program, 8) + cells.map((c) => lpad(c, 9)).join("");
}

function row(label, program, values, fmt) {
  const known = values.filter((v) => v !== null && v !== undefined);
  if (known.length === 0) return line(label, program, ["-", "-", "-"]);
  const s = stats(known);
  return line(label, program, [fmt(s.min), fmt(s.median), fmt(s.max)]);
}

function describe(tag, sample) {
  const orDash = (v, fmt) => (v === null ? "-" : fmt(v));
  const lines = [
    `${pad(tag, 8)} ${pad(sample.program, 7)} interactive ${ms(sample.interactiveMs)} ms` +
      (sample.upperBound ? " (upper bound)" : "") +
      `, navigation ${ms(sample.navStartMs)} ms, FCP ${orDash(sample.fcpMs, ms)} ms,` +
      ` target ${ms(sample.pageTargetMs)} ms; PSS ${mib(sample.pssKb)} MiB,` +
      ` USS ${mib(sample.ussKb)}, distinct ${orDash(sample.distinctKb, mib)}` +
      ` in ${sample.processes.length} processes;` +
      ` ${sample.otherEngineProcesses} other web engine processes on the machine`,
  ];
  if (opts.verbose) {
    for (const p of sample.processes) {
      lines.push(
        `${" ".repeat(10)}${lpad(p.pid, 7)} ${pad(p.kind, 20)} PSS ${lpad(mib(p.pssKb), 6)} MiB` +
          ` (anon ${mib(p.pssAnonKb)}), USS ${lpad(mib(p.ussKb), 6)}, RSS ${mib(p.rssKb)}`,
      );
    }
  }
  return lines.join("\n");
}

function verdict(ok, text) {
  return `${ok ? "PASS" : "OVER"} ${text}`;
}

async function main() {
  for (const [what, path] of [
    ["application", appBinary],
    ["baseline (ninja -C build bench_bare_view)", bareBinary],
    ["bundle index.html", join(distDir, "index.html")],
  ]) {
    if (!existsSync(path)) {
      console.error(`missing ${what}: ${path}`);
      process.exit(1);
    }
  }

  const startLoad = loadavg()[0];
  const shared = opts["shared-xvfb"] ? await startXvfb({ width: 1920, height: 1080 }) : null;
  const samples = { ostrel: [], bare: [] };
  const pairs = [];
  let failures = 0;
  try {
    for (let i = 0; i < WARMUP + RUNS; i++) {
      const counted = i >= WARMUP;
      // Alternate which goes first so drift in the machine's speed hits both alike.
      const order = i % 2 === 0 ? [PROGRAMS.app, PROGRAMS.bare] : [PROGRAMS.bare, PROGRAMS.app];
      const pair = {};
      for (const program of order) {
        try {
          const sample = await measure(program, shared?.display ?? null);
          pair[program.name] = sample;
          if (counted) samples[program.name].push(sample);
          if (opts.verbose || !counted) {
            console.error(describe(counted ? `run ${i - WARMUP + 1}` : "warm-up", sample));
          }
        } catch (e) {
          failures++;
          console.error(`${program.name}: could not measure: ${e.message ?? e}`);
        }
      }
      if (counted && pair.ostrel && pair.bare) pairs.push(pair);
    }
  } finally {
    if (shared) await shared.stop();
  }
  const endLoad = loadavg()[0];

  const { ostrel, bare } = samples;
  if (ostrel.length === 0 || bare.length === 0) {
    console.error("no complete measurement of one of the programs");
    process.exit(1);
  }

  const date = new Date().toISOString().slice(0, 16).replace("T", " ");
  console.log(
    `Launch and idle memory: ${ostrel.length} runs of ostrel, ${bare.length} of bare views;` +
      ` ${date} UTC, ${cpus().length} cores, load ${startLoad.toFixed(2)} -> ${endLoad.toFixed(2)},` +
      ` D-Bus session: ${opts.bus}`,
  );
  console.log(line("metric (from spawn)", "program", ["min", "median", "max"]));
  const metrics = [
    ["launch -> interactive overlay (ms)", "interactiveMs", ms],
    ["  overlay navigation start (ms)", "navStartMs", ms],
    ["  overlay first contentful paint (ms)", "fcpMs", ms],
    ["  overlay load event end (ms)", "loadEventMs", ms],
    ["  overlay DevTools target listed (ms)", "pageTargetMs", ms],
    ["idle PSS, all processes (MiB)", "pssKb", mib],
    ["  idle USS (private pages) (MiB)", "ussKb", mib],
    ["  idle distinct resident pages (MiB)", "distinctKb", mib],
  ];
  for (const [label, key, fmt] of metrics) {
    console.log(row(label, "ostrel", ostrel.map((s) => s[key]), fmt));
    console.log(row("", "bare", bare.map((s) => s[key]), fmt));
  }
  const bounds = [...ostrel, ...bare].filter((s) => s.upperBound).length;
  if (bounds > 0) {
    console.log(
      `note: ${bounds} launch(es) were already painted when the first probe went out:` +
        " their launch time is an upper bound",
    );
  }
  const others = Math.max(...[...ostrel, ...bare].map((s) => s.otherEngineProcesses));
  if (others > 0) {
    console.log(
      `note: up to ${others} other web engine processes ran on the machine meanwhile; they share` +
        " library pages and lower PSS (USS and distinct pages do not depend on them)",
    );
  }

  const median = (list, key) => stats(list.map((s) => s[key])).median;
  const appLaunch = median(ostrel, "interactiveMs");
  const launchRatio = appLaunch / median(bare, "interactiveMs");
  const memoryRatio = median(ostrel, "pssKb") / median(bare, "pssKb");
  const pairwise = (key) =>
    pairs.length === 0 ? "-" : times(stats(pairs.map((p) => p.ostrel[key] / p.bare[key])).median);
  const ratio = (key) => {
    const a = ostrel.map((x) => x[key]).filter((v) => v !== null);
    const b = bare.map((x) => x[key]).filter((v) => v !== null);
    return a.length && b.length ? times(stats(a).median / stats(b).median) : "-";
  };
  console.log(
    `ratio app/bare, medians: launch ${times(launchRatio)}, idle PSS ${times(memoryRatio)}` +
      ` (run by run: ${pairwise("interactiveMs")}, ${pairwise("pssKb")});` +
      ` USS ${ratio("ussKb")}, distinct pages ${ratio("distinctKb")}`,
  );
  console.log(
    verdict(
      appLaunch < BUDGET_LAUNCH_MS,
      `launch to interactive overlay < ${BUDGET_LAUNCH_MS} ms: median ${ms(appLaunch)} ms`,
    ),
  );
  console.log(
    verdict(
      launchRatio <= BUDGET_LAUNCH_RATIO,
      `launch within ${BUDGET_LAUNCH_RATIO}x of bare views: ${times(launchRatio)}`,
    ),
  );
  console.log(
    verdict(
      memoryRatio <= BUDGET_MEMORY_RATIO,
      `idle PSS within ${BUDGET_MEMORY_RATIO}x of bare views: ${times(memoryRatio)}`,
    ),
  );
  if (failures > 0) console.log(`${failures} launch(es) could not be measured`);

  if (opts.json) {
    const report = { date, cores: cpus().length, load: [startLoad, endLoad], bus: opts.bus, samples };
    await writeFile(opts.json, JSON.stringify(report, null, 2));
  }
  process.exit(failures > 0 ? 1 : 0);
}

main().catch((e) => {
  console.error(e?.stack ?? e);
  process.exit(1);
});
