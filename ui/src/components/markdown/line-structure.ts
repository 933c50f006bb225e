// Just enough of Markdown's block structure, line by line, to know which lines
// lie inside a fenced code block, a $$ block or a raw HTML block that blank
// lines do not end, and where such a block ends: at its closing line, or with
// the list item that holds it. Used to split answers into blocks and by the
// nesting guard, in time linear in the text. Block quotes are not followed: a
// blank line ends a quote and everything in it.

/** A fenced code block, $$ block or raw HTML block that is open. */
export interface OpenConstruct {
  readonly kind: "fence" | "math" | "html";
  /** Column where the list item holding it starts its content; 0 at the top level. */
  readonly container: number;
  /** Fences: the marker character and how many of them opened it. */
  readonly char: string;
  readonly length: number;
  /** HTML blocks: the text whose appearance ends the block (lower case). */
  readonly end: string;
  /** A line that closes the construct where it stands. */
  readonly closer: string;
}

const TAB_STOP = 4;
const MAX_CODE_INDENT = 3;

const FENCE_OPEN = /^(`{3,}|~{3,})(.*)$/;
const FENCE_CLOSE = /^(`{3,}|~{3,})[ \t]*$/;
// "$$" opens a math block only when nothing after it on its line contains "$" ("$$x$$" is inline math).
const MATH_OPEN = /^(\${2,})[^$]*$/;
const MATH_CLOSE = /^(\${2,})[ \t]*$/;
const BULLET = /^[-*+](?=[ \t]|$)/;
const ORDERED = /^\d{1,9}[.)](?=[ \t]|$)/;
const THEMATIC_BREAK = /^(?:(?:\*[ \t]*){3,}|(?:-[ \t]*){3,}|(?:_[ \t]*){3,})$/;
const HEADING = /^#{1,6}(?:[ \t]|$)/;
/** Raw HTML blocks that run until a marker rather than until a blank line, and their end markers. */
const HTML_BLOCKS: readonly { start: RegExp; end: string; from: number }[] = [
  { start: /^<(?:pre|script|style|textarea)(?=[ \t>]|$)/i, end: "", from: 1 },
  { start: /^<!--/, end: "-->", from: 2 },
  { start: /^<\?/, end: "?>", from: 1 },
  { start: /^<![A-Za-z]/, end: ">", from: 2 },
  { start: /^<!\[CDATA\[/, end: "]]>", from: 9 },
];
const RAW_TEXT_END = /<\/(?:pre|script|style|textarea)>/i;

export function isBlank(line: string): boolean {
  for (let i = 0; i < line.length; i++) {
    const c = line.charCodeAt(i);
    if (c !== 32 && c !== 9 && c !== 13) return false;
  }
  return true;
}

/** Column after the white space starting at `index` (tabs to the next stop), and where it ends. */
export function skipSpace(line: string, index: number, column: number): { index: number; column: number } {
  let i = index;
  let col = column;
  for (; i < line.length; i++) {
    const c = line[i];
    if (c === " ") col += 1;
    else if (c === "\t") col += TAB_STOP - (col % TAB_STOP);
    else break;
  }
  return { index: i, column: col };
}

/** A thematic break that ends a line: "- - -" is one, not three list markers. */
interface BreakRun {
  readonly char: string;
  /** Where the run of the character and white space reaching the line's end starts. */
  readonly start: number;
  /** The third occurrence of the character counted from the end: a break starts at or before it. */
  readonly third: number;
}

function breakRun(line: string): BreakRun | null {
  let i = line.length - 1;
  while (i >= 0 && (line[i] === " " || line[i] === "\t" || line[i] === "\r")) i--;
  const char = line[i];
  if (char !== "-" && char !== "*" && char !== "_") return null;
  let count = 0;
  let third = -1;
  for (; i >= 0; i--) {
    const c = line[i];
    if (c === char) {
      count += 1;
      if (count === 3) third = i;
    } else if (c !== " " && c !== "\t") break;
  }
  return third < 0 ? null : { char, start: i + 1, third };
}

/** The length of the list marker at `index`, or 0. */
function listMarker(line: string, index: number, run: BreakRun | null): number {
  const rest = line.slice(index, index + 11);
  const match = BULLET.exec(rest) ?? ORDERED.exec(rest);
  if (!match) return 0;
  if (run && line[index] === run.char && index >= run.start && index <= run.third) return 0;
  return match[0].length;
}

function htmlEnded(kind: (typeof HTML_BLOCKS)[number], text: string): boolean {
  return kind.end === "" ? RAW_TEXT_END.test(text) : text.includes(kind.end);
}

/** Whether a line at `index` would start a block (rather than continue a paragraph lazily). */
function startsBlock(line: string, index: number): boolean {
  const rest = line.slice(index);
  const c = rest[0];
  if (c === ">" || c === "#" || c === "<") return true;
  if (listMarker(line, index, breakRun(line)) > 0) return true;
  return (
    FENCE_OPEN.test(rest) || MATH_OPEN.test(rest) || THEMATIC_BREAK.test(rest.trimEnd()) || HEADING.test(rest)
  );
}

export class LineStructure {
  /** Content columns of the open list items, outermost first. */
  private items: number[] = [];
  /** The last line was paragraph text, which a less indented line may continue. */
  private paragraph = false;
  open: OpenConstruct | null = null;

  copy(): LineStructure {
    const copy = new LineStructure();
    copy.items = this.items.slice();
    copy.paragraph = this.paragraph;
    copy.open = this.open;
    return copy;
  }

  reset(): void {
    this.items = [];
    this.paragraph = false;
    this.open = null;
  }

  /**
   * A line while a construct is open. "inside": the line belongs to it (the
   * closing line too); "ended": the list item holding it ended before this
   * line, which is to be read as any other.
   */
  continueOpen(line: string): "inside" | "ended" {
    const open = this.open!;
    if (isBlank(line)) return "inside";
    const { index, column } = skipSpace(line, 0, 0);
    if (column < open.container) {
      this.open = null;
      return "ended";
    }
    const rest = line.slice(index);
    if (open.kind === "html") {
      if (htmlEnded(HTML_BLOCKS.find((b) => b.end === open.end)!, rest)) this.open = null;
      return "inside";
    }
    if (column - open.container <= MAX_CODE_INDENT) {
      const close = (open.kind === "fence" ? FENCE_CLOSE : MATH_CLOSE).exec(rest);
      if (close && close[1]![0] === open.char && close[1]!.length >= open.length) this.open = null;
    }
    return "inside";
  }

  blankLine(): void {
    this.paragraph = false;
  }

  /** A line outside any open construct: follows list items and notes a construct it opens. */
  flowLine(line: string): void {
    let { index, column } = skipSpace(line, 0, 0);
    const run = breakRun(line);
    if (!this.paragraph || startsBlock(line, index)) {
      while (this.items.length > 0 && this.items[this.items.length - 1]! > column) this.items.pop();
    }
    let container = this.items.length > 0 ? this.items[this.items.length - 1]! : 0;
    let paragraph = false;
    for (;;) {
      if (column - container > MAX_CODE_INDENT) {
        // Indented code, or the continuation of a paragraph.
        paragraph = this.paragraph;
        break;
      }
      const rest = line.slice(index);
      if (rest[0] === ">") {
        paragraph = true;
        break;
      }
      const marker = listMarker(line, index, run);
      if (marker > 0) {
        const after = skipSpace(line, index + marker, column + marker);
        const spaces = after.column - column - marker;
        const blank = after.index >= line.length || isBlank(line.slice(after.index));
        // One to four spaces after the marker; with more the content is indented code.
        const content = blank || spaces > 4 ? column + marker + 1 : after.column;
        this.items.push(content);
        container = content;
        if (blank) break;
        if (spaces > 4) {
          index = index + marker;
          column = column + marker + 1;
          paragraph = false;
          break;
        }
        index = after.index;
        column = after.column;
        continue;
      }
      const fence = FENCE_OPEN.exec(rest);
      // A backtick fence's info string cannot contain backticks ("```x```" is inline code).
      if (fence && !(fence[1]![0] === "`" && fence[2]!.includes("`"))) {
        this.open = construct("fence", container, fence[1]!);
        break;
      }
      const math = MATH_OPEN.exec(rest);
      if (math) {
        this.open = construct("math", container, math[1]!);
        break;
      }
      if (rest[0] === "<") {
        const html = HTML_BLOCKS.find((b) => b.start.test(rest));
        if (html) {
          if (!htmlEnded(html, rest.slice(html.from))) {
            this.open = {
              kind: "html",
              container,
              char: "",
              length: 0,
              end: html.end,
              closer: " ".repeat(container) + (html.end || "</pre>"),
            };
          }
          break;
        }
      }
      paragraph = !HEADING.test(rest) && !THEMATIC_BREAK.test(rest.trimEnd()) && !isBlank(rest);
      break;
    }
    this.paragraph = paragraph;
  }
}

function construct(kind: "fence" | "math", container: number, sequence: string): OpenConstruct {
  return {
    kind,
    container,
    char: sequence[0]!,
    length: sequence.length,
    end: "",
    closer: " ".repeat(container) + sequence,
  };
}

/**
 * Containers a line opens before its text (block quote and list markers), and
 * its columns of white space, the one space after each marker left out.
 */
export function linePrefix(line: string): { containers: number; columns: number } {
  const run = breakRun(line);
  let containers = 0;
  let whitespace = 0;
  let column = 0;
  let i = 0;
  for (;;) {
    const space = skipSpace(line, i, column);
    whitespace += Math.max(0, space.column - column - (containers > 0 ? 1 : 0));
    i = space.index;
    column = space.column;
    if (i >= line.length) break;
    const marker = line[i] === ">" ? 1 : listMarker(line, i, run);
    if (marker === 0) break;
    containers += 1;
    i += marker;
    column += marker;
  }
  return { containers, columns: whitespace };
}
