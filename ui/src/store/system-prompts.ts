// Stored system prompts (table system_prompts). Times are UTC texts set by the
// database; ids grow and are never reused.
import { getDatabase } from "./database";

export interface SystemPrompt {
  id: number;
  name: string;
  prompt: string;
  created_at: string;
  updated_at: string;
}

export interface NewSystemPrompt {
  name: string;
  prompt: string;
}

export interface SystemPromptChanges {
  name?: string;
  prompt?: string;
}

const NAME_EMPTY = "System prompt name cannot be empty";
const PROMPT_EMPTY = "System prompt text cannot be empty";

function trimmed(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

async function selectById(id: number): Promise<SystemPrompt | undefined> {
  const db = await getDatabase();
  const rows = await db.select<SystemPrompt>("SELECT * FROM system_prompts WHERE id = ?", [id]);
  return rows[0];
}

/** Stores a new prompt and answers with its row. */
export async function createSystemPrompt(data: NewSystemPrompt): Promise<SystemPrompt> {
  const name = trimmed(data.name);
  const prompt = trimmed(data.prompt);
  if (!name) throw new Error(NAME_EMPTY);
  if (!prompt) throw new Error(PROMPT_EMPTY);
  const db = await getDatabase();
  const { lastInsertId } = await db.execute(
    "INSERT INTO system_prompts (name, prompt) VALUES (?, ?)",
    [name, prompt],
  );
  const row = await selectById(lastInsertId);
  if (!row) throw new Error("Failed to retrieve created system prompt");
  return row;
}

/** Every stored prompt, newest first. */
export async function getAllSystemPrompts(): Promise<SystemPrompt[]> {
  const db = await getDatabase();
  return db.select<SystemPrompt>("SELECT * FROM system_prompts ORDER BY created_at DESC");
}

/** Changes the given fields; the database stamps updated_at. */
export async function updateSystemPrompt(
  id: number,
  changes: SystemPromptChanges,
): Promise<SystemPrompt> {
  const assignments: string[] = [];
  const values: string[] = [];
  if (changes.name !== undefined) {
    const name = trimmed(changes.name);
    if (!name) throw new Error(NAME_EMPTY);
    assignments.push("name = ?");
    values.push(name);
  }
  if (changes.prompt !== undefined) {
    const prompt = trimmed(changes.prompt);
    if (!prompt) throw new Error(PROMPT_EMPTY);
    assignments.push("prompt = ?");
    values.push(prompt);
  }
  if (assignments.length === 0) throw new Error("No fields to update");
  const db = await getDatabase();
  await db.execute(`UPDATE system_prompts SET ${assignments.join(", ")} WHERE id = ?`, [
    ...values,
    id,
  ]);
  const row = await selectById(id);
  if (!row) throw new Error("System prompt not found after update");
  return row;
}

export async function deleteSystemPrompt(id: number): Promise<void> {
  const db = await getDatabase();
  const { rowsAffected } = await db.execute("DELETE FROM system_prompts WHERE id = ?", [id]);
  if (rowsAffected === 0) throw new Error("System prompt not found");
}
