// Answers too large for the channel's message: the page loads them once from the app scheme by
// token. Seen from a page of the real app, they must arrive exactly, with other calls going on.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { launchApp, startXvfb } from "../lib/harness.mjs";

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
