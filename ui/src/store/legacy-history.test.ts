import { writeFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getConversationById, saveConversation } from "./history";
import { migrateLegacyChatHistory, moveLegacyHistoryOnStart } from "./legacy-history";
import { installSqliteBridge, type SqliteBridge } from "./testing/sqlite-bridge";

const FLAG = "chat_history_migrated_to_sqlite";
const LEGACY = "chat_history";

let sql: SqliteBridge;

beforeEach(() => {
  localStorage.clear();
  sql = installSqliteBridge();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
});

afterEach(async () => {
  await sql.dispose();
  localStorage.clear();
});

function storeLegacy(value: unknown) {
  localStorage.setItem(LEGACY, typeof value === "string" ? value : JSON.stringify(value));
}

function ids(table: string): string[] {
  return (sql.direct().prepare(`SELECT id FROM ${table} ORDER BY id`).all() as { id: string }[]).map((r) => r.id);
}

describe("nothing to move", () => {
  it.each([
    { case: "the flag is already set", flag: "true", legacy: undefined, result: { success: true, migratedCount: 0 }, legacyLeft: null },
    { case: "there is no legacy history", flag: null, legacy: undefined, result: { success: true, migratedCount: 0 }, legacyLeft: null },
    { case: "the legacy history is an empty list", flag: null, legacy: [], result: { success: true, migratedCount: 0 }, legacyLeft: "[]" },
    { case: "the legacy history is not a list", flag: null, legacy: { a: 1 }, result: { success: true, migratedCount: 0 }, legacyLeft: "{\"a\":1}" },
    {
      case: "the legacy history does not parse",
      flag: null,
      legacy: "[{broken",
      result: { success: false, migratedCount: 0, error: "Failed to parse legacy chat history data" },
      legacyLeft: "[{broken",
    },
  ])("when $case", async ({ flag, legacy, result, legacyLeft }) => {
    if (flag !== null) localStorage.setItem(FLAG, flag);
    if (legacy !== undefined) storeLegacy(legacy);
    await expect(migrateLegacyChatHistory()).resolves.toEqual(result);
    expect(localStorage.getItem(FLAG)).toBe("true");
    expect(localStorage.getItem(LEGACY)).toBe(legacyLeft);
    expect(sql.loads).toBe(0);
  });

  it("logs that the stored history could not be parsed", async () => {
    storeLegacy("not json");
    await migrateLegacyChatHistory();
    expect(console.error).toHaveBeenCalledWith("Failed to parse legacy chat history:", expect.any(SyntaxError));
  });
});

describe("moving", () => {
  it("stores every conversation with its messages, then sets the flag and removes the legacy key", async () => {
    const files = [{ id: "f", name: "shot.png", type: "image/png", base64: "AA==", size: 4 }];
    storeLegacy([
      {
        id: "conv_a",
        title: "First",
        createdAt: 10,
        updatedAt: 20,
        messages: [
          { id: "a1", role: "user", content: "q", timestamp: 11, attachedFiles: files },
          { id: "a2", role: "assistant", content: "a", timestamp: 12 },
        ],
      },
      { id: "conv_b", title: "Second", createdAt: 30, updatedAt: 40, messages: [] },
    ]);
    await expect(migrateLegacyChatHistory()).resolves.toEqual({ success: true, migratedCount: 2 });
    expect(await getConversationById("conv_a")).toEqual({
      id: "conv_a",
      title: "First",
      createdAt: 10,
      updatedAt: 12,
      messages: [
        { id: "a1", role: "user", content: "q", timestamp: 11, attachedFiles: files },
        { id: "a2", role: "assistant", content: "a", timestamp: 12 },
      ],
    });
    expect(await getConversationById("conv_b")).toMatchObject({ createdAt: 30, updatedAt: 40, messages: [] });
    expect(localStorage.getItem(FLAG)).toBe("true");
    expect(localStorage.getItem(LEGACY)).toBeNull();
    expect(console.log).toHaveBeenCalledWith("Successfully migrated 2 conversations");
  });

  it("stores missing times as the time of the move", async () => {
    vi.spyOn(Date, "now").mockReturnValue(777);
    storeLegacy([{ id: "c", title: "t", messages: [{ id: "m", role: "user", content: "x" }] }]);
    await migrateLegacyChatHistory();
    expect(sql.direct().prepare("SELECT created_at, updated_at FROM conversations").get()).toEqual({
      created_at: 777,
      updated_at: 777,
    });
    expect(sql.direct().prepare("SELECT timestamp FROM messages").get()).toEqual({ timestamp: 777 });
  });

  it("stores a time before 1970 as 0, so the message survives the conversation's later rewrites", async () => {
    storeLegacy([
      {
        id: "old",
        title: "Old clock",
        createdAt: 1,
        updatedAt: 2,
        messages: [
          { id: "m1", role: "user", content: "before the epoch", timestamp: -5 },
          { id: "m2", role: "assistant", content: "far before", timestamp: -8_640_000_000_000_000 },
          { id: "m3", role: "user", content: "at the epoch", timestamp: 0 },
          { id: "m4", role: "assistant", content: "later", timestamp: 9 },
        ],
      },
    ]);
    await migrateLegacyChatHistory();
    const moved = await getConversationById("old");
    expect(moved!.messages.map((m) => [m.id, m.timestamp])).toEqual([
      ["m1", 0],
      ["m2", 0],
      ["m3", 0],
      ["m4", 9],
    ]);

    // The next exchange rewrites the conversation from what was read back.
    await saveConversation({
      ...moved!,
      messages: [...moved!.messages, { id: "m5", role: "user", content: "new", timestamp: 20 }],
    });
    await saveConversation((await getConversationById("old"))!);
    expect(ids("messages")).toEqual(["m1", "m2", "m3", "m4", "m5"]);
  });

  it("leaves a conversation already in the database untouched and reports success", async () => {
    await saveConversation({
      id: "present",
      title: "Kept title",
      createdAt: 1,
      updatedAt: 2,
      messages: [{ id: "p1", role: "user", content: "kept", timestamp: 2 }],
    });
    storeLegacy([
      { id: "present", title: "Legacy title", messages: [{ id: "p9", role: "user", content: "legacy", timestamp: 5 }] },
      { id: "new", title: "New", messages: [] },
    ]);
    await expect(migrateLegacyChatHistory()).resolves.toEqual({ success: true, migratedCount: 1 });
    expect(await getConversationById("present")).toMatchObject({ title: "Kept title", messages: [{ id: "p1" }] });
    expect(ids("conversations")).toEqual(["new", "present"]);
    expect(console.log).toHaveBeenCalledWith("Conversation present already exists, skipping");
    expect(console.log).toHaveBeenCalledWith("Successfully migrated 1 conversations");
  });

  it("skips messages without id, role or text content", async () => {
    const bad = [
      { role: "user", content: "no id", timestamp: 1 },
      { id: "r", content: "no role", timestamp: 1 },
      { id: "c", role: "user", content: 5, timestamp: 1 },
      "not a record",
    ];
    storeLegacy([{ id: "conv", title: "t", messages: [{ id: "ok", role: "user", content: "", timestamp: 1 }, ...bad] }]);
    await expect(migrateLegacyChatHistory()).resolves.toEqual({ success: true, migratedCount: 1 });
    expect(ids("messages")).toEqual(["ok"]);
    for (const m of bad) expect(console.warn).toHaveBeenCalledWith("Skipping invalid message in conversation conv:", m);
  });

  it.each([
    {
      case: "some conversations fail",
      legacy: [
        { id: "good", title: "ok", messages: [{ id: "g", role: "user", content: "x", timestamp: 1 }] },
        { id: "bad", title: "role", messages: [{ id: "b1", role: "user", content: "x", timestamp: 1 }, { id: "b2", role: "tool", content: "y", timestamp: 2 }] },
        { title: "no id" },
      ],
      result: { success: true, migratedCount: 1, error: "2 conversations failed to migrate" },
      log: "Migrated 1/3 conversations (2 failed)",
      stored: ["good"],
    },
    {
      case: "every conversation fails",
      legacy: [{ id: "x" }, { id: "bad", title: "role", messages: [{ id: "b", role: "robot", content: "y" }] }],
      result: { success: false, migratedCount: 0, error: "2 conversations failed to migrate" },
      log: "Migrated 0/2 conversations (2 failed)",
      stored: [],
    },
  ])("counts failures when $case, and keeps nothing of a failed conversation", async ({ legacy, result, log, stored }) => {
    storeLegacy(legacy);
    await expect(migrateLegacyChatHistory()).resolves.toEqual(result);
    expect(ids("conversations")).toEqual(stored);
    expect(ids("messages")).toEqual(stored.length ? ["g"] : []);
    expect(console.warn).toHaveBeenCalledWith(log);
    expect(console.error).toHaveBeenCalledWith("Failed to migrate conversation bad:", expect.any(Error));
    expect(localStorage.getItem(FLAG)).toBe("true");
    expect(localStorage.getItem(LEGACY)).toBeNull();
  });

  it("gives up for good when the database cannot be opened, keeping the legacy key", async () => {
    writeFileSync(sql.file, "not a database ".repeat(20));
    storeLegacy([{ id: "c", title: "t", messages: [] }]);
    const result = await migrateLegacyChatHistory();
    expect(result).toEqual({
      success: false,
      migratedCount: 0,
      error: "Failed to initialize database: error returned from database: (SQLITE_NOTADB) file is not a database",
    });
    expect(console.error).toHaveBeenCalledWith("Migration failed:", expect.any(Error));
    expect(localStorage.getItem(FLAG)).toBe("true");
    expect(localStorage.getItem(LEGACY)).not.toBeNull();
  });
});

describe("moveLegacyHistoryOnStart", () => {
  it("does nothing once the flag is set", async () => {
    localStorage.setItem(FLAG, "true");
    storeLegacy([{ id: "c", title: "t", messages: [] }]);
    await moveLegacyHistoryOnStart();
    expect(sql.loads).toBe(0);
    expect(localStorage.getItem(LEGACY)).not.toBeNull();
  });

  it("logs the number moved", async () => {
    storeLegacy([{ id: "c", title: "t", messages: [] }]);
    await moveLegacyHistoryOnStart();
    expect(console.log).toHaveBeenCalledWith("Successfully migrated 1 conversations to SQLite");
  });

  it("logs the error of an unsuccessful move", async () => {
    storeLegacy("{");
    await moveLegacyHistoryOnStart();
    expect(console.error).toHaveBeenCalledWith("Migration error:", "Failed to parse legacy chat history data");
  });
});
