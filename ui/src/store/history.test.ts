import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getDatabase } from "./database";
import type { Conversation, Message } from "./conversations";
import {
  createConversation,
  deleteAllConversations,
  deleteConversation,
  deleteConversations,
  getAllConversations,
  getConversationById,
  LIST_CONVERSATION_SUMMARIES,
  listConversationSummaries,
  saveConversation,
  updateConversation,
} from "./history";
import { installSqliteBridge, type SqliteBridge } from "./testing/sqlite-bridge";

let sql: SqliteBridge;

beforeEach(() => {
  sql = installSqliteBridge();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
});

afterEach(async () => {
  await sql.dispose();
});

function message(id: string, timestamp: number, extra: Partial<Message> = {}): Message {
  return { id, role: id.endsWith("assistant") ? "assistant" : "user", content: `text of ${id}`, timestamp, ...extra };
}

function conversation(id: string, messages: Message[], extra: Partial<Conversation> = {}): Conversation {
  return { id, title: `Title ${id}`, messages, createdAt: 100, updatedAt: 200, ...extra };
}

function rows(query: string, ...values: unknown[]) {
  return sql.direct().prepare(query).all(...values);
}

function count(table: string): number {
  return (sql.direct().prepare(`SELECT COUNT(*) AS n FROM ${table}`).get() as { n: number }).n;
}

/** Statements run since the database was opened, without the opening itself. */
function storeStatements() {
  return sql.statements.map((s) => s.query);
}

describe("saving and reading back", () => {
  it("round-trips a conversation with attachments, hostile text and every role", async () => {
    const files = [{ id: "1", name: "a.png", type: "image/png", base64: "AAAA", size: 4 }];
    const c = conversation("conv_1", [
      message("m_system", 5, { role: "system" }),
      message("m_user", 10, { content: "'); DROP TABLE conversations; --", attachedFiles: files }),
      message("m_assistant", 11, { content: "ünïcødé 🚀 \"quoted\"\nline" }),
    ], { title: "Robert'); --" });
    await expect(saveConversation(c)).resolves.toBe(c);

    const stored = await getConversationById("conv_1");
    expect(stored).toEqual({ ...c, updatedAt: 11 });
    expect(stored!.messages[0]).not.toHaveProperty("attachedFiles");
    expect(rows("SELECT attached_files FROM messages WHERE id = 'm_system'")).toEqual([{ attached_files: null }]);
  });

  it("uses now for missing conversation times", async () => {
    vi.spyOn(Date, "now").mockReturnValue(4242);
    const c = { id: "c", title: "t", messages: [] } as unknown as Conversation;
    await createConversation(c);
    expect(rows("SELECT created_at, updated_at FROM conversations")).toEqual([{ created_at: 4242, updated_at: 4242 }]);
  });

  it.each([
    {
      case: "a message with a negative timestamp is skipped, the others stored",
      saves: [conversation("c", [message("a", 1), message("b", -1), message("c", 3)])],
      ids: ["a", "c"],
    },
    {
      case: "saving the same record twice keeps one copy of each message",
      saves: [
        conversation("c", [message("a", 1), message("b", 2)]),
        conversation("c", [message("a", 1), message("b", 2)]),
      ],
      ids: ["a", "b"],
    },
    {
      case: "a later save replaces the messages whole",
      saves: [
        conversation("c", [message("a", 1), message("b", 2)]),
        conversation("c", [message("a", 1), message("x", 3), message("y", 4)]),
      ],
      ids: ["a", "x", "y"],
    },
    {
      case: "messages out of order are read back by timestamp",
      saves: [conversation("c", [message("late", 30), message("early", 10), message("mid", 20)])],
      ids: ["early", "mid", "late"],
    },
  ])("$case", async ({ saves, ids }) => {
    for (const c of saves) await saveConversation(c);
    expect(count("conversations")).toBe(1);
    expect((await getConversationById("c"))!.messages.map((m) => m.id)).toEqual(ids);
    expect((await getAllConversations())[0]!.messages.map((m) => m.id)).toEqual(ids);
  });

  it("keeps updated_at at the timestamp of the message inserted last", async () => {
    await saveConversation(conversation("c", [message("a", 5), message("b", 9), message("c", 7)], { updatedAt: 1 }));
    expect((await getConversationById("c"))!.updatedAt).toBe(7);
  });

  it.each([
    { stored: null, expected: undefined, logged: false },
    { stored: "", expected: undefined, logged: false },
    { stored: "{not json", expected: undefined, logged: true },
    { stored: "{\"a\":1}", expected: undefined, logged: false },
    { stored: "[{\"id\":\"f\"}]", expected: [{ id: "f" }], logged: false },
  ])("reads attached_files $stored as $expected, alone and in the listing", async ({ stored, expected, logged }) => {
    await saveConversation(conversation("c", [message("a", 1)]));
    sql.direct().prepare("UPDATE messages SET attached_files = ?").run(stored);
    for (const read of [async () => (await getConversationById("c"))!, async () => (await getAllConversations())[0]!]) {
      vi.mocked(console.error).mockClear();
      const [m] = (await read()).messages;
      expect(m!.attachedFiles).toEqual(expected);
      expect("attachedFiles" in m!).toBe(expected !== undefined);
      const parseLogged = vi.mocked(console.error).mock.calls.some((call) => call[0] === "Failed to parse JSON:");
      expect(parseLogged).toBe(logged);
    }
  });
});

describe("listing", () => {
  it("runs no message query on an empty database", async () => {
    await expect(getAllConversations()).resolves.toEqual([]);
    expect(storeStatements()).toEqual(["SELECT * FROM conversations ORDER BY updated_at DESC"]);
  });

  it("lists the most recently updated first, each with only its own messages", async () => {
    await saveConversation(conversation("old", [message("o1", 10)]));
    await saveConversation(conversation("new", [message("n2", 50), message("n1", 40)]));
    await saveConversation(conversation("empty", [], { updatedAt: 30 }));
    const list = await getAllConversations();
    expect(list.map((c) => [c.id, c.updatedAt, c.messages.map((m) => m.id)])).toEqual([
      // updated_at follows the message inserted last (n1), not the newest one.
      ["new", 40, ["n1", "n2"]],
      ["empty", 30, []],
      ["old", 10, ["o1"]],
    ]);
  });

  it("leaves out a conversation stored between its two statements", async () => {
    await saveConversation(conversation("old", [message("o1", 10)]));
    sql.failWhen((s) => {
      if (s.query.startsWith("SELECT * FROM messages")) {
        sql.direct().prepare("INSERT INTO conversations VALUES ('late', 't', 1, 99)").run();
        sql.direct().prepare("INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES ('l1', 'late', 'user', 'x', 99)").run();
      }
      return undefined;
    });
    const list = await getAllConversations();
    expect(list.map((c) => [c.id, c.messages.map((m) => m.id)])).toEqual([["old", ["o1"]]]);
  });

  it("lists 40,000 conversations without binding a value per conversation", async () => {
    const total = 40_000;
    const db = sql.direct();
    const addConversation = db.prepare("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)");
    const addMessage = db.prepare(
      "INSERT INTO messages (id, conversation_id, role, content, timestamp, attached_files) VALUES (?, ?, ?, ?, ?, NULL)",
    );
    db.transaction(() => {
      for (let i = 0; i < total; i++) {
        const id = `conv_${String(i).padStart(5, "0")}`;
        addConversation.run(id, `t${i}`, i, 0);
        // Inserted newest first: the list must still come back oldest first.
        addMessage.run(`${id}_b`, id, "assistant", "answer", i * 10 + 1);
        addMessage.run(`${id}_a`, id, "user", "question", i * 10);
      }
    })();

    const list = await getAllConversations();
    expect(list).toHaveLength(total);
    list.forEach((c, index) => {
      const i = total - 1 - index;
      const id = `conv_${String(i).padStart(5, "0")}`;
      if (c.id !== id || c.updatedAt !== i * 10 || c.messages.length !== 2 || c.messages[0]!.id !== `${id}_a` || c.messages[1]!.id !== `${id}_b`) {
        throw new Error(`conversation ${index} is wrong: ${JSON.stringify(c)}`);
      }
    });
    expect(Math.max(...sql.statements.map((s) => s.values.length))).toBe(0);

    await expect(deleteConversations(list.map((c) => c.id))).resolves.toBe(true);
    expect([count("conversations"), count("messages")]).toEqual([0, 0]);
    expect(Math.max(...sql.statements.map((s) => s.values.length))).toBeLessThan(1000);
    // A generous runner limit for the data volume on a loaded machine; nothing here is timed.
  }, 120_000);
});

describe("the history list's summaries", () => {
  it("gives each conversation's counts and times in one statement that reads no message text", async () => {
    await saveConversation(conversation("old", [message("o1", 10)], { title: "<img src=x onerror=alert(1)>" }));
    await saveConversation(conversation("new", [message("n1", 40), message("n2_assistant", 41)], { createdAt: 7 }));
    await saveConversation(conversation("empty", [], { updatedAt: 30 }));
    sql.statements.length = 0;

    await expect(listConversationSummaries()).resolves.toEqual([
      { id: "new", title: "Title new", createdAt: 7, updatedAt: 41, messageCount: 2 },
      { id: "empty", title: "Title empty", createdAt: 100, updatedAt: 30, messageCount: 0 },
      { id: "old", title: "<img src=x onerror=alert(1)>", createdAt: 100, updatedAt: 10, messageCount: 1 },
    ]);
    expect(storeStatements()).toEqual([LIST_CONVERSATION_SUMMARIES]);
    expect(LIST_CONVERSATION_SUMMARIES).not.toMatch(/content|attached_files|SELECT \*/);
  });

  it("counts on the conversation index instead of scanning the messages per conversation", () => {
    const plan = sql
      .direct()
      .prepare(`EXPLAIN QUERY PLAN ${LIST_CONVERSATION_SUMMARIES}`)
      .all()
      .map((row) => (row as { detail: string }).detail)
      .join("\n");
    expect(plan).toMatch(/SEARCH m USING (COVERING )?INDEX idx_messages_conversation/);
    expect(plan).not.toMatch(/SCAN m\b/);
  });

  it("is empty on an empty database", async () => {
    await expect(listConversationSummaries()).resolves.toEqual([]);
  });
});

describe("invalid records and ids write nothing", () => {
  const valid = () => conversation("c", [message("a", 1)]);
  it.each([
    { case: "no id", c: { ...valid(), id: undefined }, log: "Invalid conversation: missing or invalid id" },
    { case: "an empty id", c: { ...valid(), id: "" }, log: "Invalid conversation: missing or invalid id" },
    { case: "a numeric id", c: { ...valid(), id: 7 }, log: "Invalid conversation: missing or invalid id" },
    { case: "an empty title", c: { ...valid(), title: "" }, log: "Invalid conversation: missing or invalid title" },
    { case: "messages not a list", c: { ...valid(), messages: {} }, log: "Invalid conversation: messages is not an array" },
    { case: "not a record", c: null, log: "Invalid conversation: missing or invalid id" },
  ])("a conversation with $case", async ({ c, log }) => {
    for (const operation of [createConversation, updateConversation, saveConversation]) {
      await expect(operation(c as unknown as Conversation)).rejects.toThrow("Invalid conversation data");
    }
    expect(console.error).toHaveBeenCalledWith(log);
    expect(sql.statements).toEqual([]);
  });

  it.each([
    { case: "no id", m: { ...message("x", 1), id: "" }, log: "Invalid message: missing or invalid id" },
    { case: "an unknown role", m: { ...message("x", 1), role: "tool" }, log: "Invalid message: missing or invalid role" },
    { case: "content not text", m: { ...message("x", 1), content: 5 }, log: "Invalid message: content must be a string" },
    { case: "a negative timestamp", m: message("x", -5), log: "Invalid message: invalid timestamp" },
    { case: "a text timestamp", m: { ...message("x", 1), timestamp: "1" }, log: "Invalid message: invalid timestamp" },
    { case: "a NaN timestamp", m: message("x", Number.NaN), log: "Invalid message: invalid timestamp" },
  ])("a message with $case is skipped on create and on update", async ({ m, log }) => {
    const c = conversation("c", [message("a", 1), m as Message]);
    await createConversation(c);
    expect(console.warn).toHaveBeenCalledWith("Skipping invalid message in conversation creation", m);
    await updateConversation(c);
    expect(console.warn).toHaveBeenCalledWith("Skipping invalid message in conversation update", m);
    expect(console.error).toHaveBeenCalledWith(log);
    expect(rows("SELECT id FROM messages")).toEqual([{ id: "a" }]);
  });

  it("accepts a timestamp of 0", async () => {
    await createConversation(conversation("c", [message("a", 0)]));
    expect(rows("SELECT timestamp FROM messages")).toEqual([{ timestamp: 0 }]);
  });

  it.each(["", undefined, 42])("runs no statement for the conversation id %j", async (id) => {
    await saveConversation(conversation("keep", [message("a", 1)]));
    sql.statements.length = 0;
    await expect(getConversationById(id as string)).resolves.toBeNull();
    await expect(deleteConversation(id as string)).resolves.toBe(false);
    expect(console.error).toHaveBeenCalledWith("Invalid conversation id");
    expect(sql.statements).toEqual([]);
    expect(count("conversations")).toBe(1);
  });

  it.each([[[]], [["", 3]], [undefined]])("deleteConversations(%j) runs nothing and yields false", async (ids) => {
    await expect(deleteConversations(ids as string[])).resolves.toBe(false);
    expect(console.error).toHaveBeenCalledWith("No conversation IDs provided");
    expect(sql.statements).toEqual([]);
  });
});

describe("failures", () => {
  it("leaves the old messages when the rewrite fails midway", async () => {
    await saveConversation(conversation("c", [message("a", 1), message("b", 2)], { title: "Old" }));
    sql.statements.length = 0;
    // Fails the second new message: the title update, the delete and the first insert already ran.
    sql.failWhen((s) => (s.command === "sql.batch" && s.values[0] === "n2" ? "disk I/O error" : undefined));

    const update = updateConversation(conversation("c", [message("n1", 3), message("n2", 4)], { title: "New" }));
    await expect(update).rejects.toThrow("statement 4: disk I/O error");

    expect(sql.statements.filter((s) => s.command === "sql.batch").map((s) => s.values[0])).toEqual(["New", "c", "n1", "n2"]);
    const stored = await getConversationById("c");
    expect(stored!.title).toBe("Old");
    expect(stored!.messages.map((m) => m.id)).toEqual(["a", "b"]);
    expect(stored!.updatedAt).toBe(2);
    expect(console.error).toHaveBeenCalledWith("Failed to insert new messages, restoring backup:", expect.any(Error));
    expect(console.error).toHaveBeenCalledWith("Failed to update conversation:", expect.any(Error));
  });

  it("leaves the old messages when two new messages share an id", async () => {
    await saveConversation(conversation("c", [message("a", 1)]));
    await expect(saveConversation(conversation("c", [message("d", 2), message("d", 3)]))).rejects.toThrow(
      /UNIQUE constraint failed: messages\.id/,
    );
    expect(rows("SELECT id FROM messages")).toEqual([{ id: "a" }]);
    expect(console.error).toHaveBeenCalledWith("Failed to save conversation:", expect.any(Error));
  });

  it("refuses to move a message that belongs to another conversation", async () => {
    await saveConversation(conversation("one", [message("shared", 1)]));
    await saveConversation(conversation("two", [message("b", 1)]));
    await expect(saveConversation(conversation("two", [message("shared", 2)]))).rejects.toThrow(/UNIQUE/);
    expect(rows("SELECT id, conversation_id FROM messages ORDER BY id")).toEqual([
      { id: "b", conversation_id: "two" },
      { id: "shared", conversation_id: "one" },
    ]);
  });

  it.each([
    { case: "without messages", messages: [] },
    { case: "with messages", messages: [message("a", 1)] },
  ])("updating a conversation that is not stored fails with Conversation not found ($case)", async ({ messages }) => {
    await expect(updateConversation(conversation("ghost", messages))).rejects.toThrow("Conversation not found");
    expect([count("conversations"), count("messages")]).toEqual([0, 0]);
  });

  it("leaves no conversation row behind when a message insert fails", async () => {
    await expect(createConversation(conversation("c", [message("a", 1), message("a", 2)]))).rejects.toThrow(/UNIQUE/);
    expect([count("conversations"), count("messages")]).toEqual([0, 0]);
    expect(console.error).toHaveBeenCalledWith("Failed to create conversation:", expect.any(Error));
  });

  it("creating a conversation whose id is taken leaves the stored one intact", async () => {
    await createConversation(conversation("c", [message("a", 1)]));
    await expect(createConversation(conversation("c", [message("b", 2)]))).rejects.toThrow(/UNIQUE/);
    expect(rows("SELECT id FROM messages")).toEqual([{ id: "a" }]);
    expect(count("conversations")).toBe(1);
  });

  it("reading one conversation never raises", async () => {
    await saveConversation(conversation("c", []));
    sql.failWhen(() => "database is locked");
    await expect(getConversationById("c")).resolves.toBeNull();
    expect(console.error).toHaveBeenCalledWith("Failed to get conversation c:", expect.any(Error));
  });

  it.each([
    { name: "deleteConversation", run: () => deleteConversation("c"), log: "Failed to delete conversation c:" },
    { name: "deleteConversations", run: () => deleteConversations(["c"]), log: "Failed to delete conversations:" },
    { name: "deleteAllConversations", run: () => deleteAllConversations(), log: "Failed to delete all conversations:" },
  ])("$name logs and passes a database error on", async ({ run, log }) => {
    await saveConversation(conversation("c", [message("a", 1)]));
    sql.failWhen(() => "database is locked");
    await expect(run()).rejects.toThrow("database is locked");
    expect(console.error).toHaveBeenCalledWith(log, expect.any(Error));
    sql.failWhen(null);
    expect(count("messages")).toBe(1);
  });
});

describe("deleting", () => {
  beforeEach(async () => {
    for (const id of ["a", "b", "c"]) await saveConversation(conversation(id, [message(`${id}1`, 1), message(`${id}2`, 2)]));
  });

  /** What the store announced over the event channel, which reaches every window. */
  const announced = () =>
    sql.bridge
      .callsTo("events.emit")
      .map((c) => c.args)
      .filter((a) => a["event"] === "conversationDeleted")
      .map((a) => a["payload"]);

  it("deletes one conversation with its messages and tells every window, once", async () => {
    await expect(deleteConversation("b")).resolves.toBe(true);
    await expect(deleteConversation("b")).resolves.toBe(false);
    expect(rows("SELECT id FROM conversations ORDER BY id")).toEqual([{ id: "a" }, { id: "c" }]);
    expect(count("messages")).toBe(4);
    expect(announced()).toEqual([{ ids: ["b"], all: false }]);
  });

  it.each([
    { ids: ["a", "c"], result: true, left: ["b"], told: [{ ids: ["a", "c"], all: false }] },
    { ids: ["a", "missing"], result: true, left: ["b", "c"], told: [{ ids: ["a", "missing"], all: false }] },
    { ids: ["missing"], result: false, left: ["a", "b", "c"], told: [] },
    { ids: ["a", "a"], result: true, left: ["b", "c"], told: [{ ids: ["a"], all: false }] },
  ])("deleteConversations($ids) yields $result", async ({ ids, result, left, told }) => {
    await expect(deleteConversations(ids)).resolves.toBe(result);
    expect(rows("SELECT id FROM conversations ORDER BY id").map((r) => (r as { id: string }).id)).toEqual(left);
    expect(count("messages")).toBe(left.length * 2);
    expect(announced()).toEqual(told);
  });

  it("deletes everything and tells every window", async () => {
    await deleteAllConversations();
    expect([count("conversations"), count("messages")]).toEqual([0, 0]);
    expect(announced()).toEqual([{ ids: [], all: true }]);
  });

  it.each([
    { name: "deleteConversation", run: () => deleteConversation("a") },
    { name: "deleteConversations", run: () => deleteConversations(["a"]) },
    { name: "deleteAllConversations", run: () => deleteAllConversations() },
  ])("$name announces nothing when the deletion fails", async ({ run }) => {
    sql.failWhen(() => "database is locked");
    await expect(run()).rejects.toThrow("database is locked");
    expect(announced()).toEqual([]);
  });

  it("a deletion whose announcement fails still counts as done", async () => {
    sql.bridge.handle("events.emit", () => {
      throw "the channel is gone";
    });
    await expect(deleteConversation("a")).resolves.toBe(true);
    expect(console.error).toHaveBeenCalledWith("Failed to announce deleted conversations:", "the channel is gone");
    expect(count("conversations")).toBe(2);
  });
});

describe("a database that cannot be opened", () => {
  beforeEach(async () => {
    const { writeFileSync } = await import("node:fs");
    writeFileSync(sql.file, "this is not a database, only text long enough for a header".repeat(4));
  });

  const initError = "Failed to initialize database: error returned from database: (SQLITE_NOTADB) file is not a database";
  const c = conversation("c", [message("a", 1)]);

  it.each([
    { name: "createConversation", run: () => createConversation(c) },
    { name: "updateConversation", run: () => updateConversation(c) },
    { name: "saveConversation", run: () => saveConversation(c) },
    { name: "getAllConversations", run: () => getAllConversations() },
    { name: "deleteConversation", run: () => deleteConversation("c") },
    { name: "deleteConversations", run: () => deleteConversations(["c"]) },
    { name: "deleteAllConversations", run: () => deleteAllConversations() },
  ])("$name fails with the initialize error, and the next call opens it again", async ({ run }) => {
    for (let attempt = 0; attempt < 2; attempt++) {
      const loads = sql.loads;
      await expect(run()).rejects.toThrow(initError);
      expect(sql.loads).toBeGreaterThan(loads);
    }
    expect(sql.statements).toEqual([]);

    const { rmSync } = await import("node:fs");
    rmSync(sql.file);
    const outcome = await run().then(
      () => "done",
      (e: unknown) => String(e),
    );
    expect(outcome).not.toContain("Failed to initialize database");
    const loads = sql.loads;
    await getDatabase();
    expect(sql.loads).toBe(loads);
  });

  it("getConversationById yields nothing and logs the initialize error", async () => {
    await expect(getConversationById("c")).resolves.toBeNull();
    expect(console.error).toHaveBeenCalledWith("Failed to get conversation c:", new Error(initError));
  });
});
