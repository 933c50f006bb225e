// Test double of the core's SQL facility: serves sql.load/execute/select/batch/close
// on the fake bridge with better-sqlite3 over a real file, migrated with the
// repository's own migration files. Only tests import this.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import BetterSqlite3 from "better-sqlite3";
import { installFakeBridge, type FakeBridge } from "@/bus/testing";
import type { CommandArgs } from "@/bus";
import { closeDatabase } from "../database";

export type Sqlite = BetterSqlite3.Database;

const MIGRATIONS_DIR = join(import.meta.dirname, "../../../../migrations");
const MIGRATIONS_TABLE = "_ostrel_migrations";

export interface Migration {
  version: number;
  description: string;
  sql: string;
}

/** The files of migrations/, in version order. */
export function readMigrations(): Migration[] {
  return readdirSync(MIGRATIONS_DIR)
    .map((file) => /^(\d{4})_(.+)\.sql$/.exec(file))
    .filter((m): m is RegExpExecArray => m !== null)
    .map((m) => ({
      version: Number(m[1]),
      description: m[2]!,
      sql: readFileSync(join(MIGRATIONS_DIR, m[0]), "utf8"),
    }))
    .sort((a, b) => a.version - b.version);
}

/** Runs the migrations not yet recorded in the file; answers the versions applied. */
export function applyMigrations(sqlite: Sqlite): number[] {
  sqlite.exec(
    `CREATE TABLE IF NOT EXISTS ${MIGRATIONS_TABLE} (version INTEGER PRIMARY KEY, description TEXT NOT NULL, applied_at INTEGER NOT NULL)`,
  );
  const recorded = sqlite.prepare(`SELECT 1 FROM ${MIGRATIONS_TABLE} WHERE version = ?`);
  const record = sqlite.prepare(
    `INSERT INTO ${MIGRATIONS_TABLE} (version, description, applied_at) VALUES (?, ?, ?)`,
  );
  const applied: number[] = [];
  for (const m of readMigrations()) {
    sqlite.transaction(() => {
      if (recorded.get(m.version)) return;
      sqlite.exec(m.sql);
      record.run(m.version, m.description, Date.now());
      applied.push(m.version);
    })();
  }
  return applied;
}

/** A connection configured as the core configures its own. */
export function openSqlite(file: string): Sqlite {
  const sqlite = new BetterSqlite3(file);
  try {
    sqlite.pragma("foreign_keys = ON");
    sqlite.pragma("journal_mode = WAL");
    sqlite.pragma("busy_timeout = 5000");
    if (sqlite.pragma("foreign_keys", { simple: true }) !== 1) {
      throw new Error("foreign keys could not be turned on");
    }
    return sqlite;
  } catch (e) {
    sqlite.close();
    throw e;
  }
}

type Bindable = string | number | bigint | null;

// The core binds JSON integers as INTEGER and booleans as 0/1; objects are refused.
function bindable(values: unknown): Bindable[] {
  if (values === undefined || values === null) return [];
  if (!Array.isArray(values)) throw new Error("the values must be a list");
  return values.map((v, i) => {
    if (v === null || typeof v === "string") return v;
    if (typeof v === "boolean") return v ? 1n : 0n;
    if (typeof v === "number") return Number.isSafeInteger(v) ? BigInt(v) : v;
    throw new Error(
      `value ${i + 1} is ${Array.isArray(v) ? "a list" : "an object"}: only null, numbers, booleans and text can be bound`,
    );
  });
}

function databaseError(e: unknown): string {
  if (e instanceof BetterSqlite3.SqliteError) {
    return `error returned from database: (${e.code}) ${e.message}`;
  }
  return e instanceof Error ? e.message : String(e);
}

export interface StatementCall {
  command: "sql.execute" | "sql.select" | "sql.batch";
  query: string;
  values: unknown[];
  /** A select answered as {columns, rows} with each row a list, as the core does on request. */
  columnar?: boolean;
}

/** Answers a failure text for a statement that must fail, or nothing. */
export type FailureRule = (statement: StatementCall) => string | undefined;

/** Batches (every save) held back until released, as a busy database holds them. */
export interface BatchHold {
  /** Resolves once `count` batches wait behind the hold. */
  waiting(count?: number): Promise<void>;
  /** Lets the held batches and every later one run. */
  release(): void;
}

export interface SqliteBridge {
  readonly bridge: FakeBridge;
  /** The database file that "sqlite:ostrel.db" stands for. */
  readonly file: string;
  /** A second connection on the file, migrated, for arranging and checking rows. */
  direct(): Sqlite;
  /** Statements matching the rule fail with its text (inside a batch, after those before it ran). */
  failWhen(rule: FailureRule | null): void;
  /** Every statement the store ran, in order. */
  readonly statements: StatementCall[];
  /** How often sql.load ran. */
  readonly loads: number;
  /** Holds back every sql.batch from now until the hold is released. */
  holdBatches(): BatchHold;
  dispose(): Promise<void>;
}

export interface SqliteBridgeOptions {
  /** Another window's view of the same file; a fresh temporary file by default. */
  file?: string;
}

/** Installs the fake bridge with the SQL facility over a real SQLite file. */
export function installSqliteBridge(options: SqliteBridgeOptions = {}): SqliteBridge {
  const dir = options.file ? null : mkdtempSync(join(tmpdir(), "ostrel-store-"));
  const file = options.file ?? join(dir!, "ostrel.db");
  const bridge = installFakeBridge();
  const statements: StatementCall[] = [];
  let connection: Sqlite | null = null;
  let directConnection: Sqlite | null = null;
  let rule: FailureRule | null = null;
  let loads = 0;
  let hold: { held: number; opened: Promise<void>; changed: () => void } | null = null;

  const open = (args: CommandArgs): Sqlite => {
    const name = args["db"];
    if (name !== "sqlite:ostrel.db") throw new Error(`unknown database ${String(name)}`);
    if (!connection) throw new Error(`database ${name} is not loaded`);
    return connection;
  };

  const run = (sqlite: Sqlite, call: StatementCall) => {
    statements.push(call);
    const failure = rule?.(call);
    if (failure !== undefined) throw new Error(failure);
    const stmt = sqlite.prepare(call.query);
    const values = bindable(call.values);
    if (call.command === "sql.select" && stmt.reader) {
      if (!call.columnar) return stmt.all(...values);
      const columns = stmt.columns().map((c) => c.name);
      return { columns, rows: stmt.raw(true).all(...values) };
    }
    const info = stmt.run(...values);
    return { rowsAffected: info.changes, lastInsertId: Number(info.lastInsertRowid) };
  };

  const wrap = <T>(action: () => T): T => {
    try {
      return action();
    } catch (e) {
      throw databaseError(e);
    }
  };

  bridge.handle("sql.load", (args) =>
    wrap(() => {
      loads += 1;
      if (args["db"] !== "sqlite:ostrel.db") throw new Error(`unknown database ${String(args["db"])}`);
      if (!connection) {
        const sqlite = openSqlite(file);
        try {
          applyMigrations(sqlite);
        } catch (e) {
          sqlite.close();
          throw e;
        }
        connection = sqlite;
      }
      return args["db"];
    }),
  );
  bridge.handle("sql.execute", (args) =>
    wrap(() => {
      const sqlite = open(args);
      const call: StatementCall = {
        command: "sql.execute",
        query: String(args["query"]),
        values: (args["values"] as unknown[] | undefined) ?? [],
      };
      const result = run(sqlite, call);
      return Array.isArray(result) ? { rowsAffected: 0, lastInsertId: 0 } : result;
    }),
  );
  bridge.handle("sql.select", (args) =>
    wrap(() => {
      const sqlite = open(args);
      const columnar = args["columnar"] ?? false;
      if (typeof columnar !== "boolean") throw new Error("columnar must be a boolean");
      const result = run(sqlite, {
        command: "sql.select",
        query: String(args["query"]),
        values: (args["values"] as unknown[] | undefined) ?? [],
        ...(columnar ? { columnar } : {}),
      });
      if (Array.isArray(result)) return result;
      if ("columns" in result) return result;
      return columnar ? { columns: [], rows: [] } : [];
    }),
  );
  bridge.handle("sql.batch", async (args) => {
    const current = hold;
    if (current) {
      current.held += 1;
      current.changed();
      await current.opened;
    }
    return wrap(() => {
      const sqlite = open(args);
      const list = args["statements"];
      if (!Array.isArray(list)) throw new Error("statements must be a list");
      return sqlite.transaction(() =>
        list.map((item: { query?: unknown; values?: unknown }, i) => {
          try {
            const result = run(sqlite, {
              command: "sql.batch",
              query: String(item.query),
              values: (item.values as unknown[] | undefined) ?? [],
            });
            return Array.isArray(result) ? { rowsAffected: 0, lastInsertId: 0 } : result;
          } catch (e) {
            throw new Error(`statement ${i + 1}: ${databaseError(e)}`);
          }
        }),
      )();
    });
  });
  bridge.handle("sql.close", () => {
    connection?.close();
    connection = null;
    return null;
  });

  return {
    bridge,
    file,
    statements,
    get loads() {
      return loads;
    },
    direct() {
      if (!directConnection) {
        directConnection = openSqlite(file);
        applyMigrations(directConnection);
      }
      return directConnection;
    },
    failWhen(next) {
      rule = next;
    },
    holdBatches() {
      let open = () => {};
      const listeners = new Set<() => void>();
      const current = {
        held: 0,
        opened: new Promise<void>((resolve) => (open = resolve)),
        changed: () => {
          for (const listener of [...listeners]) listener();
        },
      };
      hold = current;
      return {
        waiting: (count = 1) =>
          new Promise<void>((resolve) => {
            const check = () => {
              if (current.held < count) return;
              listeners.delete(check);
              resolve();
            };
            listeners.add(check);
            check();
          }),
        release: () => {
          if (hold === current) hold = null;
          open();
        },
      };
    },
    async dispose() {
      await closeDatabase().catch(() => {});
      connection?.close();
      connection = null;
      directConnection?.close();
      directConnection = null;
      bridge.uninstall();
      if (dir) rmSync(dir, { recursive: true, force: true });
    },
  };
}
