// History store over a real SQLite file (the same migrations as the core): listing 10,000
// conversations of 10 messages, and saving a 200-message conversation.
// Run: cd ui && npx vitest bench --run --config vitest.bench.config.ts ../bench/history.bench.ts
// The SQL facility here is the store's test double (better-sqlite3 in this process, answers
// through JSON text as on the bus); bench/history_app.mjs measures the same through the app.
import { afterAll, beforeAll, bench, describe } from "vitest";
import { getAllConversations, updateConversation } from "@/store/history";
import type { Conversation } from "@/store/conversations";
import { installSqliteBridge, type SqliteBridge } from "@/store/testing/sqlite-bridge";

const CONVERSATIONS = 10_000;
const MESSAGES = 10;

let db: SqliteBridge;

function conversation(id: string, messages: number, start: number): Conversation {
  return {
    id,
    title: `Conversation ${id}`,
    createdAt: start,
    updatedAt: start + messages,
    messages: Array.from({ length: messages }, (_, i) => ({
      id: `msg_${start + i}_${i % 2 === 0 ? "user" : "assistant"}`,
      role: i % 2 === 0 ? ("user" as const) : ("assistant" as const),
      content: `Message ${i} of ${id}: ${"lorem ipsum ".repeat(8)}`,
      timestamp: start + i,
    })),
  };
}

beforeAll(() => {
  // Filling 110,000 rows takes a while on a busy machine.
  db = installSqliteBridge();
  const sqlite = db.direct();
  const addConversation = sqlite.prepare(
    "INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)",
  );
  const addMessage = sqlite.prepare(
    "INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES (?, ?, ?, ?, ?)",
  );
  sqlite.transaction(() => {
    for (let c = 0; c < CONVERSATIONS; c += 1) {
      const conv = conversation(`conv_${c}`, MESSAGES, 1_700_000_000_000 + c * 100);
      addConversation.run(conv.id, conv.title, conv.createdAt, conv.updatedAt);
      for (const m of conv.messages) addMessage.run(`${conv.id}_${m.id}`, conv.id, m.role, m.content, m.timestamp);
    }
    addConversation.run("conv_big", "Big", 1, 1);
  })();
}, 600_000);

afterAll(async () => {
  await db.dispose();
});

describe("history", () => {
  bench(`getAllConversations, ${CONVERSATIONS} x ${MESSAGES} messages`, async () => {
    const all = await getAllConversations();
    if (all.length !== CONVERSATIONS + 1) throw new Error(`listed ${all.length}`);
  }, { iterations: 10, time: 0 });

  let round = 0;
  bench("updateConversation with 200 messages", async () => {
    round += 1;
    await updateConversation(conversation("conv_big", 200, 2_000_000_000_000 + round * 1000));
  }, { iterations: 20, time: 0 });
});
