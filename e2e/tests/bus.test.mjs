// Answers too large for the channel's message: the page loads them once from the app scheme by
// token. Seen from a page of the real app, they must arrive exactly, with other calls going on.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { launchApp, pollUntil, startXvfb } from "../lib/harness.mjs";

const DB = "sqlite:ostrel.db";
const ROWS = 640;

// 8 KiB of text per row that JSON has to escape: quotes, backslashes, line breaks, non-ASCII.
function content(i) {
  const piece = `row ${i}: "quoted" \\ back\nslash — ünïcödé 🦉 `;
  return piece.repeat(Math.ceil(8192 / piece.length)).slice(0, 8192);
}

describe("answers larger than the channel's message", () => {
  let xvfb;
  let app;
  before(async () => {
    xvfb = await startXvfb({ width: 1280, height: 800 });
    app = await launchApp({ display: xvfb.display });
    assert.equal((await app.invoke("dashboard", "sql.load", { db: DB })).ok, true);
    const page = await app.page("dashboard");
    // Filled from the page so that the big texts go in as they would from the UI.
    const filled = await page.evaluate(
      async (rows, db, source) => {
        const make = new Function("i", source);
        const statements = [
          { query: "CREATE TABLE e2e_large (id INTEGER PRIMARY KEY, body TEXT, big INTEGER)", values: [] },
        ];
        for (let i = 0; i < rows; i++) {
          statements.push({
            query: "INSERT INTO e2e_large (id, body, big) VALUES (?, ?, ?)",
            values: [i, make(i), 2 ** 53 - 1 - i],
          });
        }
        const bus = window.__OSTREL_BUS__;
        for (const s of statements) await bus.invoke("sql.execute", { db, query: s.query, values: s.values });
        return rows;
      },
      ROWS,
      DB,
      `${content.toString()}; return content(i);`,
    );
    assert.equal(filled, ROWS);
  });
  after(async () => {
    await app?.stop();
    await xvfb?.stop();
  });

  it("a 5 MB listing arrives whole and exact, and a call made meanwhile answers too", async () => {
    const page = await app.page("dashboard");
    const seen = await page.evaluate(async (db) => {
      const bus = window.__OSTREL_BUS__;
      // Counts the loads from the app scheme (resource timing leaves custom schemes out).
      const opened = [];
      const open = XMLHttpRequest.prototype.open;
      XMLHttpRequest.prototype.open = function (method, url, ...rest) {
        opened.push(String(url));
        return open.call(this, method, url, ...rest);
      };
      const big = bus.invoke("sql.select", { db, query: "SELECT id, body, big FROM e2e_large ORDER BY id", values: [] });
      const small = bus.invoke("get_app_version", {});
      const [rows, version] = await Promise.all([big, small]);
      XMLHttpRequest.prototype.open = open;
      const loads = opened.filter((url) => url.includes("/__bus/answers/")).length;
      return { rows, version, loads };
    }, DB);
    assert.equal(seen.version, "0.2.0");
    assert.equal(seen.rows.length, ROWS);
    const bytes = Buffer.byteLength(JSON.stringify(seen.rows));
    assert.ok(bytes > 4 * 1024 * 1024, `only ${bytes} bytes: the answer stayed in the channel`);
    assert.equal(seen.loads, 1, "the answer did not come from the app scheme");
    seen.rows.forEach((row, i) => {
      assert.deepEqual(Object.keys(row), ["id", "body", "big"]);
      assert.equal(row.id, i);
      assert.equal(row.big, 2 ** 53 - 1 - i);
      assert.equal(row.body, content(i), `row ${i} changed on its way`);
    });
  });

  it("a token that was never handed out is refused", async () => {
    const page = await app.page("dashboard");
    const status = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const xhr = new XMLHttpRequest();
          xhr.open("GET", `ostrel://app/__bus/answers/${"0".repeat(32)}`);
          xhr.onload = () => resolve(`loaded ${xhr.status}`);
          xhr.onerror = () => resolve("refused");
          xhr.send();
        }),
    );
    assert.equal(status, "refused");
  });
});

/**
 * Calls `name` through the page's bus with `argsJson` as the argument text exactly as written,
 * as any script in the page could: the bus writes its arguments with JSON.stringify, which hands
 * back the raw text once.
 */
async function invokeRaw(app, label, name, argsJson) {
  const page = await app.page(label);
  return page.evaluate(
    async (commandName, text) => {
      const stringify = JSON.stringify;
      JSON.stringify = () => {
        JSON.stringify = stringify;
        return text;
      };
      try {
        return { ok: true, value: (await window.__OSTREL_BUS__.invoke(commandName, {})) ?? null };
      } catch (e) {
        return { ok: false, error: typeof e === "string" ? e : String(e) };
      } finally {
        JSON.stringify = stringify;
      }
    },
    name,
    argsJson,
  );
}

describe("argument records the core refuses", () => {
  const OTHER = "sqlite:e2e_other.db";
  let xvfb;
  let app;
  before(async () => {
    xvfb = await startXvfb({ width: 1280, height: 800 });
    app = await launchApp({ display: xvfb.display });
  });
  after(async () => {
    await app?.stop();
    await xvfb?.stop();
  });

  async function assertAlive() {
    assert.ok(app.running, `the app exited:\n${app.stderr()}`);
    assert.deepEqual(await app.invoke("dashboard", "get_app_version"), { ok: true, value: "0.2.0" });
  }

  it("100 KB of nested brackets answers the invalid-arguments error and the app stays up", async () => {
    const deep = "[".repeat(50_000) + "]".repeat(50_000);
    const unclosed = "[".repeat(100_000);
    const calls = [
      ["http.open", `{"method":"POST","url":"http://127.0.0.1:9/","headers":${deep}}`],
      ["sql.select", `{"db":"${DB}","query":"SELECT ?","values":${deep}}`],
      ["sql.select", `{"db":"${DB}","query":"SELECT ?","values":${unclosed}`],
      ["events.emit", `{"event":"e2e-deep","payload":${deep}}`],
    ];
    for (const [name, text] of calls) {
      assert.deepEqual(await invokeRaw(app, "dashboard", name, text), {
        ok: false,
        error: `invalid args for command \`${name}\`: nested deeper than 256 levels`,
      });
      await assertAlive();
    }
  });

  it("an event payload nested to just under the limit reaches the other window whole", async () => {
    // The record is one level, "payload" the other 255. Built in the page: DevTools' own JSON
    // allows less nesting than that.
    const text = "[".repeat(255) + '"deep"' + "]".repeat(255);
    const main = await app.page("main");
    await main.evaluate(async () => {
      window.__deepEvents = [];
      await window.__OSTREL_BUS__.listen("e2e-deep", (p) => window.__deepEvents.push(JSON.stringify(p)));
    });
    const dashboard = await app.page("dashboard");
    const emitted = await dashboard.evaluate(async (payloadText) => {
      const payload = JSON.parse(payloadText);
      return (await window.__OSTREL_BUS__.invoke("events.emit", { event: "e2e-deep", payload })) ?? null;
    }, text);
    assert.equal(emitted, null);
    const heard = await pollUntil(
      async () => (await main.evaluate(() => window.__deepEvents))[0] ?? null,
      { timeoutMs: 10_000, message: () => "the event never reached the panel" },
    );
    assert.equal(heard, text);
  });

  it("text that does not parse is refused: a lone surrogate in sql.close closes nothing", async () => {
    for (const db of [DB, OTHER]) {
      assert.deepEqual(await app.invoke("dashboard", "sql.load", { db }), { ok: true, value: db });
    }
    const notJson = "invalid args for command `sql.close`: not valid JSON";
    // JSON.stringify writes the lone surrogate as the escape "\ud800", which is not valid JSON.
    assert.deepEqual(await app.invoke("dashboard", "sql.close", { db: "\ud800" }), {
      ok: false,
      error: notJson,
    });
    for (const text of ['{"db":', '{"db":"a"} {}', "", '{"db":"\\udc00"}']) {
      assert.deepEqual(await invokeRaw(app, "dashboard", "sql.close", text), { ok: false, error: notJson }, text);
    }
    assert.deepEqual(await invokeRaw(app, "dashboard", "sql.close", "[]"), {
      ok: false,
      error: "invalid args for command `sql.close`: expected a map",
    });
    for (const db of [DB, OTHER]) {
      assert.deepEqual(
        await app.invoke("dashboard", "sql.select", { db, query: "SELECT 1 AS one", values: [] }),
        { ok: true, value: [{ one: 1 }] },
        `${db} was closed`,
      );
    }
    await assertAlive();
  });
});
