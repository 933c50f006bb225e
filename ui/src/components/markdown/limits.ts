// Nesting that no real answer has, but that makes the Markdown parser slow
// (its cost grows with the square of the depth) or overflows the stack: such a
// block is shown as plain text instead. Lines inside code, $$ and raw HTML
// blocks nest nothing and are not looked at.
import { isBlank, linePrefix, LineStructure } from "./line-structure";

/** Block quote and list markers in front of one line's text. */
const MAX_CONTAINER_DEPTH = 16;
const MAX_INDENT_COLUMNS = 80;
/** Links inside links: brackets that close, nested. Brackets left open cost nothing. */
const MAX_BRACKET_DEPTH = 16;

export function nestsTooDeep(text: string): boolean {
  const structure = new LineStructure();
  // For each open "[", the depth of the deepest closed pair inside it.
  const brackets: number[] = [];
  for (const line of text.split("\n")) {
    if (structure.open && structure.continueOpen(line) === "inside") continue;
    if (isBlank(line)) {
      // A paragraph, and every link in it, ends at a blank line.
      brackets.length = 0;
      structure.blankLine();
      continue;
    }
    const { containers, columns } = linePrefix(line);
    if (containers > MAX_CONTAINER_DEPTH || columns > MAX_INDENT_COLUMNS) return true;
    structure.flowLine(line);
    for (let i = 0; i < line.length; i++) {
      const c = line[i];
      if (c === "\\") i += 1;
      else if (c === "[") brackets.push(0);
      else if (c === "]" && brackets.length > 0) {
        const depth = brackets.pop()! + 1;
        if (depth > MAX_BRACKET_DEPTH) return true;
        const outer = brackets.length - 1;
        if (outer >= 0 && brackets[outer]! < depth) brackets[outer] = depth;
      }
    }
  }
  return false;
}
