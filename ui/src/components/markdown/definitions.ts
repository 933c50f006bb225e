// Link and footnote definitions shared across the blocks of an answer. A
// block is parsed alone, so a reference in it resolves only if the definition
// is in its own text: the definitions it may use are appended after it. Each
// block's definitions are read once, by the same parser that renders it, and
// a block gets only those its brackets name, so the cost stays proportional to
// the answer's length however many blocks cite how many sources.
import type { Nodes, Root } from "mdast";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import remarkParse from "remark-parse";
import { unified } from "unified";

/** One definition as a line of Markdown that defines the same thing. */
export interface Definition {
  /** The label as references match it; footnotes start with "^". */
  readonly key: string;
  readonly source: string;
}

const parser = unified().use(remarkParse).use(remarkGfm).use(remarkMath, { singleDollarTextMath: true });

// Markdown matches labels case-insensitively with runs of white space as one space.
function labelKey(label: string): string {
  return label
    .replace(/[\t\n\r ]+/g, " ")
    .replace(/^ | $/g, "")
    .toLowerCase()
    .toUpperCase()
    .toLowerCase();
}

// In a destination or title, a backslash makes any of these literal.
const escapeDestination = (value: string) => value.replace(/[\\<>&]/g, "\\$&");
const escapeTitle = (value: string) => value.replace(/[\\"&]/g, "\\$&");

/** The link and footnote definitions in a block's text, in order, wherever they stand in it. */
export function definitionsIn(text: string): Definition[] {
  const tree = parser.parse(text) as Root;
  const found: Definition[] = [];
  // A stack, not recursion: the text may nest deeply.
  const stack: Nodes[] = [tree];
  while (stack.length > 0) {
    const node = stack.pop()!;
    if (node.type === "definition") {
      // The identifier is the label as written, normalised: as a label it reads back the same.
      const title = node.title == null ? "" : ` "${escapeTitle(node.title)}"`;
      found.push({
        key: node.identifier,
        source: `[${node.identifier}]: <${escapeDestination(node.url)}>${title}`,
      });
    } else if (node.type === "footnoteDefinition") {
      // Only the reference's label is drawn; the note is shown where it stands.
      found.push({ key: `^${node.identifier}`, source: `[^${node.identifier}]: .` });
    }
    if ("children" in node) {
      for (let i = node.children.length - 1; i >= 0; i--) stack.push(node.children[i]!);
    }
  }
  return found;
}

// The innermost pairs of brackets: every label a reference can use is one of them.
const LABEL = /\[((?:[^[\]\\]|\\[\s\S]){1,999})\]/g;

/** Keys of the definitions a text could refer to. */
export function labelsIn(text: string): string[] {
  const keys = new Set<string>();
  for (const match of text.matchAll(LABEL)) {
    const label = match[1]!;
    keys.add(label.startsWith("^") ? `^${labelKey(label.slice(1))}` : labelKey(label));
  }
  return [...keys];
}
