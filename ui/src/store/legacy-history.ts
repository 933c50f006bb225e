// One-time move of the history that earlier versions kept in the UI settings
// store ("chat_history") into the database.
import { OTHER_STORAGE_KEYS } from "@/engine/settings/keys";
import { safeLocalStorage, type SafeStorage } from "@/engine/settings/safe-storage";
import { getDatabase, type SqlStatement } from "./database";
import { attachedFilesColumn, timeOrNow } from "./conversations";
import { INSERT_CONVERSATION, INSERT_MESSAGE } from "./history";

export const LEGACY_CHAT_HISTORY_KEY = OTHER_STORAGE_KEYS.CHAT_HISTORY;
export const LEGACY_MIGRATED_FLAG_KEY = OTHER_STORAGE_KEYS.CHAT_HISTORY_MIGRATED;

export interface LegacyMigrationResult {
  success: boolean;
  migratedCount: number;
  error?: string;
}

type LegacyRecord = Record<string, unknown>;

function isRecord(value: unknown): value is LegacyRecord {
  return typeof value === "object" && value !== null;
}

function isNonEmptyText(value: unknown): value is string {
  return typeof value === "string" && value !== "";
}

/**
 * A legacy message's time as stored: a time before 1970 becomes 0, since the store's
 * rule for messages would drop it at the conversation's next rewrite; a missing one is now.
 */
export function legacyMessageTime(value: unknown): number {
  return Math.max(0, timeOrNow(value));
}

function legacyInserts(c: LegacyRecord & { id: string; title: string }): SqlStatement[] {
  const statements: SqlStatement[] = [
    {
      query: INSERT_CONVERSATION,
      values: [c.id, c.title, timeOrNow(c["createdAt"]), timeOrNow(c["updatedAt"])],
    },
  ];
  const messages = Array.isArray(c["messages"]) ? (c["messages"] as unknown[]) : [];
  for (const m of messages) {
    if (!isRecord(m) || !m["id"] || !m["role"] || typeof m["content"] !== "string") {
      console.warn(`Skipping invalid message in conversation ${c.id}:`, m);
      continue;
    }
    statements.push({
      query: INSERT_MESSAGE,
      values: [
        String(m["id"]),
        c.id,
        String(m["role"]),
        m["content"],
        legacyMessageTime(m["timestamp"]),
        attachedFilesColumn(m["attachedFiles"]),
      ],
    });
  }
  return statements;
}

/** Moves the legacy history into the database once; never raises. */
export async function migrateLegacyChatHistory(
  storage: SafeStorage = safeLocalStorage,
): Promise<LegacyMigrationResult> {
  const markDone = () => storage.setItem(LEGACY_MIGRATED_FLAG_KEY, "true");
  try {
    if (storage.getItem(LEGACY_MIGRATED_FLAG_KEY) === "true") {
      return { success: true, migratedCount: 0 };
    }
    const stored = storage.getItem(LEGACY_CHAT_HISTORY_KEY);
    if (stored === null) {
      markDone();
      return { success: true, migratedCount: 0 };
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(stored);
    } catch (e) {
      console.error("Failed to parse legacy chat history:", e);
      markDone();
      return { success: false, migratedCount: 0, error: "Failed to parse legacy chat history data" };
    }
    const legacy = Array.isArray(parsed) ? (parsed as unknown[]) : [];
    if (legacy.length === 0) {
      markDone();
      return { success: true, migratedCount: 0 };
    }

    const db = await getDatabase();
    let migrated = 0;
    let failed = 0;
    for (const c of legacy) {
      if (!isRecord(c) || !isNonEmptyText(c["id"]) || !isNonEmptyText(c["title"])) {
        console.warn("Skipping invalid conversation:", c);
        failed += 1;
        continue;
      }
      const id = c["id"];
      const present = await db.select<{ id: string }>(
        "SELECT id FROM conversations WHERE id = ?",
        [id],
      );
      if (present.length > 0) {
        console.log(`Conversation ${id} already exists, skipping`);
        continue;
      }
      try {
        // One transaction per conversation: a failing message takes its conversation row with it.
        await db.batch(legacyInserts({ ...c, id, title: c["title"] as string }));
        migrated += 1;
      } catch (e) {
        console.error(`Failed to migrate conversation ${id}:`, e);
        failed += 1;
      }
    }

    markDone();
    storage.removeItem(LEGACY_CHAT_HISTORY_KEY);
    if (failed > 0) {
      console.warn(`Migrated ${migrated}/${legacy.length} conversations (${failed} failed)`);
    } else {
      console.log(`Successfully migrated ${migrated} conversations`);
    }
    const result: LegacyMigrationResult = {
      success: migrated > 0 || failed === 0,
      migratedCount: migrated,
    };
    if (failed > 0) result.error = `${failed} conversations failed to migrate`;
    return result;
  } catch (e) {
    console.error("Migration failed:", e);
    markDone();
    return {
      success: false,
      migratedCount: 0,
      error: e instanceof Error ? e.message : String(e),
    };
  }
}

/** The overlay's start-up step: runs the move unless it is done, and logs its outcome. */
export async function moveLegacyHistoryOnStart(
  storage: SafeStorage = safeLocalStorage,
): Promise<void> {
  if (storage.getItem(LEGACY_MIGRATED_FLAG_KEY) === "true") return;
  try {
    const result = await migrateLegacyChatHistory(storage);
    if (result.migratedCount > 0) {
      console.log(`Successfully migrated ${result.migratedCount} conversations to SQLite`);
    }
    if (!result.success) console.error("Migration error:", result.error);
  } catch (e) {
    console.error("Critical migration failure:", e);
  }
}
