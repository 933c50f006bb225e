#!/usr/bin/env node
// The dashboard's history list page through the real application: opening "/chats" to the first
// painted list with 10,000 conversations of 10 messages against the same page with 10, and the
// frame times of scrolling that list against scrolling an empty page. Run from the repository
// root, with the application built and the e2e packages installed:
//
//   node bench/history_page.mjs [--runs 9] [--large 10000] [--small 10] [--messages 10] [--json FILE]
//                               [--profile]  (one more open under the CPU profiler: self times)
//
// Each size gets its own fresh profile and app. Per open, in the dashboard's page: the "Chats"
// link is clicked from the Setup page and the clock runs from the click to the first animation
// frame after a conversation card is in the document, plus one more frame (the one that paints
// it). Searching: "mango" set in the search field as one input event, then cleared, each timed
// to the frame after the next (the one painting the new list). Scrolling: the page's scrolling column is moved 40 px per animation frame for --scroll-ms,
// and the gaps between frames are collected; the empty page is the same column on a page with no
// content (Settings) holding a blank box as tall as the list. The listing statement's round trip
// is also timed alone, from the page, to show where an open's time goes. Exits 0 whatever the figures, 1 when something could not be measured.
import { mkdir, mkdtemp, readFile, readdir, rm, writeFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { parseArgs } from "node:util";
import { launchApp, pollUntil, repoRoot, startXvfb } from "../e2e/lib/harness.mjs";

const BUDGET_MS = 300;
// The history controller's listing statement (ui/src/store/history.ts).
const LIST_STATEMENT =
  "SELECT c.id, c.title, c.created_at, c.updated_at, " +
  "(SELECT COUNT(*) FROM messages m WHERE m.conversation_id = c.id) AS message_count " +
  "FROM conversations c ORDER BY c.updated_at DESC";
const AIM_MS = 100;
const Sqlite = createRequire(join(repoRoot, "ui", "package.json"))("better-sqlite3");

const { values: opts } = parseArgs({
  options: {
    runs: { type: "string", default: "9" },
    large: { type: "string", default: "10000" },
    small: { type: "string", default: "10" },
    messages: { type: "string", default: "10" },
    "scroll-ms": { type: "string", default: "3000" },
    json: { type: "string" },
    profile: { type: "boolean", default: false },
  },
});
const RUNS = Number(opts.runs);
const MESSAGES = Number(opts.messages);
const SCROLL_MS = Number(opts["scroll-ms"]);

async function fillDatabase(file, conversations) {
  const db = new Sqlite(file);
  try {
    db.pragma("journal_mode = WAL");
    db.pragma("foreign_keys = ON");
    // The core's own migrations and bookkeeping, so that opening the file applies nothing.
    db.exec(
      "CREATE TABLE IF NOT EXISTS _ostrel_migrations (version INTEGER PRIMARY KEY, description TEXT NOT NULL, applied_at INTEGER NOT NULL)",
    );
    const dir = join(repoRoot, "migrations");
    for (const f of (await readdir(dir)).filter((f) => /^\d{4}_.+\.sql$/.test(f)).sort()) {
      const [, version, description] = /^(\d{4})_(.+)\.sql$/.exec(f);
      db.exec(await readFile(join(dir, f), "utf8"));
      db.prepare("INSERT INTO _ostrel_migrations VALUES (?, ?, ?)").run(Number(version), description, Date.now());
    }
    const addConversation = db.prepare("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)");
    const addMessage = db.prepare(
      "INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES (?, ?, ?, ?, ?)",
    );
    // Spread over about a month, so the list has day headings as a real history does.
    const now = Date.now();
    db.transaction(() => {
      for (let c = 0; c < conversations; c += 1) {
        const id = `conv_${c}`;
        const start = now - c * 4 * 60_000;
        addConversation.run(id, `Conversation ${c} about ${c % 7 === 0 ? "mango" : "kiwi"}`, start, start + MESSAGES);
        for (let i = 0; i < MESSAGES; i += 1) {
          addMessage.run(`${id}_m${i}`, id, i % 2 ? "assistant" : "user", `Message ${i}: ${"lorem ipsum ".repeat(8)}`, start + i);
        }
      }
    })();
    db.pragma("wal_checkpoint(TRUNCATE)");
  } finally {
    db.close();
  }
}

// In the page: click a link of the sidebar and time it until `selector` is painted.
async function openPage(page, label, selector) {
  return page.evaluate(
    (label, selector) =>
      new Promise((resolve, reject) => {
        const link = [...document.querySelectorAll("nav a")].find((a) => a.textContent.trim() === label);
        if (!link) return reject(new Error(`no link ${label}`));
        const started = performance.now();
        const deadline = started + 20_000;
        link.click();
        const check = () => {
          if (document.querySelector(selector)) {
            requestAnimationFrame(() => resolve(performance.now() - started));
          } else if (performance.now() > deadline) reject(new Error(`${selector} never appeared`));
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      }),
    label,
    selector,
  );
}

// In the page: scroll the page's column 40 px a frame (back up at the end) and keep frame gaps.
function scrollFrames(page, durationMs, spacerPx = 0) {
  return page.evaluate(
    (durationMs, spacerPx) =>
      new Promise((resolve) => {
        const column = document.querySelector('[data-testid="page-content"]');
        if (spacerPx > 0) {
          // A blank page as tall as the list, so that both scroll the same distance.
          const spacer = document.createElement("div");
          spacer.style.height = `${spacerPx}px`;
          column.appendChild(spacer);
        }
        column.scrollTop = 0;
        const gaps = [];
        let last = performance.now();
        const end = last + durationMs;
        let down = true;
        const step = (t) => {
          gaps.push(t - last);
          last = t;
          if (column.scrollTop + column.clientHeight >= column.scrollHeight - 1) down = false;
          if (column.scrollTop <= 0) down = true;
          column.scrollTop += down ? 40 : -40;
          if (t < end) requestAnimationFrame(step);
          else resolve({ gaps: gaps.slice(2), height: column.scrollHeight, cards: document.querySelectorAll('[data-testid="conversation-card"]').length });
        };
        requestAnimationFrame((t) => {
          last = t;
          requestAnimationFrame(step);
        });
      }),
    durationMs,
    spacerPx,
  );
}

// In the page: type `text` into the search field as one input event; time to the painted frame.
function searchOnce(page, text) {
  return page.evaluate(
    (text) =>
      new Promise((resolve) => {
        const field = document.querySelector('input[placeholder="Search conversations..."]');
        const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
        const started = performance.now();
        setValue.call(field, text);
        field.dispatchEvent(new Event("input", { bubbles: true }));
        requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - started)));
      }),
    text,
  );
}

// One more open under the page's CPU profiler: the functions with the most time of their own.
async function profileOpen(page) {
  const cdp = await page.target().createCDPSession();
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  await openPage(page, "Setup", "h1");
  await cdp.send("Profiler.start");
  await openPage(page, "Chats", '[data-testid="conversation-card"]');
  const { profile } = await cdp.send("Profiler.stop");
  await cdp.detach();
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const deltas = profile.timeDeltas;
  profile.samples.forEach((id, i) => {
    const { functionName, url, lineNumber } = byId.get(id).callFrame;
    const key = `${functionName || "(anonymous)"} ${url.split("/").pop()}:${lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (deltas[i] ?? 0) / 1000);
  });
  return [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 12);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))];
const ms = (x) => `${x.toFixed(1)} ms`;

async function measure(conversations) {
  const dir = await mkdtemp(join(tmpdir(), "ostrel-bench-history-page-"));
  const configHome = join(dir, "config");
  const dataHome = join(dir, "data");
  let xvfb;
  let app;
  try {
    const folder = join(configHome, "app.ostrel.desktop");
    await mkdir(folder, { recursive: true });
    await fillDatabase(join(folder, "ostrel.db"), conversations);
    xvfb = await startXvfb({ width: 1600, height: 1000 });
    app = await launchApp({ display: xvfb.display, configHome, dataHome });
    const page = await app.page("dashboard");
    await pollUntil(() => page.evaluate(() => document.querySelectorAll("nav a").length > 0), { timeoutMs: 30_000 });
    const opens = [];
    for (let run = 0; run < RUNS + 1; run += 1) {
      await openPage(page, "Setup", "h1");
      const t = await openPage(page, "Chats", '[data-testid="conversation-card"]');
      if (run > 0) opens.push(t); // the first open warms the page's code up
    }
    const profile = opts.profile ? await profileOpen(page) : null;
    const searches = [];
    for (let run = 0; run < RUNS; run += 1) {
      searches.push(await searchOnce(page, "mango"), await searchOnce(page, ""));
    }
    const list = await scrollFrames(page, SCROLL_MS);
    await openPage(page, "App Settings", "h1");
    const empty = await scrollFrames(page, SCROLL_MS, list.height);
    // Where an open's time goes: the listing statement's round trip alone, from the page.
    const statement = await page.evaluate(async (query) => {
      const times = [];
      for (let i = 0; i < 5; i += 1) {
        const started = performance.now();
        await window.__OSTREL_BUS__.invoke("sql.select", { db: "sqlite:ostrel.db", query, values: [], columnar: true });
        times.push(performance.now() - started);
      }
      return times;
    }, LIST_STATEMENT);
    return { conversations, opens, searches, list, empty, statement, profile };
  } finally {
    await app?.stop();
    await xvfb?.stop();
    await rm(dir, { recursive: true, force: true });
  }
}

async function main() {
  console.log(`history page: ${cpus().length} cores, load ${loadavg().map((x) => x.toFixed(2)).join(" ")}`);
  const small = await measure(Number(opts.small));
  const large = await measure(Number(opts.large));
  for (const r of [small, large]) {
    console.log(
      `${String(r.conversations).padStart(6)} conversations: open median ${ms(median(r.opens))} ` +
        `(min ${ms(Math.min(...r.opens))}, max ${ms(Math.max(...r.opens))}); ` +
        `listing statement round trip median ${ms(median(r.statement))}; ` +
        `search (typed, then cleared) median ${ms(median(r.searches))}, max ${ms(Math.max(...r.searches))}; ` +
        `scroll p95 ${ms(quantile(r.list.gaps, 0.95))} over ${r.list.gaps.length} frames, ${r.list.cards} cards in the DOM ` +
        `of a ${r.list.height} px list; empty page p95 ${ms(quantile(r.empty.gaps, 0.95))}`,
    );
  }
  for (const r of [small, large]) {
    if (r.profile) console.log(`profile of one open with ${r.conversations}:\n` + r.profile.map(([k, v]) => `  ${ms(v)}  ${k}`).join("\n"));
  }
  const ratio = median(large.opens) / median(small.opens);
  const largeOpen = median(large.opens);
  const frame = median(large.empty.gaps);
  const scrollOver = quantile(large.list.gaps, 0.95) - quantile(large.empty.gaps, 0.95);
  console.log(`open ${opts.large} / ${opts.small}: ${ratio.toFixed(2)}x`);
  console.log(
    `open with ${opts.large}: ${ms(largeOpen)} — budget ${BUDGET_MS} ms ${largeOpen < BUDGET_MS ? "PASS" : "OVER"}, ` +
      `aim ${AIM_MS} ms ${largeOpen < AIM_MS ? "PASS" : "OVER"}`,
  );
  console.log(
    `scroll p95 over the empty page's: ${ms(scrollOver)} (one frame ${ms(frame)}) ${scrollOver <= frame ? "PASS" : "OVER"}`,
  );
  if (opts.json) await writeFile(opts.json, JSON.stringify({ small, large }, null, 2));
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
