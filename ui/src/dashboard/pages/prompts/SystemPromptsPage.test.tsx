import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useApp } from "@/app/AppContext";
import { TestAppProviders } from "@/app/testing";
import { ROUTER_FUTURE } from "@/overlay/RoutedApp";
import { installSqliteBridge, type SqliteBridge } from "@/store/testing/sqlite-bridge";
import { SystemPromptsPage } from "./SystemPromptsPage";

let sql: SqliteBridge;

beforeEach(() => {
  localStorage.clear();
  // The built-in prompt is not seeded here: each case stores its own rows.
  localStorage.setItem("initial_prompt_seeded", "true");
  localStorage.setItem("autostart_initialized", "true");
  sql = installSqliteBridge();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(async () => {
  await sql.dispose();
  localStorage.clear();
  vi.restoreAllMocks();
});

function store(name: string, prompt: string, createdAt: string): number {
  const info = sql
    .direct()
    .prepare("INSERT INTO system_prompts (name, prompt, created_at, updated_at) VALUES (?, ?, ?, ?)")
    .run(name, prompt, createdAt, createdAt);
  return Number(info.lastInsertRowid);
}

/** Holds every statement of sql.execute until released, as a busy database would. */
function holdChanges(): () => void {
  let release: () => void = () => {};
  const gate = new Promise<void>((resolve) => (release = resolve));
  sql.bridge.handle("sql.execute", async (args) => {
    await gate;
    const values = (args["values"] as (string | number)[] | undefined) ?? [];
    const info = sql.direct().prepare(String(args["query"])).run(...values);
    return { rowsAffected: info.changes, lastInsertId: Number(info.lastInsertRowid) };
  });
  return release;
}

function ActivePrompt() {
  return <output data-testid="active-prompt">{useApp().systemPrompt}</output>;
}

async function renderPage() {
  const user = userEvent.setup();
  render(
    <TestAppProviders>
      <MemoryRouter future={ROUTER_FUTURE}>
        <SystemPromptsPage />
        <ActivePrompt />
      </MemoryRouter>
    </TestAppProviders>,
  );
  await waitFor(() => expect(screen.queryByRole("status", { name: "Loading" })).toBeNull());
  return user;
}

const cards = () => screen.queryAllByTestId("prompt-card");
const card = (name: string) => cards().find((c) => within(c).queryByRole("heading", { name }))!;

describe("the system prompts page", () => {
  it("creates a prompt through its dialog; the new card is selected and its text is the active prompt", async () => {
    store("Existing", "Existing text", "2026-01-01 08:00:00");
    const user = await renderPage();
    expect(screen.getByRole("heading", { name: "System Prompts" })).toBeInTheDocument();
    expect(screen.getByText("Manage your AI behavior profiles and create new ones")).toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: "Create New" }));
    const dialog = screen.getByRole("dialog", { name: "Create System Prompt" });
    expect(within(dialog).getByText("Define a new AI behavior and personality.")).toBeInTheDocument();
    expect(within(dialog).getByText("💡 Tip: Be specific about tone, expertise level, and response format")).toBeInTheDocument();
    const name = within(dialog).getByLabelText("Name");
    const text = within(dialog).getByLabelText("System Prompt");
    expect(name).toHaveAttribute("placeholder", "e.g., Code Review Expert, Creative Writer...");
    expect(text).toHaveAttribute(
      "placeholder",
      "You are a helpful AI assistant. Be concise, accurate, and friendly in your responses...",
    );
    const create = within(dialog).getByRole("button", { name: "Create" });
    expect(create).toBeDisabled();
    await user.type(name, "   ");
    await user.type(text, "Answer as a tax adviser.");
    expect(create).toBeDisabled();
    await user.clear(name);
    await user.type(name, "Tax adviser");
    expect(create).toBeEnabled();

    const release = holdChanges();
    await user.click(create);
    const creating = await within(dialog).findByRole("button", { name: "Creating..." });
    expect(creating).toBeDisabled();
    expect(within(dialog).getByRole("button", { name: "Cancel" })).toBeDisabled();
    expect(name).toBeDisabled();
    expect(text).toBeDisabled();
    // Escape does not close a dialog whose save is running.
    await user.keyboard("{Escape}");
    expect(screen.getByRole("dialog")).toBeInTheDocument();

    release();
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(card("Tax adviser")).toHaveAttribute("aria-pressed", "true"));
    expect(within(card("Tax adviser")).getByTestId("prompt-selected-mark")).toBeInTheDocument();
    expect(card("Existing")).toHaveAttribute("aria-pressed", "false");
    expect(screen.getByTestId("active-prompt")).toHaveTextContent("Answer as a tax adviser.");
    expect(cards().map((c) => within(c).getByRole("heading").textContent)).toEqual(["Existing", "Tax adviser"]);
  });

  it("edits through the card's menu without selecting the card", async () => {
    const id = store("Reviewer", "Review code.", "2026-01-01 08:00:00");
    const user = await renderPage();
    await user.click(within(card("Reviewer")).getByRole("button", { name: "Actions for Reviewer" }));
    await user.click(screen.getByRole("menuitem", { name: "Edit" }));

    const dialog = screen.getByRole("dialog", { name: "Edit System Prompt" });
    expect(within(dialog).getByText("Update your system prompt details below.")).toBeInTheDocument();
    expect(within(dialog).getByLabelText("Name")).toHaveValue("Reviewer");
    expect(within(dialog).getByLabelText("System Prompt")).toHaveValue("Review code.");
    expect(card("Reviewer")).toHaveAttribute("aria-pressed", "false");

    await user.type(within(dialog).getByLabelText("System Prompt"), " Be strict.");
    const release = holdChanges();
    await user.click(within(dialog).getByRole("button", { name: "Update" }));
    expect(await within(dialog).findByRole("button", { name: "Updating..." })).toBeDisabled();
    release();
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(within(card("Reviewer")).getByText("Review code. Be strict.")).toBeInTheDocument();
    expect(sql.direct().prepare("SELECT prompt FROM system_prompts WHERE id = ?").get(id)).toEqual({
      prompt: "Review code. Be strict.",
    });
    expect(card("Reviewer")).toHaveAttribute("aria-pressed", "false");
  });

  it("deletes after its confirmation, both buttons disabled meanwhile", async () => {
    store("Short answers", "Keep it short.", "2026-01-01 08:00:00");
    store("Other", "Other text", "2026-01-02 08:00:00");
    const user = await renderPage();
    await user.click(card("Short answers"));
    expect(card("Short answers")).toHaveAttribute("aria-pressed", "true");

    await user.click(within(card("Short answers")).getByRole("button", { name: "Actions for Short answers" }));
    await user.click(screen.getByRole("menuitem", { name: "Delete" }));
    const dialog = screen.getByRole("dialog", { name: "Delete System Prompt" });
    expect(within(dialog).getByText('Are you sure you want to delete "Short answers"?')).toBeInTheDocument();
    expect(
      within(dialog).getByText(
        "This action cannot be undone. This will permanently delete the system prompt from the database.",
      ),
    ).toBeInTheDocument();

    const release = holdChanges();
    await user.click(within(dialog).getByRole("button", { name: "Delete" }));
    expect(await within(dialog).findByRole("button", { name: "Deleting..." })).toBeDisabled();
    expect(within(dialog).getByRole("button", { name: "Cancel" })).toBeDisabled();
    release();
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(cards().map((c) => within(c).getByRole("heading").textContent)).toEqual(["Other"]);
    expect(card("Other")).toHaveAttribute("aria-pressed", "false");
    // The active text is a copy: it stays until another card is chosen.
    expect(screen.getByTestId("active-prompt")).toHaveTextContent("Keep it short.");
  });

  it("shows names and texts holding markup as text, running nothing", async () => {
    const hostile = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script><b>bold</b>';
    store(hostile, hostile, "2026-01-01 08:00:00");
    const user = await renderPage();
    const shown = cards()[0]!;
    expect(within(shown).getByRole("heading")).toHaveTextContent(hostile);
    expect(shown.querySelector("img, script, b")).toBeNull();

    await user.click(within(shown).getByRole("button", { name: /^Actions for / }));
    await user.click(screen.getByRole("menuitem", { name: "Delete" }));
    expect(screen.getByRole("dialog").querySelector("img, script, b")).toBeNull();
    expect(screen.getByText(`Are you sure you want to delete "${hostile}"?`)).toBeInTheDocument();
    expect((window as { __pwned?: unknown }).__pwned).toBeUndefined();
  });

  it("a search that matches nothing shows the empty state; clearing it brings the cards back", async () => {
    store("Alpha", "first", "2026-01-01 08:00:00");
    const user = await renderPage();
    const search = screen.getByPlaceholderText("Search system prompts...");
    await user.type(search, "ALP");
    expect(cards()).toHaveLength(1);
    await user.type(search, "x");
    expect(cards()).toHaveLength(0);
    expect(screen.getByText("No prompts found")).toBeInTheDocument();
    expect(screen.getByText("Create a new prompt to get started")).toBeInTheDocument();
    await user.clear(search);
    expect(cards()).toHaveLength(1);
  });

  it("a failed save shows the store's error in the banner and keeps the dialog", async () => {
    const user = await renderPage();
    await user.click(screen.getByRole("button", { name: "Create New" }));
    const dialog = screen.getByRole("dialog");
    await user.type(within(dialog).getByLabelText("Name"), "Doomed");
    await user.type(within(dialog).getByLabelText("System Prompt"), "text");
    sql.failWhen((s) => (s.query.startsWith("INSERT") ? "database or disk is full" : undefined));
    await user.click(within(dialog).getByRole("button", { name: "Create" }));

    expect(await screen.findByTestId("prompts-error")).toHaveTextContent("database or disk is full");
    expect(screen.getByRole("dialog", { name: "Create System Prompt" })).toBeInTheDocument();
    expect(within(dialog).getByRole("button", { name: "Create" })).toBeEnabled();
  });
});
