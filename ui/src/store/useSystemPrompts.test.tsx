import { writeFileSync } from "node:fs";
import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_SYSTEM_PROMPT } from "@/engine/settings";
import { createSystemPrompt, type SystemPrompt } from "./system-prompts";
import { installSqliteBridge, type SqliteBridge } from "./testing/sqlite-bridge";
import { useSystemPrompts } from "./useSystemPrompts";

const ACTIVE = "system_prompt";
const SELECTED = "selected_system_prompt_id";

let sql: SqliteBridge;

beforeEach(() => {
  localStorage.clear();
  sql = installSqliteBridge();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(async () => {
  await sql.dispose();
  localStorage.clear();
});

async function renderController() {
  const setSystemPrompt = vi.fn<(prompt: string) => void>();
  const hook = renderHook(() => useSystemPrompts({ setSystemPrompt }));
  await waitFor(() => expect(hook.result.current.isLoading).toBe(false));
  return { ...hook, setSystemPrompt };
}

async function seed(...names: string[]): Promise<SystemPrompt[]> {
  const rows: SystemPrompt[] = [];
  for (const name of names) rows.push(await createSystemPrompt({ name, prompt: `${name} text` }));
  return rows;
}

describe("loading and selecting", () => {
  it("reads the prompts at start and takes the stored selection", async () => {
    const [a, b] = await seed("a", "b");
    localStorage.setItem(SELECTED, String(a!.id));
    const { result } = await renderController();
    expect(result.current.prompts.map((p) => p.id).sort()).toEqual([a!.id, b!.id].sort());
    expect(result.current.selectedPromptId).toBe(a!.id);
    expect(result.current.error).toBeNull();
  });

  it("selecting a listed prompt makes it active and stores it", async () => {
    const [, b] = await seed("a", "b");
    localStorage.setItem("selected_ostrel_prompt", "legacy");
    const { result, setSystemPrompt } = await renderController();
    act(() => result.current.handleSelectPrompt(b!.id));
    expect(result.current.selectedPromptId).toBe(b!.id);
    expect(setSystemPrompt).toHaveBeenLastCalledWith("b text");
    expect(localStorage.getItem(ACTIVE)).toBe("b text");
    expect(localStorage.getItem(SELECTED)).toBe(String(b!.id));
    expect(localStorage.getItem("selected_ostrel_prompt")).toBeNull();
  });

  it("selecting an id that is not listed does nothing", async () => {
    await seed("a");
    localStorage.setItem("selected_ostrel_prompt", "legacy");
    const { result, setSystemPrompt } = await renderController();
    act(() => result.current.handleSelectPrompt(9999));
    expect(result.current.selectedPromptId).toBeNull();
    expect(setSystemPrompt).not.toHaveBeenCalled();
    expect(localStorage.getItem(ACTIVE)).toBeNull();
    expect(localStorage.getItem("selected_ostrel_prompt")).toBe("legacy");
  });
});

describe("keeping the selection valid", () => {
  it.each([
    {
      case: "a selected id in the list makes its current text active without storing it",
      rows: ["a"],
      selected: "first",
      active: "copied earlier",
      expected: { selectedPromptId: "first", setter: "a text", storedActive: "copied earlier", storedSelected: "first" },
    },
    {
      case: "a stale id is removed as soon as a non-empty list is read; the active text stays",
      rows: ["a"],
      selected: 4242,
      active: "old text",
      expected: { selectedPromptId: null, setter: undefined, storedActive: "old text", storedSelected: null },
    },
    {
      case: "a stale id with no active text falls back to the default prompt",
      rows: ["a"],
      selected: 4242,
      active: null,
      expected: { selectedPromptId: null, setter: DEFAULT_SYSTEM_PROMPT, storedActive: DEFAULT_SYSTEM_PROMPT, storedSelected: null },
    },
    {
      case: "a stale id with an empty active text falls back to the default prompt",
      rows: ["a"],
      selected: 4242,
      active: "",
      expected: { selectedPromptId: null, setter: DEFAULT_SYSTEM_PROMPT, storedActive: DEFAULT_SYSTEM_PROMPT, storedSelected: null },
    },
    {
      case: "an empty list keeps a stale selection",
      rows: [],
      selected: 4242,
      active: null,
      expected: { selectedPromptId: 4242, setter: undefined, storedActive: null, storedSelected: "4242" },
    },
  ])("$case", async ({ rows, selected, active, expected }) => {
    const seeded = await seed(...rows);
    const id = (value: unknown) => (value === "first" ? seeded[0]!.id : value);
    localStorage.setItem(SELECTED, String(id(selected)));
    if (active !== null) localStorage.setItem(ACTIVE, active);

    const { result, setSystemPrompt } = await renderController();
    await waitFor(() => expect(result.current.selectedPromptId).toBe(id(expected.selectedPromptId)));
    if (expected.setter === undefined) expect(setSystemPrompt).not.toHaveBeenCalled();
    else expect(setSystemPrompt).toHaveBeenLastCalledWith(expected.setter);
    expect(localStorage.getItem(ACTIVE)).toBe(expected.storedActive);
    const storedSelected = expected.storedSelected === "first" ? String(seeded[0]!.id) : expected.storedSelected;
    expect(localStorage.getItem(SELECTED)).toBe(storedSelected);
  });

  it("deleting the selected prompt clears the selection and keeps its text active", async () => {
    const [a, b] = await seed("a", "b");
    const { result, setSystemPrompt } = await renderController();
    act(() => result.current.handleSelectPrompt(a!.id));
    await act(() => result.current.deletePrompt(a!.id));
    expect(result.current.prompts.map((p) => p.id)).toEqual([b!.id]);
    expect(result.current.selectedPromptId).toBeNull();
    expect(localStorage.getItem(SELECTED)).toBeNull();
    expect(localStorage.getItem(ACTIVE)).toBe("a text");
    expect(setSystemPrompt).not.toHaveBeenCalledWith(DEFAULT_SYSTEM_PROMPT);
  });

  it("editing the selected prompt changes this window's text but not the stored one", async () => {
    const [a] = await seed("a");
    const { result, setSystemPrompt } = await renderController();
    act(() => result.current.handleSelectPrompt(a!.id));
    await act(async () => {
      await result.current.updatePrompt(a!.id, { prompt: "edited" });
    });
    expect(setSystemPrompt).toHaveBeenLastCalledWith("edited");
    expect(localStorage.getItem(ACTIVE)).toBe("a text");
  });
});

describe("changes and their errors", () => {
  it("creates, updates and deletes, reading the list again each time", async () => {
    const { result } = await renderController();
    let created: SystemPrompt | undefined;
    await act(async () => {
      created = await result.current.createPrompt({ name: " New ", prompt: "text" });
    });
    expect(result.current.prompts).toEqual([created]);
    await act(async () => {
      await result.current.updatePrompt(created!.id, { name: "Renamed" });
    });
    expect(result.current.prompts[0]!.name).toBe("Renamed");
    await act(() => result.current.deletePrompt(created!.id));
    expect(result.current.prompts).toEqual([]);
  });

  it.each([
    {
      op: "createPrompt",
      run: (c: ReturnType<typeof useSystemPrompts>) => c.createPrompt({ name: " ", prompt: "x" }),
      error: "System prompt name cannot be empty",
      log: "Error creating system prompt:",
    },
    {
      op: "updatePrompt",
      run: (c: ReturnType<typeof useSystemPrompts>) => c.updatePrompt(1, {}),
      error: "No fields to update",
      log: "Error updating system prompt:",
    },
    {
      op: "deletePrompt",
      run: (c: ReturnType<typeof useSystemPrompts>) => c.deletePrompt(12345),
      error: "System prompt not found",
      log: "Error deleting system prompt:",
    },
  ])("$op shows, logs and passes on its failure", async ({ run, error, log }) => {
    const { result } = await renderController();
    let thrown: unknown;
    await act(async () => {
      thrown = await run(result.current).catch((e: unknown) => e);
    });
    expect((thrown as Error).message).toBe(error);
    expect(result.current.error).toBe(error);
    expect(console.error).toHaveBeenCalledWith(log, thrown);
    act(() => result.current.clearError());
    expect(result.current.error).toBeNull();
  });

  it.each([
    { case: "the database cannot be opened", failure: "open", error: /^Failed to initialize database: .*file is not a database$/ },
    { case: "the read fails without a message", failure: "silent", error: /^Failed to fetch system prompts$/ },
  ])("a failed read sets the error when $case", async ({ failure, error }) => {
    if (failure === "open") writeFileSync(sql.file, "not a database ".repeat(20));
    else sql.failWhen(() => "");
    const { result } = await renderController();
    expect(result.current.error).toMatch(error);
    expect(result.current.prompts).toEqual([]);
    expect(console.error).toHaveBeenCalledWith("Error fetching system prompts:", expect.any(Error));
  });
});
