// The window's one handle on the conversations and prompts database, reached
// through the core's SQL facility. Values are always bound, never spliced.
import { invoke } from "@/bus";
import { errorText } from "@/bus/errors";

export const DB_NAME = "sqlite:ostrel.db";

/** A value SQLite can bind through the bus. */
export type SqlValue = string | number | null;

export interface SqlStatement {
  query: string;
  values: SqlValue[];
}

/** A select answered with the column names once and each row as a list in column order. */
export interface ColumnarRows {
  columns: string[];
  rows: unknown[][];
}

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

export interface Database {
  /** The name the facility answered `sql.load` with. */
  readonly db: string;
  execute(query: string, values?: SqlValue[]): Promise<ExecuteResult>;
  select<Row>(query: string, values?: SqlValue[]): Promise<Row[]>;
  /** The same rows in a far shorter answer; for selects of many rows. */
  selectColumns(query: string, values?: SqlValue[]): Promise<ColumnarRows>;
  /** All statements in one transaction, rolled back whole when one fails. */
  batch(statements: SqlStatement[]): Promise<ExecuteResult[]>;
}

// The bus rejects with bare texts; callers get Error objects with that text.
function asError(e: unknown): Error {
  return e instanceof Error ? e : new Error(errorText(e));
}

function handle(db: string): Database {
  return {
    db,
    async execute(query, values = []) {
      try {
        return await invoke<ExecuteResult>("sql.execute", { db, query, values });
      } catch (e) {
        throw asError(e);
      }
    },
    async select<Row>(query: string, values: SqlValue[] = []) {
      try {
        return await invoke<Row[]>("sql.select", { db, query, values });
      } catch (e) {
        throw asError(e);
      }
    },
    async selectColumns(query, values = []) {
      try {
        return await invoke<ColumnarRows>("sql.select", { db, query, values, columnar: true });
      } catch (e) {
        throw asError(e);
      }
    },
    async batch(statements) {
      if (statements.length === 0) return [];
      try {
        return await invoke<ExecuteResult[]>("sql.batch", { db, statements });
      } catch (e) {
        throw asError(e);
      }
    },
  };
}

// Shared by concurrent first callers; dropped on failure so the next call retries.
let opening: Promise<Database> | null = null;

/** The window's database handle, opened on first use. */
export function getDatabase(): Promise<Database> {
  if (!opening) {
    const attempt = invoke<string>("sql.load", { db: DB_NAME }).then(
      (db) => handle(typeof db === "string" && db !== "" ? db : DB_NAME),
      (e: unknown) => {
        if (opening === attempt) opening = null;
        throw new Error("Failed to initialize database: " + errorText(e));
      },
    );
    opening = attempt;
  }
  return opening;
}

/** Closes the window's handle; the next getDatabase opens it again. */
export async function closeDatabase(): Promise<void> {
  const current = opening;
  opening = null;
  if (!current) return;
  let db: Database;
  try {
    db = await current;
  } catch {
    return;
  }
  await invoke<null>("sql.close", { db: db.db });
}
