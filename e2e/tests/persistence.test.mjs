// The database seen from outside: created and migrated at the first start, the built-in prompt
// seeded and selected once, never again on later starts.
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { launchApp, pollUntil, startXvfb } from "../lib/harness.mjs";

const DB = "sqlite:ostrel.db";

async function select(app, query, values = []) {
  const answer = await app.invoke("dashboard", "sql.select", { db: DB, query, values });
  assert.equal(answer.ok, true, answer.error);
  return answer.value;
}

async function seededPrompts(app) {
  await app.invoke("dashboard", "sql.load", { db: DB });
  return pollUntil(
    async () => {
      const rows = await select(app, "SELECT id, name FROM system_prompts ORDER BY id");
      return rows.length > 0 ? rows : null;
    },
    { timeoutMs: 30_000, message: "the built-in prompt was never stored" },
  );
}

describe("first start and restart", () => {
  let xvfb;
  let configHome;
  let dataHome;
  before(async () => {
    xvfb = await startXvfb({ width: 1920, height: 1080 });
    configHome = await mkdtemp(join(tmpdir(), "ostrel-e2e-config-"));
    dataHome = await mkdtemp(join(tmpdir(), "ostrel-e2e-data-"));
  });
  after(async () => {
    await xvfb?.stop();
    await rm(configHome, { recursive: true, force: true });
    await rm(dataHome, { recursive: true, force: true });
  });

  it("the first start creates the database and seeds one selected prompt; a restart adds none", async () => {
    const first = await launchApp({ display: xvfb.display, configHome, dataHome });
    let firstRows;
    try {
      firstRows = await seededPrompts(first);
      assert.deepEqual(
        firstRows.map((r) => r.name),
        ["Ostrel"],
      );
      const versions = await select(first, "SELECT version FROM _ostrel_migrations ORDER BY version");
      assert.deepEqual(
        versions.map((r) => r.version),
        [1, 2],
      );
      const page = await first.page("dashboard");
      const stored = await pollUntil(
        () =>
          page.evaluate(() => ({
            selected: localStorage.getItem("selected_system_prompt_id"),
            seeded: localStorage.getItem("initial_prompt_seeded"),
          })).then((s) => (s.seeded === "true" ? s : null)),
        { timeoutMs: 30_000, message: "the seeding flag was never set" },
      );
      assert.equal(stored.selected, String(firstRows[0].id));
    } finally {
      await first.stop({ keepDirs: true });
    }
    assert.ok(existsSync(join(configHome, "app.ostrel.desktop", "ostrel.db")));

    const second = await launchApp({ display: xvfb.display, configHome, dataHome });
    try {
      await second.page("main");
      await second.page("dashboard");
      const rows = await seededPrompts(second);
      assert.deepEqual(rows, firstRows);
    } finally {
      await second.stop({ keepDirs: true });
    }
  });
});
