// A table's rows as CSV, TSV and Markdown.
import type { Alignment, TableData } from "./hast-text";

const NUMBER = /^[+-]?(?:\d[\d,]*(?:\.\d+)?|\.\d+)(?:[eE][+-]?\d+)?%?$/;
const FORMULA_START = /^[=+\-@\t\r]/;

/**
 * A spreadsheet runs a cell that starts with "=", "+", "-" or "@" as a formula
 * (CSV injection); a quote in front makes it text. Plain numbers stay numbers.
 */
export function neutraliseFormula(cell: string): string {
  return FORMULA_START.test(cell) && !NUMBER.test(cell) ? `'${cell}` : cell;
}

function delimited(rows: readonly (readonly string[])[], delimiter: string, lineEnd: string): string {
  const width = Math.max(0, ...rows.map((row) => row.length));
  const field = (raw: string) => {
    const value = neutraliseFormula(raw);
    const quote = value.includes(delimiter) || /["\r\n]/.test(value) || value !== value.trim();
    return quote ? `"${value.replace(/"/g, '""')}"` : value;
  };
  return rows
    .map((row) => Array.from({ length: width }, (_, i) => field(row[i] ?? "")).join(delimiter))
    .join(lineEnd);
}

/** RFC 4180: commas, CRLF between records, quotes doubled inside quoted fields. */
export function toCsv(rows: readonly (readonly string[])[]): string {
  return delimited(rows, ",", "\r\n");
}

/** Tab-separated, as spreadsheets paste it (fields with tabs, quotes or line breaks quoted). */
export function toTsv(rows: readonly (readonly string[])[]): string {
  return delimited(rows, "\t", "\n");
}

const DELIMITER_ROW: Record<Exclude<Alignment, null> | "none", string> = {
  none: "---",
  left: ":---",
  center: ":---:",
  right: "---:",
};

function markdownCell(cell: string): string {
  return cell
    .replace(/\\(?=\|)/g, "\\\\")
    .replace(/\|/g, "\\|")
    .replace(/\r?\n/g, "<br>");
}

/** A GFM table; the first row is the header. */
export function toMarkdownTable({ rows, align }: TableData): string {
  if (rows.length === 0) return "";
  const width = Math.max(...rows.map((row) => row.length));
  const line = (cells: string[]) => `| ${cells.join(" | ")} |`;
  const cellsOf = (row: readonly string[]) => Array.from({ length: width }, (_, i) => markdownCell(row[i] ?? ""));
  const delimiter = Array.from({ length: width }, (_, i) => DELIMITER_ROW[align[i] ?? "none"]);
  return [line(cellsOf(rows[0]!)), line(delimiter), ...rows.slice(1).map((row) => line(cellsOf(row)))].join("\n") + "\n";
}
