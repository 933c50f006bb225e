// Nesting that no real answer has, but that makes the Markdown parser slow
// (seconds, growing with the square of the depth) or overflows the stack:
// such a block is shown as plain text instead.

const MAX_QUOTE_DEPTH = 16;
const MAX_INDENT_COLUMNS = 80;
const MAX_BRACKET_DEPTH = 16;

const FENCE = /^[ \t]*(?:(?:[-*+]|\d{1,9}[.)])[ \t]+)*(`{3,}|~{3,})/;

/** Leading columns and block quote markers of a line, tabs counted as four columns. */
function lineNesting(line: string): { columns: number; quotes: number } {
  let columns = 0;
  let quotes = 0;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (c === " ") columns += 1;
    else if (c === "\t") columns += 4;
    else if (c === ">") quotes += 1;
    else break;
  }
  return { columns, quotes };
}

export function nestsTooDeep(text: string): boolean {
  let fence: string | null = null;
  let brackets = 0;
  for (const line of text.split("\n")) {
    if (fence) {
      const closing = line.trim();
      if (closing.startsWith(fence) && /^[`~]+$/.test(closing)) fence = null;
      continue;
    }
    const opening = FENCE.exec(line);
    if (opening) {
      fence = opening[1]!;
      continue;
    }
    const { columns, quotes } = lineNesting(line);
    if (quotes > MAX_QUOTE_DEPTH || columns > MAX_INDENT_COLUMNS) return true;
    for (let i = 0; i < line.length; i++) {
      const c = line[i];
      if (c === "\\") i += 1;
      else if (c === "[" && ++brackets > MAX_BRACKET_DEPTH) return true;
      else if (c === "]" && brackets > 0) brackets -= 1;
    }
  }
  return false;
}
