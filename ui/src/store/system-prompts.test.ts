import { writeFileSync, rmSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  createSystemPrompt,
  deleteSystemPrompt,
  getAllSystemPrompts,
  updateSystemPrompt,
} from "./system-prompts";
import { installSqliteBridge, type SqliteBridge } from "./testing/sqlite-bridge";

let sql: SqliteBridge;

beforeEach(() => {
  sql = installSqliteBridge();
});

afterEach(async () => {
  await sql.dispose();
});

const UTC_TEXT = /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/;

function count(): number {
  return (sql.direct().prepare("SELECT COUNT(*) AS n FROM system_prompts").get() as { n: number }).n;
}

/** The database's clock, so that no comparison depends on the test's own timing. */
function dbNow(): string {
  return (sql.direct().prepare("SELECT datetime('now') AS now").get() as { now: string }).now;
}

function backdate(id: number) {
  sql.direct()
    .prepare("UPDATE system_prompts SET created_at = ?, updated_at = ? WHERE id = ?")
    .run("2001-02-03 04:05:06", "2001-02-03 04:05:06", id);
}

describe("createSystemPrompt", () => {
  it("stores the trimmed fields and answers with the new row", async () => {
    const before = dbNow();
    const row = await createSystemPrompt({ name: "  Coach ", prompt: "\n Be brief.\t" });
    expect(row).toEqual({
      id: expect.any(Number),
      name: "Coach",
      prompt: "Be brief.",
      created_at: expect.stringMatching(UTC_TEXT),
      updated_at: row.created_at,
    });
    expect(row.created_at >= before).toBe(true);
    expect(sql.direct().prepare("SELECT name, prompt FROM system_prompts WHERE id = ?").get(row.id)).toEqual({
      name: "Coach",
      prompt: "Be brief.",
    });
    expect(sql.statements.map((s) => s.query)).toEqual([
      "INSERT INTO system_prompts (name, prompt) VALUES (?, ?)",
      "SELECT * FROM system_prompts WHERE id = ?",
    ]);
  });

  it("gives each new prompt a growing id", async () => {
    const a = await createSystemPrompt({ name: "a", prompt: "p" });
    await deleteSystemPrompt(a.id);
    const b = await createSystemPrompt({ name: "b", prompt: "p" });
    expect(b.id).toBeGreaterThan(a.id);
  });

  it.each([
    { name: "   ", prompt: "text", error: "System prompt name cannot be empty" },
    { name: "", prompt: "text", error: "System prompt name cannot be empty" },
    { name: "name", prompt: " \n\t", error: "System prompt text cannot be empty" },
    { name: " ", prompt: " ", error: "System prompt name cannot be empty" },
    { name: undefined, prompt: "text", error: "System prompt name cannot be empty" },
  ])("refuses name $name and prompt $prompt before any statement", async ({ name, prompt, error }) => {
    await expect(createSystemPrompt({ name, prompt } as { name: string; prompt: string })).rejects.toThrow(error);
    expect(sql.statements).toEqual([]);
    expect(count()).toBe(0);
  });

  it("fails when the new row cannot be read back", async () => {
    // Another window deleting the row between the two statements looks the same.
    sql.direct().exec(
      "CREATE TRIGGER vanish AFTER INSERT ON system_prompts BEGIN DELETE FROM system_prompts WHERE id = NEW.id; END",
    );
    await expect(createSystemPrompt({ name: "a", prompt: "b" })).rejects.toThrow("Failed to retrieve created system prompt");
  });
});

describe("getAllSystemPrompts", () => {
  it("lists every row, newest first", async () => {
    const old = await createSystemPrompt({ name: "old", prompt: "p" });
    const recent = await createSystemPrompt({ name: "recent", prompt: "p" });
    backdate(old.id);
    const list = await getAllSystemPrompts();
    expect(list.map((p) => p.id)).toEqual([recent.id, old.id]);
    expect(list[1]).toEqual({ ...old, created_at: "2001-02-03 04:05:06", updated_at: "2001-02-03 04:05:06" });
  });

  it("answers an empty list on an empty table", async () => {
    await expect(getAllSystemPrompts()).resolves.toEqual([]);
  });
});

describe("updateSystemPrompt", () => {
  it.each([
    {
      changes: { prompt: "  new text " },
      statement: "UPDATE system_prompts SET prompt = ? WHERE id = ?",
      expected: { name: "name", prompt: "new text" },
    },
    {
      changes: { name: " renamed " },
      statement: "UPDATE system_prompts SET name = ? WHERE id = ?",
      expected: { name: "renamed", prompt: "text" },
    },
    {
      changes: { prompt: "p2", name: "n2" },
      statement: "UPDATE system_prompts SET name = ?, prompt = ? WHERE id = ?",
      expected: { name: "n2", prompt: "p2" },
    },
  ])("changes $changes and stamps updated_at", async ({ changes, statement, expected }) => {
    const row = await createSystemPrompt({ name: "name", prompt: "text" });
    backdate(row.id);
    sql.statements.length = 0;
    const before = dbNow();
    const updated = await updateSystemPrompt(row.id, changes);
    expect(updated).toMatchObject({ id: row.id, ...expected, created_at: "2001-02-03 04:05:06" });
    expect(updated.updated_at >= before).toBe(true);
    expect(updated.updated_at).toMatch(UTC_TEXT);
    expect(sql.statements.map((s) => s.query)).toEqual([statement, "SELECT * FROM system_prompts WHERE id = ?"]);
  });

  it.each([
    { changes: {}, error: "No fields to update" },
    { changes: { name: "  " }, error: "System prompt name cannot be empty" },
    { changes: { prompt: "" }, error: "System prompt text cannot be empty" },
    { changes: { name: "fine", prompt: " " }, error: "System prompt text cannot be empty" },
  ])("refuses $changes before any statement", async ({ changes, error }) => {
    const row = await createSystemPrompt({ name: "name", prompt: "text" });
    sql.statements.length = 0;
    await expect(updateSystemPrompt(row.id, changes)).rejects.toThrow(error);
    expect(sql.statements).toEqual([]);
    expect(await getAllSystemPrompts()).toEqual([row]);
  });

  it("fails for an id that does not exist", async () => {
    await expect(updateSystemPrompt(999, { name: "x" })).rejects.toThrow("System prompt not found after update");
    expect(count()).toBe(0);
  });
});

describe("deleteSystemPrompt", () => {
  it("deletes the row, and fails the second time", async () => {
    const keep = await createSystemPrompt({ name: "keep", prompt: "p" });
    const gone = await createSystemPrompt({ name: "gone", prompt: "p" });
    await deleteSystemPrompt(gone.id);
    expect(await getAllSystemPrompts()).toEqual([keep]);
    await expect(deleteSystemPrompt(gone.id)).rejects.toThrow("System prompt not found");
  });
});

describe("a database that cannot be opened", () => {
  const initError = "Failed to initialize database: error returned from database: (SQLITE_NOTADB) file is not a database";

  it.each([
    { name: "createSystemPrompt", run: () => createSystemPrompt({ name: "a", prompt: "b" }) },
    { name: "getAllSystemPrompts", run: () => getAllSystemPrompts() },
    { name: "updateSystemPrompt", run: () => updateSystemPrompt(1, { name: "a" }) },
    { name: "deleteSystemPrompt", run: () => deleteSystemPrompt(1) },
  ])("$name fails with the initialize error and is retried on the next call", async ({ run }) => {
    writeFileSync(sql.file, "not a database ".repeat(20));
    await expect(run()).rejects.toThrow(initError);
    await expect(run()).rejects.toThrow(initError);
    expect(sql.loads).toBe(2);
    rmSync(sql.file);
    const outcome = await run().then(
      () => "done",
      (e: unknown) => String(e),
    );
    expect(outcome).not.toContain("Failed to initialize database");
    expect(sql.loads).toBe(3);
  });
});
