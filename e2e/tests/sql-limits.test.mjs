// The database under a runaway query from one window: the query ends with the time bound, the
// other window is answered after it, and exit_app does not wait for such queries.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { launchApp, pollUntil, startXvfb } from "../lib/harness.mjs";

const DB = "sqlite:ostrel.db";
// Counts for ever in constant memory.
const RUNAWAY =
  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) AS c FROM n";
const STOPPED =
  "the query took longer than 10 s and was stopped: ask for less at a time (a narrower WHERE, a LIMIT)";

// Starts a call in the page without waiting for it; `window.__sqlAnswers[key]` holds its outcome.
async function startCall(app, label, key, name, args) {
  const page = await app.page(label);
  await page.evaluate(
    (k, n, a) => {
      window.__sqlAnswers ??= {};
      window.__OSTREL_BUS__.invoke(n, a).then(
        (value) => (window.__sqlAnswers[k] = { ok: true, value }),
        (e) =>
          (window.__sqlAnswers[k] = {
            ok: false,
            error: typeof e === "string" ? e : String(e?.message ?? e),
          }),
      );
    },
    key,
    name,
    args,
  );
}

describe("runaway queries", () => {
  let xvfb;
  before(async () => {
    xvfb = await startXvfb({ width: 1920, height: 1080 });
  });
  after(async () => {
    await xvfb?.stop();
  });

  it("a runaway query from the dashboard is stopped and the overlay's query answers after it", async () => {
    const app = await launchApp({ display: xvfb.display });
    try {
      for (const label of ["dashboard", "main"]) {
        const loaded = await app.invoke(label, "sql.load", { db: DB });
        assert.equal(loaded.ok, true, loaded.error);
      }
      await startCall(app, "dashboard", "runaway", "sql.select", { db: DB, query: RUNAWAY });
      const other = await app.invoke(
        "main",
        "sql.select",
        { db: DB, query: "SELECT 1 AS one" },
        { timeoutMs: 90_000 },
      );
      assert.deepEqual(other, { ok: true, value: [{ one: 1 }] });
      const page = await app.page("dashboard");
      const runaway = await pollUntil(
        () => page.evaluate(() => window.__sqlAnswers?.runaway ?? null),
        { timeoutMs: 90_000, message: "the runaway query was never answered" },
      );
      assert.deepEqual(runaway, { ok: false, error: STOPPED });
    } finally {
      await app.stop();
    }
  });

  it("exit_app ends the process while runaway queries run and wait", async () => {
    const app = await launchApp({ display: xvfb.display });
    try {
      for (const label of ["dashboard", "main"]) {
        const loaded = await app.invoke(label, "sql.load", { db: DB });
        assert.equal(loaded.ok, true, loaded.error);
      }
      // One runs, the others wait for it: one after another they would hold the exit for
      // minutes, each to its time bound.
      for (let i = 0; i < 6; i++) {
        await startCall(app, i % 2 ? "main" : "dashboard", `r${i}`, "sql.select", {
          db: DB,
          query: RUNAWAY,
        });
      }
      const answer = await app
        .invoke("main", "exit_app")
        .catch((e) => ({ ok: "disconnected", error: e.message }));
      assert.notEqual(answer.ok, false, `exit_app was rejected: ${answer.error}`);
      assert.equal(await app.waitForExit(30_000), 0, app.stderr());
    } finally {
      await app.stop();
    }
  });
});
