import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installSqliteBridge, type SqliteBridge } from "@/store/testing/sqlite-bridge";
import { renderApp } from "@/test/render";
import { viewItems } from "./conversation-view";

let sql: SqliteBridge;

beforeEach(() => {
  localStorage.clear();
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

const at = (d: number, h: number, min = 0) => new Date(2026, 0, d, h, min).getTime();

function store(id: string, title: string, times: number[]) {
  const db = sql.direct();
  db.prepare("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)").run(id, title, times[0], times.at(-1));
  times.forEach((t, i) =>
    db
      .prepare("INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES (?, ?, ?, ?, ?)")
      .run(`${id}_${i}`, id, i % 2 ? "assistant" : "user", i % 2 ? `**answer** ${i}` : `<b>question</b> ${i}`, t),
  );
}

const cardTitles = () => screen.queryAllByTestId("conversation-title").map((e) => e.textContent);

describe("the list page", () => {
  it("selects all shown under a search, deletes them after the plural confirmation, and keeps markup as text", async () => {
    const user = userEvent.setup();
    store("a", '<img src=x onerror="window.__pwned=1">kiwi', [at(5, 9)]);
    store("b", "mango one", [at(5, 10), at(5, 11)]);
    store("c", "Mango two", [at(6, 0, 1)]);
    renderApp("/chats");

    await waitFor(() => expect(cardTitles()).toEqual(["Mango two", "mango one", '<img src=x onerror="window.__pwned=1">kiwi']));
    expect(screen.getAllByTestId("day-heading").map((e) => e.textContent)).toEqual(["Tue, Jan 6", "Mon, Jan 5"]);
    expect(document.querySelector("img[src='x']")).toBeNull();

    await user.type(screen.getByPlaceholderText("Search conversations..."), "MANGO");
    expect(cardTitles()).toEqual(["Mango two", "mango one"]);
    await user.click(screen.getByRole("button", { name: "Select" }));
    await user.click(screen.getByRole("button", { name: "Select All" }));
    expect(screen.getByTestId("selection-bar")).toHaveTextContent("2 conversations selected");
    expect(screen.getByRole("button", { name: "Deselect All" })).toBeInTheDocument();

    await user.click(within(screen.getByTestId("selection-bar")).getByRole("button", { name: "Delete" }));
    const dialog = screen.getByRole("dialog");
    expect(dialog).toHaveTextContent("Delete 2 Conversations");
    expect(dialog).toHaveTextContent("Are you sure you want to delete 2 conversations? This action cannot be undone.");
    await user.click(within(dialog).getByRole("button", { name: "Delete" }));

    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(sql.direct().prepare("SELECT id FROM conversations").all()).toEqual([{ id: "a" }]);
    expect(sql.bridge.callsTo("events.emit").map((c) => c.args)).toEqual([
      { event: "conversationDeleted", payload: { ids: ["c", "b"], all: false } },
    ]);
    // Selection mode ended; the search still hides the kept one.
    expect(screen.queryByTestId("selection-bar")).toBeNull();
    expect(screen.getByText('No conversations match "MANGO"')).toBeInTheDocument();
  });

  it("shows the empty state without conversations", async () => {
    renderApp("/chats");
    expect(await screen.findByText("No conversations found")).toBeInTheDocument();
    expect(screen.getByText("Start a new conversation to get started")).toBeInTheDocument();
  });
});

describe("the conversation view", () => {
  it("shows day headings between messages of different days, Markdown rendered, markup as text", async () => {
    store("a", "Across midnight", [at(5, 23, 58), at(5, 23, 59), at(6, 0, 1), at(6, 0, 2)]);
    renderApp("/chats", "/chats/view/a");
    expect(await screen.findByRole("heading", { name: "Across midnight" })).toBeInTheDocument();
    expect(screen.getByText("4 messages in this conversation")).toBeInTheDocument();
    const page = screen.getByTestId("page-content");
    expect(within(page).getAllByTestId("day-heading").map((e) => e.textContent)).toEqual(["Mon, Jan 5", "Tue, Jan 6"]);
    const messages = within(page).getAllByTestId("conversation-message");
    expect(messages.map((m) => m.dataset["role"])).toEqual(["user", "assistant", "user", "assistant"]);
    expect(messages[1]!.querySelector("strong")).toHaveTextContent("answer");
    expect(messages[0]!.querySelector("b")).toBeNull();
    expect(messages[0]).toHaveTextContent("11:58 PM");
  });

  it("shows an empty title and the empty state for an id that is not stored", async () => {
    renderApp("/chats", "/chats/view/nope");
    expect(await screen.findByText("No messages found")).toBeInTheDocument();
    expect(screen.getByText("Start a new message to get started")).toBeInTheDocument();
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent(/^$/);
    expect(screen.queryByText(/messages in this conversation/)).toBeNull();
  });

  it("deletes after its confirmation and goes back", async () => {
    const user = userEvent.setup();
    store("a", "To delete", [at(5, 9), at(5, 10)]);
    renderApp("/chats", "/chats/view/a");
    await screen.findByRole("heading", { name: "To delete" });
    await user.click(screen.getByTitle("Delete conversation"));
    const dialog = screen.getByRole("dialog");
    expect(dialog).toHaveTextContent("Are you sure you want to delete this conversation? This action cannot be undone.");
    await user.click(within(dialog).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.getByTestId("location")).toHaveTextContent(/^\/chats$/));
    expect(sql.direct().prepare("SELECT id FROM conversations").all()).toEqual([]);
  });
});

describe("day breaks between messages", () => {
  it.each([
    { case: "no messages", times: [], breaks: [] },
    { case: "one day", times: [at(5, 9), at(5, 10)], breaks: [0] },
    { case: "a message just after midnight starts a day", times: [at(5, 23, 59), at(6, 0, 0)], breaks: [0, 1] },
    { case: "a day that comes back is headed again", times: [at(5, 9), at(6, 9), at(5, 10)], breaks: [0, 1, 2] },
  ])("$case", ({ times, breaks }) => {
    const messages = times.map((t, i) => ({ id: `m${i}`, role: "user" as const, content: "", timestamp: t }));
    const items = viewItems(messages);
    const found: number[] = [];
    items.forEach((item, index) => {
      if (item.kind === "day") {
        const next = items[index + 1];
        if (next?.kind === "message") found.push(Number(next.message.id.slice(1)));
      }
    });
    expect(found).toEqual(breaks);
  });
});
