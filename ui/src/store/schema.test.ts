// The schema behaviours the stores rely on, checked on real files migrated
// with the repository's migration files.
import { existsSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { getDatabase } from "./database";
import { applyMigrations, installSqliteBridge, openSqlite, type SqliteBridge } from "./testing/sqlite-bridge";

let sql: SqliteBridge;

beforeEach(() => {
  sql = installSqliteBridge();
});

afterEach(async () => {
  await sql.dispose();
});

function addConversation(id: string, updatedAt = 1) {
  sql.direct()
    .prepare("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)")
    .run(id, "t", 1, updatedAt);
}

function addMessage(id: string, conversationId: string, role: string, timestamp: number) {
  sql.direct()
    .prepare(
      "INSERT INTO messages (id, conversation_id, role, content, timestamp, attached_files) VALUES (?, ?, ?, ?, ?, NULL)",
    )
    .run(id, conversationId, role, "c", timestamp);
}

describe("opening the database", () => {
  it("creates the file on first open, applies versions 1 and 2 in order and leaves the tables empty", async () => {
    expect(existsSync(sql.file)).toBe(false);
    await getDatabase();
    expect(existsSync(sql.file)).toBe(true);

    const check = openSqlite(sql.file);
    try {
      const versions = check.prepare("SELECT version, description FROM _ostrel_migrations ORDER BY applied_at, version").all();
      expect(versions).toEqual([
        { version: 1, description: "create_system_prompts_table" },
        { version: 2, description: "create_chat_history_tables" },
      ]);
      for (const table of ["system_prompts", "conversations", "messages"]) {
        expect(check.prepare(`SELECT COUNT(*) AS n FROM ${table}`).get()).toEqual({ n: 0 });
      }
    } finally {
      check.close();
    }
  });

  it("applies nothing when opened again", () => {
    const first = openSqlite(sql.file);
    expect(applyMigrations(first)).toEqual([1, 2]);
    first.close();
    const again = openSqlite(sql.file);
    expect(applyMigrations(again)).toEqual([]);
    again.close();
  });

  it("turns foreign keys on for the store's connection", async () => {
    const db = await getDatabase();
    expect(await db.select("PRAGMA foreign_keys")).toEqual([{ foreign_keys: 1 }]);
  });
});

describe("constraints and triggers", () => {
  it.each(["user", "assistant", "system"])("accepts the role %s", (role) => {
    addConversation("c1");
    expect(() => addMessage("m1", "c1", role, 1)).not.toThrow();
  });

  it.each(["tool", "USER", ""])("refuses the role %j by its CHECK constraint", (role) => {
    addConversation("c1");
    expect(() => addMessage("m1", "c1", role, 1)).toThrow(/CHECK constraint failed/);
  });

  it("refuses a message whose conversation does not exist", () => {
    expect(() => addMessage("m1", "nowhere", "user", 1)).toThrow(/FOREIGN KEY constraint failed/);
  });

  it("deletes a conversation's messages with it and no others", () => {
    addConversation("c1");
    addConversation("c2");
    addMessage("m1", "c1", "user", 1);
    addMessage("m2", "c1", "assistant", 2);
    addMessage("m3", "c2", "user", 3);
    sql.direct().prepare("DELETE FROM conversations WHERE id = ?").run("c1");
    expect(sql.direct().prepare("SELECT id FROM messages").all()).toEqual([{ id: "m3" }]);
  });

  it("leaves updated_at at the timestamp of the message inserted last", () => {
    addConversation("c1", 1000);
    for (const [id, t] of [["a", 5], ["b", 9], ["c", 7]] as const) addMessage(id, "c1", "user", t);
    expect(sql.direct().prepare("SELECT updated_at FROM conversations").get()).toEqual({ updated_at: 7 });
    sql.direct().prepare("UPDATE messages SET timestamp = 3 WHERE id = 'b'").run();
    expect(sql.direct().prepare("SELECT updated_at FROM conversations").get()).toEqual({ updated_at: 3 });
  });

  it("stamps a system prompt's updated_at when an update leaves it unchanged", () => {
    const db = sql.direct();
    db.prepare("INSERT INTO system_prompts (name, prompt, created_at, updated_at) VALUES ('a', 'b', ?, ?)").run(
      "2001-01-01 00:00:00",
      "2001-01-01 00:00:00",
    );
    const before = (db.prepare("SELECT datetime('now') AS now").get() as { now: string }).now;
    db.prepare("UPDATE system_prompts SET name = 'renamed'").run();
    const row = db.prepare("SELECT created_at, updated_at FROM system_prompts").get() as {
      created_at: string;
      updated_at: string;
    };
    expect(row.created_at).toBe("2001-01-01 00:00:00");
    expect(row.updated_at >= before).toBe(true);
    expect(row.updated_at).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  });

  it("never reuses a deleted system prompt's id", () => {
    const db = sql.direct();
    const insert = db.prepare("INSERT INTO system_prompts (name, prompt) VALUES ('a', 'b')");
    insert.run();
    const second = Number(insert.run().lastInsertRowid);
    db.prepare("DELETE FROM system_prompts WHERE id = ?").run(second);
    expect(Number(insert.run().lastInsertRowid)).toBe(second + 1);
  });
});
