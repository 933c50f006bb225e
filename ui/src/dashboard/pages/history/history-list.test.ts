import { describe, expect, it } from "vitest";
import type { ConversationSummary } from "@/store/history";
import {
  CARD_ROW_PX,
  dayHeading,
  deleteHeading,
  deleteQuestion,
  groupByDay,
  HEADING_ROW_PX,
  layoutRows,
  selectAllState,
  selectedCountText,
  shownIds,
  timeLabel,
  toggleSelectAll,
  visibleRange,
} from "./history-list";

/** Local time, as the page shows it. */
const at = (y: number, month: number, d: number, h = 12, min = 0) => new Date(y, month - 1, d, h, min).getTime();

function summary(id: string, title: string, updatedAt: number): ConversationSummary {
  return { id, title, createdAt: updatedAt, updatedAt, messageCount: 2 };
}

// The store's order: most recently updated first.
const late = summary("late", "Rust lifetimes", at(2026, 1, 6, 0, 1));
const evening = summary("evening", "Pasta recipe", at(2026, 1, 5, 23, 59));
const noon = summary("noon", "rust borrow checker", at(2026, 1, 5, 12, 0));
const old = summary("old", "Tax forms", at(2025, 12, 31, 9, 30));
const LIST = [late, evening, noon, old];

describe("dates and times as the list shows them", () => {
  it.each([
    { time: at(2026, 1, 5, 15, 7), day: "Mon, Jan 5", clock: "03:07 PM" },
    { time: at(2026, 1, 6, 0, 1), day: "Tue, Jan 6", clock: "12:01 AM" },
    { time: at(2025, 12, 31, 12, 0), day: "Wed, Dec 31", clock: "12:00 PM" },
    { time: at(2026, 7, 19, 9, 45), day: "Sun, Jul 19", clock: "09:45 AM" },
  ])("$time reads $day at $clock", ({ time, day, clock }) => {
    expect(dayHeading(time)).toBe(day);
    expect(timeLabel(time)).toBe(clock);
  });
});

describe("grouping by day and searching titles", () => {
  it.each([
    {
      case: "two conversations of one day share a heading; just after midnight is the new day",
      search: "",
      groups: [
        ["Tue, Jan 6", ["late"]],
        ["Mon, Jan 5", ["evening", "noon"]],
        ["Wed, Dec 31", ["old"]],
      ],
    },
    {
      case: "a search matching one conversation of a day hides the others and every day without a match",
      search: "PASTA",
      groups: [["Mon, Jan 5", ["evening"]]],
    },
    {
      case: "a search is compared in lower case across days",
      search: "rust",
      groups: [
        ["Tue, Jan 6", ["late"]],
        ["Mon, Jan 5", ["noon"]],
      ],
    },
    { case: "a search matching nothing shows no day", search: "zebra", groups: [] },
    { case: "markup in a search is plain text", search: "<b>", groups: [] },
  ])("$case", ({ search, groups }) => {
    const shown = groupByDay(LIST, search).map((g) => [g.heading, g.conversations.map((c) => c.id)]);
    expect(shown).toEqual(groups);
  });

  it("orders days newest first even when the list comes in another order", () => {
    expect(groupByDay([old, noon, late], "").map((g) => g.heading)).toEqual(["Tue, Jan 6", "Mon, Jan 5", "Wed, Dec 31"]);
  });
});

describe("Select All over the shown conversations", () => {
  it.each([
    { case: "no search: every conversation", search: "", selected: [], after: ["late", "evening", "noon", "old"] },
    { case: "under a search: only those shown", search: "rust", selected: [], after: ["late", "noon"] },
    { case: "a hidden selection is replaced by the shown ones", search: "rust", selected: ["old"], after: ["late", "noon"] },
    { case: "some shown selected: all shown", search: "rust", selected: ["noon"], after: ["late", "noon"] },
    { case: "all shown selected: none (Deselect All)", search: "rust", selected: ["late", "noon"], after: [] },
  ])("$case", ({ search, selected, after }) => {
    const shown = shownIds(groupByDay(LIST, search));
    expect([...toggleSelectAll(shown, new Set(selected))].sort()).toEqual([...after].sort());
  });

  it.each([
    { selected: [], state: "none" },
    { selected: ["noon", "old"], state: "some" },
    { selected: ["late", "noon"], state: "all" },
  ])("the box reads $state with $selected selected under a search for rust", ({ selected, state }) => {
    expect(selectAllState(shownIds(groupByDay(LIST, "rust")), new Set(selected))).toBe(state);
  });
});

describe("texts that count", () => {
  it.each([
    { count: 1, bar: "1 conversation selected", heading: "Delete 1 Conversation", question: "Are you sure you want to delete 1 conversation? This action cannot be undone." },
    { count: 2, bar: "2 conversations selected", heading: "Delete 2 Conversations", question: "Are you sure you want to delete 2 conversations? This action cannot be undone." },
  ])("$count", ({ count, bar, heading, question }) => {
    expect(selectedCountText(count)).toBe(bar);
    expect(deleteHeading(count)).toBe(heading);
    expect(deleteQuestion(count)).toBe(question);
  });
});

describe("the virtualised rows", () => {
  const many = Array.from({ length: 10_000 }, (_, i) => summary(`c${i}`, `t${i}`, at(2026, 1, 5) - i * 60_000));
  const { rows, heightPx } = layoutRows(groupByDay(many, ""));

  it("lays out a heading per day and a card per conversation at fixed heights", () => {
    const headings = rows.filter((r) => r.kind === "heading").length;
    expect(rows.length - headings).toBe(10_000);
    expect(heightPx).toBe(headings * HEADING_ROW_PX + 10_000 * CARD_ROW_PX);
    expect(rows[1]!.top).toBe(HEADING_ROW_PX);
  });

  it.each([
    { case: "the top", from: 0 },
    { case: "the middle", from: heightPx / 2 },
    { case: "the end", from: heightPx - 800 },
  ])("renders only the rows of the window at $case", ({ from }) => {
    const { first, end } = visibleRange(rows, from, from + 800, 200);
    expect(end - first).toBeLessThan(20);
    const shown = rows.slice(first, end);
    // Every pixel of the window is covered by a rendered row.
    expect(shown[0]!.top).toBeLessThanOrEqual(from);
    const last = shown[shown.length - 1]!;
    expect(last.top + CARD_ROW_PX).toBeGreaterThanOrEqual(Math.min(from + 800, heightPx));
  });

  it("renders nothing for an empty list", () => {
    expect(visibleRange([], 0, 800, 200)).toEqual({ first: 0, end: 0 });
  });
});
