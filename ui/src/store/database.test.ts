import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "@/bus/testing";
import { closeDatabase, DB_NAME, getDatabase } from "./database";

/** A fake core that answers sql.close, so that each test can drop the window's handle. */
function installFakeCore() {
  const bridge = installFakeBridge();
  bridge.handle("sql.close", () => null);
  return bridge;
}

afterEach(async () => {
  await closeDatabase().catch(() => {});
});

describe("getDatabase", () => {
  it("opens the database once per window and keeps the handle", async () => {
    const bridge = installFakeCore();
    bridge.handle("sql.load", (args) => args["db"]);
    const [a, b] = await Promise.all([getDatabase(), getDatabase()]);
    const c = await getDatabase();
    expect(a).toBe(b);
    expect(c).toBe(a);
    expect(bridge.callsTo("sql.load").map((call) => call.args)).toEqual([{ db: DB_NAME }]);
    expect(a.db).toBe("sqlite:ostrel.db");
  });

  it("fails every waiting caller with the initialize error and opens again on the next call", async () => {
    const bridge = installFakeCore();
    const first = getDatabase();
    const second = getDatabase();
    bridge.reject(await bridge.waitForCall("sql.load"), "unable to open database file");
    await expect(first).rejects.toThrow("Failed to initialize database: unable to open database file");
    await expect(second).rejects.toThrow("Failed to initialize database: unable to open database file");

    const retry = getDatabase();
    bridge.resolve(await bridge.waitForCall("sql.load"), DB_NAME);
    await expect(retry).resolves.toMatchObject({ db: DB_NAME });
    expect(bridge.callsTo("sql.load")).toHaveLength(2);
  });

  it("passes statements, values and batches to the facility under the loaded name", async () => {
    const bridge = installFakeCore();
    bridge.handle("sql.load", () => "sqlite:ostrel.db");
    bridge.handle("sql.execute", () => ({ rowsAffected: 1, lastInsertId: 7 }));
    bridge.handle("sql.select", (args) => (args["columnar"] ? { columns: ["id"], rows: [[1]] } : [{ id: 1 }]));
    bridge.handle("sql.batch", (args) => (args["statements"] as unknown[]).map(() => ({ rowsAffected: 1, lastInsertId: 0 })));
    const db = await getDatabase();
    await expect(db.execute("DELETE FROM t WHERE id = ?", [1])).resolves.toEqual({ rowsAffected: 1, lastInsertId: 7 });
    await expect(db.select("SELECT * FROM t WHERE id = ?", ["x"])).resolves.toEqual([{ id: 1 }]);
    await expect(db.selectColumns("SELECT * FROM t")).resolves.toEqual({ columns: ["id"], rows: [[1]] });
    await db.batch([{ query: "DELETE FROM t", values: [] }]);
    await expect(db.batch([])).resolves.toEqual([]);
    expect(bridge.calls.slice(1).map((c) => [c.name, c.args])).toEqual([
      ["sql.execute", { db: DB_NAME, query: "DELETE FROM t WHERE id = ?", values: [1] }],
      ["sql.select", { db: DB_NAME, query: "SELECT * FROM t WHERE id = ?", values: ["x"] }],
      ["sql.select", { db: DB_NAME, query: "SELECT * FROM t", values: [], columnar: true }],
      ["sql.batch", { db: DB_NAME, statements: [{ query: "DELETE FROM t", values: [] }] }],
    ]);
  });

  it("turns the facility's error texts into errors with that message", async () => {
    const bridge = installFakeCore();
    bridge.handle("sql.load", () => DB_NAME);
    bridge.handle("sql.execute", () => {
      throw "error returned from database: (code: 19) constraint failed";
    });
    const db = await getDatabase();
    const failure = await db.execute("INSERT INTO t VALUES (?)", [1]).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe("error returned from database: (code: 19) constraint failed");
  });

  it("closes the handle and opens it again afterwards", async () => {
    const bridge = installFakeCore();
    bridge.handle("sql.load", () => DB_NAME);
    const before = await getDatabase();
    await closeDatabase();
    const after = await getDatabase();
    expect(after).not.toBe(before);
    expect(bridge.calls.map((c) => c.name)).toEqual(["sql.load", "sql.close", "sql.load"]);
  });
});
