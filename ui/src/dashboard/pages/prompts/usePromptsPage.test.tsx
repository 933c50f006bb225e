import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SystemPrompt } from "@/store/system-prompts";
import { installSqliteBridge, type SqliteBridge } from "@/store/testing/sqlite-bridge";
import { visiblePrompts } from "./prompt-list";
import { usePromptsPage } from "./usePromptsPage";

const ACTIVE = "system_prompt";
const SELECTED = "selected_system_prompt_id";

let sql: SqliteBridge;
let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  localStorage.clear();
  sql = installSqliteBridge();
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(async () => {
  await sql.dispose();
  localStorage.clear();
  vi.restoreAllMocks();
});

/** Rows stored directly with their creation time, as prompts made over several seconds are. */
function store(...rows: { name: string; prompt?: string; created_at: string }[]): number[] {
  const insert = sql
    .direct()
    .prepare("INSERT INTO system_prompts (name, prompt, created_at, updated_at) VALUES (?, ?, ?, ?)");
  return rows.map((r) => Number(insert.run(r.name, r.prompt ?? `${r.name} text`, r.created_at, r.created_at).lastInsertRowid));
}

async function renderPage() {
  const setSystemPrompt = vi.fn<(prompt: string) => void>();
  const hook = renderHook(() => usePromptsPage({ setSystemPrompt }));
  await waitFor(() => expect(hook.result.current.isLoading).toBe(false));
  return { ...hook, setSystemPrompt };
}

const names = (prompts: readonly SystemPrompt[]) => prompts.map((p) => p.name);
const row = (id: number, name: string, prompt: string, created_at: string): SystemPrompt => ({
  id,
  name,
  prompt,
  created_at,
  updated_at: created_at,
});

describe("the prompts shown", () => {
  const rows = [
    row(4, "Newest", "Answer in French", "2026-03-02 10:00:00"),
    row(2, "Code Reviewer", "You review pull requests", "2026-03-01 09:00:00"),
    row(3, "Same second, later id", "plain", "2026-03-01 09:00:00"),
    row(1, "Oldest", "Be brief; mention CODE only when asked", "2025-12-31 23:59:59"),
  ];

  it.each([
    { search: "", shown: ["Oldest", "Code Reviewer", "Same second, later id", "Newest"] },
    // Capitals in the search find lower case in the name or in the text, and the other way round.
    { search: "CODE", shown: ["Oldest", "Code Reviewer"] },
    { search: "french", shown: ["Newest"] },
    { search: "PULL REQ", shown: ["Code Reviewer"] },
    { search: "nothing like it", shown: [] },
  ])("search $search", ({ search, shown }) => {
    expect(names(visiblePrompts(rows, search))).toEqual(shown);
  });

  it("lists the stored prompts oldest first and filters them as the user types", async () => {
    store(
      { name: "Middle", prompt: "Explain like a TEACHER", created_at: "2026-01-02 08:00:00" },
      { name: "First", created_at: "2026-01-01 08:00:00" },
      { name: "Teacher", created_at: "2026-01-03 08:00:00" },
    );
    const { result } = await renderPage();
    expect(names(result.current.prompts)).toEqual(["First", "Middle", "Teacher"]);
    act(() => result.current.setSearch("teacher"));
    expect(names(result.current.prompts)).toEqual(["Middle", "Teacher"]);
  });
});

describe("creating and editing", () => {
  it("a created prompt becomes the selected one and the active prompt at once", async () => {
    const [old] = store({ name: "Old", created_at: "2026-01-01 08:00:00" });
    localStorage.setItem(SELECTED, String(old));
    localStorage.setItem(ACTIVE, "Old text");
    const { result, setSystemPrompt } = await renderPage();
    expect(result.current.selectedPromptId).toBe(old);

    act(() => result.current.openCreate());
    act(() => {
      result.current.setName("  Pirate  ");
      result.current.setPrompt("Talk like a pirate.");
    });
    await act(() => result.current.save());

    const created = sql.direct().prepare("SELECT * FROM system_prompts WHERE name = 'Pirate'").get() as SystemPrompt;
    expect(created.prompt).toBe("Talk like a pirate.");
    await waitFor(() => expect(result.current.selectedPromptId).toBe(created.id));
    expect(setSystemPrompt).toHaveBeenLastCalledWith("Talk like a pirate.");
    expect(localStorage.getItem(ACTIVE)).toBe("Talk like a pirate.");
    expect(localStorage.getItem(SELECTED)).toBe(String(created.id));
    expect(result.current.isEditorOpen).toBe(false);
    expect(result.current.form).toEqual({ name: "", prompt: "" });
    expect(names(result.current.prompts)).toEqual(["Old", "Pirate"]);
  });

  it("editing updates the row and leaves the selection alone; neither menu action selects", async () => {
    const [a, b] = store(
      { name: "A", created_at: "2026-01-01 08:00:00" },
      { name: "B", created_at: "2026-01-02 08:00:00" },
    );
    localStorage.setItem(SELECTED, String(a));
    const { result } = await renderPage();
    const cardB = result.current.prompts.find((p) => p.id === b)!;

    act(() => result.current.openDelete(cardB));
    act(() => result.current.closeDelete());
    act(() => result.current.openEdit(cardB));
    expect(result.current.form).toEqual({ id: b, name: "B", prompt: "B text" });
    expect(result.current.isEditorOpen).toBe(true);
    act(() => result.current.setPrompt("B, rewritten"));
    await act(() => result.current.save());

    expect(sql.direct().prepare("SELECT name, prompt FROM system_prompts WHERE id = ?").get(b)).toEqual({
      name: "B",
      prompt: "B, rewritten",
    });
    expect(result.current.prompts.find((p) => p.id === b)?.prompt).toBe("B, rewritten");
    expect(result.current.selectedPromptId).toBe(a);
    expect(result.current.isEditorOpen).toBe(false);
  });

  it.each([
    { case: "a blank name", name: "   ", prompt: "text" },
    { case: "a blank prompt", name: "Name", prompt: " \n\t" },
  ])("cannot save with $case", async ({ name, prompt }) => {
    const { result } = await renderPage();
    act(() => result.current.openCreate());
    act(() => {
      result.current.setName(name);
      result.current.setPrompt(prompt);
    });
    expect(result.current.canSave).toBe(false);
    await act(() => result.current.save());
    expect(sql.statements.filter((s) => s.query.startsWith("INSERT"))).toEqual([]);
    expect(result.current.isEditorOpen).toBe(true);
  });

  it("two saves before the next render store the prompt once", async () => {
    const { result } = await renderPage();
    act(() => {
      result.current.openCreate();
      result.current.setName("Once");
      result.current.setPrompt("only once");
    });
    const save = result.current.save;
    await act(() => Promise.all([save(), save()]));
    expect(sql.direct().prepare("SELECT COUNT(*) AS n FROM system_prompts").get()).toEqual({ n: 1 });
  });
});

describe("deleting", () => {
  it("deleting the selected prompt removes its selection; the active text stays", async () => {
    const [a, b] = store(
      { name: "A", created_at: "2026-01-01 08:00:00" },
      { name: "B", created_at: "2026-01-02 08:00:00" },
    );
    localStorage.setItem(SELECTED, String(b));
    localStorage.setItem(ACTIVE, "B text");
    const { result } = await renderPage();

    act(() => result.current.openDelete(result.current.prompts.find((p) => p.id === b)!));
    expect(result.current.isDeleteOpen).toBe(true);
    await act(() => result.current.confirmDelete());

    expect(names(result.current.prompts)).toEqual(["A"]);
    await waitFor(() => expect(result.current.selectedPromptId).toBeNull());
    expect(localStorage.getItem(SELECTED)).toBeNull();
    expect(localStorage.getItem(ACTIVE)).toBe("B text");
    expect(result.current.isDeleteOpen).toBe(false);
    expect(result.current.form).toEqual({ name: "", prompt: "" });
    expect(result.current.prompts.map((p) => p.id)).toEqual([a]);
  });
});

describe("failures", () => {
  it("a failed create keeps the dialog and the form, shows the store's error, and a retry clears it", async () => {
    const { result } = await renderPage();
    act(() => {
      result.current.openCreate();
      result.current.setName("Doomed");
      result.current.setPrompt("text");
    });
    sql.failWhen((s) => (s.query.startsWith("INSERT") ? "database is locked" : undefined));
    await act(() => result.current.save());

    expect(result.current.error).toMatch(/database is locked/);
    expect(result.current.isEditorOpen).toBe(true);
    expect(result.current.isSaving).toBe(false);
    expect(result.current.form).toEqual({ name: "Doomed", prompt: "text" });
    expect(result.current.selectedPromptId).toBeNull();
    expect(consoleError).toHaveBeenCalledWith("Failed to save prompt:", expect.any(Error));

    sql.failWhen(null);
    await act(() => result.current.save());
    expect(result.current.error).toBeNull();
    expect(result.current.isEditorOpen).toBe(false);
    await waitFor(() => expect(result.current.selectedPromptId).not.toBeNull());
  });

  it("a failed delete keeps the dialog open and the prompt listed, with the error shown", async () => {
    const [a] = store({ name: "Keep me", created_at: "2026-01-01 08:00:00" });
    const { result } = await renderPage();
    act(() => result.current.openDelete(result.current.prompts[0]!));
    sql.failWhen((s) => (s.query.startsWith("DELETE") ? "disk I/O error" : undefined));
    await act(() => result.current.confirmDelete());

    expect(result.current.error).toMatch(/disk I\/O error/);
    expect(result.current.isDeleteOpen).toBe(true);
    expect(result.current.isDeleting).toBe(false);
    expect(result.current.form.id).toBe(a);
    expect(names(result.current.prompts)).toEqual(["Keep me"]);
    expect(consoleError).toHaveBeenCalledWith("Failed to delete system prompt:", expect.any(Error));
  });

  it("a list that cannot be read shows the error and an empty page, not a spinner", async () => {
    sql.failWhen((s) => (s.query.startsWith("SELECT * FROM system_prompts ORDER BY") ? "no such table" : undefined));
    const { result } = await renderPage();
    expect(result.current.error).toMatch(/no such table/);
    expect(result.current.prompts).toEqual([]);
  });
});
