// The history list without React: days, times, the search, "Select All", and the rows of the
// virtualised list with their fixed heights. All dates are local time.
import type { ConversationSummary } from "@/store/history";

const WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"] as const;
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"] as const;

const two = (n: number) => String(n).padStart(2, "0");

/** The calendar date of a time, as "YYYY-MM-DD". */
export function dayKey(timeMs: number): string {
  const d = new Date(timeMs);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

/** "Mon, Jan 5". Written out, not from the locale, so that it reads the same everywhere. */
export function dayHeading(timeMs: number): string {
  const d = new Date(timeMs);
  return `${WEEKDAYS[d.getDay()]}, ${MONTHS[d.getMonth()]} ${d.getDate()}`;
}

/** "03:07 PM": a 12-hour clock, both parts with two digits. */
export function timeLabel(timeMs: number): string {
  const d = new Date(timeMs);
  const hours = d.getHours();
  return `${two(hours % 12 === 0 ? 12 : hours % 12)}:${two(d.getMinutes())} ${hours < 12 ? "AM" : "PM"}`;
}

export interface DayGroup {
  key: string;
  heading: string;
  conversations: ConversationSummary[];
}

/**
 * The shown groups, newest day first: every conversation by the day of its last update, or with
 * a search only those whose title holds it (in lower case), and only days with one of them.
 */
export function groupByDay(list: readonly ConversationSummary[], search: string): DayGroup[] {
  const needle = search.toLowerCase();
  const groups = new Map<string, DayGroup>();
  for (const c of list) {
    if (needle !== "" && !c.title.toLowerCase().includes(needle)) continue;
    const key = dayKey(c.updatedAt);
    let group = groups.get(key);
    if (!group) {
      group = { key, heading: dayHeading(c.updatedAt), conversations: [] };
      groups.set(key, group);
    }
    group.conversations.push(c);
  }
  // Keys sort as dates; within a day the store's order (newest first) is kept.
  return [...groups.values()].sort((a, b) => (a.key < b.key ? 1 : a.key > b.key ? -1 : 0));
}

export function shownIds(groups: readonly DayGroup[]): string[] {
  return groups.flatMap((g) => g.conversations.map((c) => c.id));
}

export type SelectAllState = "none" | "some" | "all";

/** How the "Select All" box reads over the shown conversations. */
export function selectAllState(shown: readonly string[], selected: ReadonlySet<string>): SelectAllState {
  const count = shown.filter((id) => selected.has(id)).length;
  if (count === 0) return "none";
  return count === shown.length ? "all" : "some";
}

/** "Select All": every shown conversation, or none when all of them already are. */
export function toggleSelectAll(shown: readonly string[], selected: ReadonlySet<string>): Set<string> {
  return selectAllState(shown, selected) === "all" ? new Set() : new Set(shown);
}

export function selectedCountText(count: number): string {
  return `${count} ${count === 1 ? "conversation" : "conversations"} selected`;
}

export function deleteHeading(count: number): string {
  return `Delete ${count} ${count === 1 ? "Conversation" : "Conversations"}`;
}

export function deleteQuestion(count: number): string {
  return `Are you sure you want to delete ${count} ${count === 1 ? "conversation" : "conversations"}? This action cannot be undone.`;
}

export const HEADING_ROW_PX = 40;
export const CARD_ROW_PX = 76;

export type ListRow =
  | { kind: "heading"; key: string; heading: string; top: number }
  | { kind: "card"; key: string; conversation: ConversationSummary; top: number };

export interface ListRows {
  rows: ListRow[];
  heightPx: number;
}

/** The groups laid out as rows of fixed heights, each with its offset from the list's top. */
export function layoutRows(groups: readonly DayGroup[]): ListRows {
  const rows: ListRow[] = [];
  let top = 0;
  for (const group of groups) {
    rows.push({ kind: "heading", key: `day:${group.key}`, heading: group.heading, top });
    top += HEADING_ROW_PX;
    for (const c of group.conversations) {
      rows.push({ kind: "card", key: c.id, conversation: c, top });
      top += CARD_ROW_PX;
    }
  }
  return { rows, heightPx: top };
}

/** The rows that meet [fromPx, toPx), widened by `overscanPx` on both sides: [first, end). */
export function visibleRange(
  rows: readonly ListRow[],
  fromPx: number,
  toPx: number,
  overscanPx: number,
): { first: number; end: number } {
  const lo = fromPx - overscanPx;
  const hi = toPx + overscanPx;
  // The first row whose bottom is below `lo`; rows are sorted by `top`.
  let a = 0;
  let b = rows.length;
  while (a < b) {
    const mid = (a + b) >> 1;
    const row = rows[mid]!;
    const bottom = row.top + (row.kind === "heading" ? HEADING_ROW_PX : CARD_ROW_PX);
    if (bottom <= lo) a = mid + 1;
    else b = mid;
  }
  let end = a;
  while (end < rows.length && rows[end]!.top < hi) end += 1;
  return { first: a, end };
}
