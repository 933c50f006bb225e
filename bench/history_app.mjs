#!/usr/bin/env node
// History listing through the real application: 10,000 conversations of 10 messages in a fresh
// ostrel.db, listed in a window's page by the store's own getAllConversations over the page's
// own bus. Run from the repository root, with the application built and the e2e packages
// installed:
//
//   node bench/history_app.mjs [--runs 7] [--conversations 10000] [--messages 10] [--json FILE]
//
// The store (ui/src/store/history.ts and what it imports) is bundled here with esbuild, with
// "@/bus" replaced by a shim that forwards to window.__OSTREL_BUS__.invoke (the page's bus, so
// the same channel and the same decoding) and times each call. Per run it reports:
//   store      getAllConversations from call to records;
//   bus        the round trips of its statements (core, encoding, channel, page JSON.parse);
//   js         the rest: assembling the records in the page;
//   sqlite     the same statements run in the core with a one-row answer (their rows counted and
//              their text columns measured by SQLite), less an empty round trip;
//   parse      JSON.parse in the page of each answer's text, and of the channel's message
//              around it (its script parses that first); or, for an answer the page loaded from
//              the app scheme instead (a large one), the time of that load;
// the cost of tiny calls (get_app_version: 1000 one after the other, and 1000 at once), and the
// median of saving a 200-message conversation with updateConversation.
// Exits 0 whatever the figures, 1 when something could not be measured.
import { mkdir, mkdtemp, readFile, readdir, rm, writeFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { cpus, loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { parseArgs } from "node:util";
import { launchApp, pollUntil, repoRoot, sleep, startXvfb } from "../e2e/lib/harness.mjs";

const BUDGET_MS = 300;
const uiRequire = createRequire(join(repoRoot, "ui", "package.json"));
const Sqlite = uiRequire("better-sqlite3");
const esbuild = uiRequire("esbuild");

const { values: opts } = parseArgs({
  options: {
    runs: { type: "string", default: "7" },
    warmup: { type: "string", default: "2" },
    saves: { type: "string", default: "20" },
    conversations: { type: "string", default: "10000" },
    messages: { type: "string", default: "10" },
    page: { type: "string", default: "dashboard" },
    compare: { type: "string" },
    json: { type: "string" },
    help: { type: "boolean", short: "h", default: false },
  },
});
if (opts.help) {
  console.log(`usage: node bench/history_app.mjs [options]
  --runs K            counted listings (default 7)
  --warmup N          uncounted listings first (default 2)
  --saves K           200-message saves timed (default 20)
  --conversations N   conversations in the database (default 10000)
  --messages M        messages per conversation (default 10)
  --page LABEL        window whose page lists: dashboard (default) or main
  --compare DIR       also list with the store of another copy of ui/src (another revision),
                      alternating with this one in the same page over the same core
  --json FILE         also write every sample as JSON`);
  process.exit(0);
}
function count(name, min) {
  const n = Number(opts[name]);
  if (!Number.isInteger(n) || n < min) {
    console.error(`--${name} must be an integer >= ${min}`);
    process.exit(2);
  }
  return n;
}
const RUNS = count("runs", 1);
const WARMUP = count("warmup", 0);
const SAVES = count("saves", 0);
const CONVERSATIONS = count("conversations", 1);
const MESSAGES = count("messages", 0);
const UI_SRC = join(repoRoot, "ui", "src");
const OTHER_SRC = opts.compare ? resolve(opts.compare) : null;

// ---------------------------------------------------------------------------------------------
// The database, filled before the app starts; the same rows as bench/history.bench.ts.

function conversation(id, messages, start) {
  return {
    id,
    title: `Conversation ${id}`,
    createdAt: start,
    updatedAt: start + messages,
    messages: Array.from({ length: messages }, (_, i) => ({
      id: `msg_${start + i}_${i % 2 === 0 ? "user" : "assistant"}`,
      role: i % 2 === 0 ? "user" : "assistant",
      content: `Message ${i} of ${id}: ${"lorem ipsum ".repeat(8)}`,
      timestamp: start + i,
    })),
  };
}

async function fillDatabase(file) {
  const db = new Sqlite(file);
  try {
    db.pragma("journal_mode = WAL");
    db.pragma("foreign_keys = ON");
    // The core's own migrations and bookkeeping, so that loading the file applies nothing.
    db.exec(
      "CREATE TABLE IF NOT EXISTS _ostrel_migrations (version INTEGER PRIMARY KEY, description TEXT NOT NULL, applied_at INTEGER NOT NULL)",
    );
    const dir = join(repoRoot, "migrations");
    const files = (await readdir(dir)).filter((f) => /^\d{4}_.+\.sql$/.test(f)).sort();
    for (const f of files) {
      const [, version, description] = /^(\d{4})_(.+)\.sql$/.exec(f);
      db.exec(await readFile(join(dir, f), "utf8"));
      db.prepare("INSERT INTO _ostrel_migrations VALUES (?, ?, ?)").run(
        Number(version),
        description,
        Date.now(),
      );
    }
    const addConversation = db.prepare(
      "INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)",
    );
    const addMessage = db.prepare(
      "INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES (?, ?, ?, ?, ?)",
    );
    db.transaction(() => {
      for (let c = 0; c < CONVERSATIONS; c += 1) {
        const conv = conversation(`conv_${c}`, MESSAGES, 1_700_000_000_000 + c * 100);
        addConversation.run(conv.id, conv.title, conv.createdAt, conv.updatedAt);
        for (const m of conv.messages) {
          addMessage.run(`${conv.id}_${m.id}`, conv.id, m.role, m.content, m.timestamp);
        }
      }
      addConversation.run("conv_big", "Big", 1, 1);
    })();
    db.pragma("wal_checkpoint(TRUNCATE)");
  } finally {
    db.close();
  }
}

// ---------------------------------------------------------------------------------------------
// The store, bundled for the page over its own bus.

const BUS_SHIM = `
window.__historyBenchCalls ??= [];
export function invoke(name, args) {
  const started = performance.now();
  return window.__OSTREL_BUS__.invoke(name, args).then((value) => {
    window.__historyBenchCalls.push({ name, args, ms: performance.now() - started });
    return value;
  });
}
`;

// The store of `uiSrc`, as the page global `globalName`.
async function storeBundle(uiSrc, globalName) {
  const result = await esbuild.build({
    stdin: {
      contents: 'export { getAllConversations, updateConversation } from "@/store/history";',
      resolveDir: uiSrc,
      loader: "ts",
    },
    bundle: true,
    write: false,
    format: "iife",
    globalName,
    target: "chrome102",
    logLevel: "error",
    plugins: [
      {
        name: "bus-shim",
        setup(build) {
          build.onResolve({ filter: /^@\/bus$/ }, () => ({ path: "bus", namespace: "shim" }));
          build.onResolve({ filter: /^@\// }, (args) =>
            build.resolve("./" + args.path.slice(2), { kind: args.kind, resolveDir: uiSrc }),
          );
          build.onLoad({ filter: /.*/, namespace: "shim" }, () => ({
            contents: BUS_SHIM,
            loader: "js",
          }));
        },
      },
    ],
  });
  return result.outputFiles[0].text;
}

// ---------------------------------------------------------------------------------------------
// In the page

// Notes the page's loads of large answers (the core's kAnswerPathPrefix), with their times.
async function watchAnswerLoads(page) {
  await page.evaluate(() => {
    window.__historyBenchLoads = [];
    const open = XMLHttpRequest.prototype.open;
    XMLHttpRequest.prototype.open = function (method, url, ...rest) {
      if (String(url).startsWith("/__bus/answers/")) {
        const started = performance.now();
        // Before the bus's own onload, which settles the call.
        const done = () => window.__historyBenchLoads.push(performance.now() - started);
        this.addEventListener("load", done);
        this.addEventListener("error", done);
      }
      return open.call(this, method, url, ...rest);
    };
  });
}

async function listOnce(page, store = "__historyBench") {
  return page.evaluate(async (name) => {
    window.__historyBenchCalls.length = 0;
    const started = performance.now();
    const list = await window[name].getAllConversations();
    const storeMs = performance.now() - started;
    const calls = window.__historyBenchCalls.splice(0);
    return {
      storeMs,
      conversations: list.length,
      messages: list.reduce((n, c) => n + c.messages.length, 0),
      calls: calls.map((c) => ({ name: c.name, args: c.args, ms: c.ms })),
    };
  }, store);
}

// A digest of the whole listing, to compare implementations: same records, same order.
async function digest(page, store = "__historyBench") {
  return page.evaluate(async (name) => {
    const list = await window[name].getAllConversations();
    const text = JSON.stringify(list);
    let h = 0x811c9dc5;
    for (let i = 0; i < text.length; i += 1) {
      h ^= text.charCodeAt(i);
      h = Math.imul(h, 0x01000193) >>> 0;
    }
    return { chars: text.length, fnv1a: h.toString(16).padStart(8, "0") };
  }, store);
}

// What SQLite alone costs for a statement: the same statement as a subquery whose every row is
// counted and whose columns SQLite measures, answered as one row.
async function sqliteOnly(page, call, columns) {
  const measured = columns.map((c) => `sum(length("${c.replaceAll('"', '""')}"))`).join(", ");
  const query = `SELECT count(*)${measured ? ", " + measured : ""} FROM (${call.args.query})`;
  return page.evaluate(
    async (args) => {
      const started = performance.now();
      await window.__OSTREL_BUS__.invoke("sql.select", args);
      return performance.now() - started;
    },
    { ...call.args, query },
  );
}

async function emptyRoundTrip(page) {
  return page.evaluate(async () => {
    const started = performance.now();
    await window.__OSTREL_BUS__.invoke("sql.select", {
      db: "sqlite:ostrel.db",
      query: "SELECT 1 AS one",
      values: [],
    });
    return performance.now() - started;
  });
}

// Tiny calls: the bus's own cost per call, one after the other and all at once.
async function smallCalls(page, n = 1000) {
  return page.evaluate(async (count) => {
    const bus = window.__OSTREL_BUS__;
    for (let i = 0; i < 50; i += 1) await bus.invoke("get_app_version");
    let started = performance.now();
    for (let i = 0; i < count; i += 1) await bus.invoke("get_app_version");
    const sequentialMs = (performance.now() - started) / count;
    started = performance.now();
    await Promise.all(Array.from({ length: count }, () => bus.invoke("get_app_version")));
    return { sequentialMs, burstMs: performance.now() - started, count };
  }, n);
}

// Column names and answer size of a statement, and how long the page takes to parse that much.
async function answerShape(page, call) {
  return page.evaluate(async (c) => {
    window.__historyBenchLoads.length = 0;
    const value = await window.__OSTREL_BUS__.invoke(c.name, c.args);
    const loadMs = window.__historyBenchLoads.length > 0 ? window.__historyBenchLoads[0] : null;
    const text = JSON.stringify(value);
    let started = performance.now();
    JSON.parse(text);
    const parseMs = performance.now() - started;
    // The channel's own message around the answer, which its script parses first; an answer
    // loaded from the app scheme is not in it.
    let envelopeMs = 0;
    if (loadMs === null) {
      const envelope = JSON.stringify({ type: 1, object: "bridge", signal: 5, args: ["1", true, text] });
      started = performance.now();
      JSON.parse(envelope);
      envelopeMs = performance.now() - started;
    }
    let columns = [];
    if (Array.isArray(value) && value.length > 0 && typeof value[0] === "object") {
      columns = Object.keys(value[0]);
    } else if (value && Array.isArray(value.columns)) {
      columns = value.columns;
    }
    return { columns, chars: text.length, parseMs, envelopeMs, loadMs };
  }, call);
}

async function saveOnce(page, round) {
  const big = conversation("conv_big", 200, 2_000_000_000_000 + round * 1000);
  return page.evaluate(async (c) => {
    const started = performance.now();
    await window.__historyBench.updateConversation(c);
    return performance.now() - started;
  }, big);
}

// ---------------------------------------------------------------------------------------------

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const ms = (x) => `${x.toFixed(1)} ms`;
const load = () =>
  loadavg()
    .map((x) => x.toFixed(2))
    .join(" ");

async function main() {
  const loadBefore = load();
  console.log(
    `history through the app: ${CONVERSATIONS} x ${MESSAGES} messages, page "${opts.page}", ` +

      `${cpus().length} cores, load ${loadBefore}`,
  );
  const configHome = await mkdtemp(join(tmpdir(), "ostrel-bench-config-"));
  const dataHome = await mkdtemp(join(tmpdir(), "ostrel-bench-data-"));
  let xvfb;
  let app;
  try {
    const folder = join(configHome, "app.ostrel.desktop");
    await mkdir(folder, { recursive: true });
    let t = performance.now();
    await fillDatabase(join(folder, "ostrel.db"));
    console.log(`filled ostrel.db in ${ms(performance.now() - t)}`);
    const bundle = await storeBundle(UI_SRC, "__historyBench");
    const other = OTHER_SRC ? await storeBundle(OTHER_SRC, "__historyBenchOther") : null;

    xvfb = await startXvfb();
    app = await launchApp({ display: xvfb.display, configHome, dataHome });
    const page = await app.page(opts.page);
    // The dashboard lists the history itself when it opens; let that and its rendering settle.
    await pollUntil(async () => (await emptyRoundTrip(page)) < 20, {
      timeoutMs: 60_000,
      intervalMs: 500,
      message: "the page stayed busy",
    });
    await sleep(1000);
    await watchAnswerLoads(page);
    await page.evaluate(bundle);
    if (other) await page.evaluate(other);

    const expected = CONVERSATIONS + 1;
    for (let i = 0; i < WARMUP; i += 1) {
      await listOnce(page);
      if (other) await listOnce(page, "__historyBenchOther");
    }
    const runs = [];
    const otherMs = [];
    for (let i = 0; i < RUNS; i += 1) {
      // Each run lists with both stores, in alternating order.
      if (other && i % 2 === 1) otherMs.push((await listOnce(page, "__historyBenchOther")).storeMs);
      const run = await listOnce(page);
      if (other && i % 2 === 0) otherMs.push((await listOnce(page, "__historyBenchOther")).storeMs);
      if (run.conversations !== expected || run.messages !== CONVERSATIONS * MESSAGES) {
        throw new Error(
          `listed ${run.conversations} conversations and ${run.messages} messages, expected ` +
            `${expected} and ${CONVERSATIONS * MESSAGES}`,
        );
      }
      run.busMs = run.calls.reduce((n, c) => n + c.ms, 0);
      run.jsMs = run.storeMs - run.busMs;
      runs.push(run);
      await sleep(200);
    }

    // Per statement of the listing: its answer, SQLite alone, and the page's parse of as much.
    const statements = [];
    const empty = [];
    for (let i = 0; i < 5; i += 1) empty.push(await emptyRoundTrip(page));
    const emptyMs = median(empty);
    const small = await smallCalls(page);
    for (const [k, call] of runs[0].calls.entries()) {
      const shape = await answerShape(page, call);
      const sqlite = [];
      for (let i = 0; i < 5; i += 1) sqlite.push(await sqliteOnly(page, call, shape.columns));
      statements.push({
        query: call.args.query,
        roundTripMs: median(runs.map((r) => r.calls[k]?.ms ?? NaN)),
        sqliteMs: Math.max(0, median(sqlite) - emptyMs),
        parseMs: shape.parseMs,
        envelopeMs: shape.envelopeMs,
        loadMs: shape.loadMs,
        chars: shape.chars,
      });
    }
    const listing = await digest(page);
    const otherListing = other ? await digest(page, "__historyBenchOther") : null;

    const saves = [];
    for (let i = 0; i < SAVES; i += 1) saves.push(await saveOnce(page, i + 1));
    const loadAfter = load();

    const storeMs = median(runs.map((r) => r.storeMs));
    const busMs = median(runs.map((r) => r.busMs));
    const jsMs = median(runs.map((r) => r.jsMs));
    const sqliteMs = statements.reduce((n, s) => n + s.sqliteMs, 0);
    const parseMs = statements.reduce((n, s) => n + s.parseMs, 0);
    const envelopeMs = statements.reduce((n, s) => n + s.envelopeMs, 0);
    const loadMs = statements.reduce((n, s) => n + (s.loadMs ?? 0), 0);
    console.log("");
    console.log(`getAllConversations, median of ${RUNS} (min-max):`);
    console.log(
      `  store                 ${ms(storeMs)} (${ms(Math.min(...runs.map((r) => r.storeMs)))}` +
        `-${ms(Math.max(...runs.map((r) => r.storeMs)))})`,
    );
    console.log(`  bus round trips       ${ms(busMs)}  (${runs[0].calls.length} calls)`);
    console.log(`    SQLite in the core  ${ms(sqliteMs)}`);
    console.log(`    page JSON.parse     ${ms(parseMs)}  (the answer)`);
    console.log(
      `    channel message     ${ms(envelopeMs)}  (its parse in the page; ` +
        `answers loaded from the app scheme instead: ` +
        `${statements.filter((s) => s.loadMs !== null).length})`,
    );
    console.log(`    app scheme load     ${ms(loadMs)}  (the page's loads of large answers)`);
    console.log(
      `    encoding + transfer ${ms(Math.max(0, busMs - sqliteMs - parseMs - envelopeMs - loadMs))}  ` +
        "(the rest: the core's rows to JSON text, the channel's message, the copy to the page)",
    );
    console.log(`  js assembly           ${ms(jsMs)}`);
    console.log(`  empty round trip      ${ms(emptyMs)}`);
    console.log(
      `  tiny calls            ${small.sequentialMs.toFixed(3)} ms each one after the other, ` +
        `${ms(small.burstMs)} for ${small.count} at once`,
    );
    for (const s of statements) {
      console.log(
        `  - ${s.query.length > 90 ? s.query.slice(0, 87) + "..." : s.query}\n` +
          `      round trip ${ms(s.roundTripMs)}, SQLite ${ms(s.sqliteMs)}, ` +
          `parse ${ms(s.parseMs)}` +
          (s.loadMs !== null ? `, loaded from the app scheme in ${ms(s.loadMs)}` : ` + ${ms(s.envelopeMs)}`) +
          `, ${(s.chars / 1e6).toFixed(2)} M chars`,
      );
    }
    console.log(`  listing digest        ${listing.fnv1a} over ${listing.chars} chars`);
    if (otherListing) {
      const same = otherListing.fnv1a === listing.fnv1a && otherListing.chars === listing.chars;
      console.log(
        `compared: the store of ${OTHER_SRC}, median of ${otherMs.length}: ${ms(median(otherMs))} ` +
          `(${ms(Math.min(...otherMs))}-${ms(Math.max(...otherMs))}); ` +
          (same ? "the same listing" : `A DIFFERENT LISTING (digest ${otherListing.fnv1a})`),
      );
    }
    if (saves.length > 0) {
      console.log(
        `updateConversation with 200 messages, median of ${saves.length}: ${ms(median(saves))} ` +
          `(${ms(Math.min(...saves))}-${ms(Math.max(...saves))})`,
      );
    }
    console.log(
      `budget: listing under ${BUDGET_MS} ms: ${storeMs < BUDGET_MS ? "PASS" : "OVER"} ` +
        `(${ms(storeMs)}); load ${loadBefore} -> ${loadAfter}`,
    );
    if (opts.json) {
      await writeFile(
        opts.json,
        JSON.stringify(
          {
            loadBefore,
            loadAfter,
            runs,
            statements,
            emptyMs,
            small,
            saves,
            listing,
            otherMs,
            otherListing,
          },
          null,
          2,
        ),
      );
    }
  } finally {
    await app?.stop();
    await xvfb?.stop();
    await rm(configHome, { recursive: true, force: true });
    await rm(dataHome, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e?.stack ?? String(e));
  process.exit(1);
});
