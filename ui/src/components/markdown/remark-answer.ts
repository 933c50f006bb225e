// Adjusts the Markdown tree of one block of an answer before it becomes HTML:
// raw HTML turns into text, math written the way models write it is read as
// they mean it, and footnotes render where they stand (a block cannot reach a
// footnote section gathered from the whole answer).
import type { FootnoteDefinition, FootnoteReference, Nodes, Paragraph, Parent, PhrasingContent, Root, RootContent } from "mdast";

export interface AnswerOptions {
  /**
   * Length of the block's own text. Link and footnote definitions of other
   * blocks are appended after it so that references resolve; whatever they
   * would render is dropped.
   */
  ownLength?: number;
}

interface SourceFile {
  value?: unknown;
}

const FLOW_PARENTS = new Set(["root", "blockquote", "listItem", "footnoteDefinition"]);
const BREAK_TAG = /^<br\s*\/?>$/i;
const DIGIT = /[0-9]/;
const SPACE = /\s/;
/** The identifier of a definition that an earlier one of the same label hides; no reference has it. */
const SHADOWED = "\u0000shadowed";

function offsets(node: Nodes): [number, number] | null {
  const start = node.position?.start.offset;
  const end = node.position?.end.offset;
  return start === undefined || end === undefined ? null : [start, end];
}

function footnoteReference(node: FootnoteReference): PhrasingContent {
  return {
    type: "emphasis",
    data: { hName: "sup", hProperties: { className: ["md-footnote-ref"] } },
    children: [{ type: "text", value: node.label ?? node.identifier }],
  };
}

function footnoteDefinition(node: FootnoteDefinition): RootContent {
  return {
    type: "blockquote",
    data: { hName: "div", hProperties: { className: ["md-footnote"] } },
    children: [
      {
        type: "paragraph",
        data: { hName: "span", hProperties: { className: ["md-footnote-label"] } },
        children: [{ type: "text", value: node.label ?? node.identifier }],
      },
      {
        type: "blockquote",
        data: { hName: "div", hProperties: { className: ["md-footnote-body"] } },
        children: node.children,
      },
    ],
  };
}

/** Display math as remark-math builds it: <pre><code class="language-math math-display">. */
function mathBlock(value: string, position: Nodes["position"]): RootContent {
  return {
    type: "math",
    value,
    position,
    data: {
      hName: "pre",
      hChildren: [
        {
          type: "element",
          tagName: "code",
          properties: { className: ["language-math", "math-display"] },
          children: [{ type: "text", value }],
        },
      ],
    },
  };
}

/** A paragraph made of one $$...$$ and nothing else is display math. */
function displayMath(paragraph: Paragraph, source: string): RootContent | null {
  const content = paragraph.children.filter((child) => !(child.type === "text" && child.value.trim() === ""));
  const only = content.length === 1 ? content[0]! : null;
  if (!only || only.type !== "inlineMath") return null;
  const range = offsets(only);
  if (!range || !source.startsWith("$$", range[0])) return null;
  return mathBlock(only.value, paragraph.position);
}

/**
 * "$5 and $10" is money, not math: a single-dollar formula may not start or
 * end with a space, nor be followed by a digit.
 */
function isMoney(node: Nodes, source: string): boolean {
  const range = offsets(node);
  if (!range || source.startsWith("$$", range[0])) return false;
  const [start, end] = range;
  const inner = source.slice(start + 1, end - 1);
  return inner === "" || SPACE.test(inner[0]!) || SPACE.test(inner[inner.length - 1]!) || DIGIT.test(source[end] ?? "");
}

function rewrite(node: RootContent, parent: Parent, source: string, ownLength: number): RootContent | null {
  switch (node.type) {
    case "html": {
      const range = offsets(node);
      // An unclosed HTML block would swallow the definitions appended after it.
      const value = range && range[1] > ownLength ? source.slice(range[0], ownLength).trimEnd() : node.value;
      // An HTML block left open at the very end keeps the text's last line break; a paragraph does not show it.
      if (FLOW_PARENTS.has(parent.type)) return { type: "paragraph", children: [{ type: "text", value: value.trimEnd() }] };
      return BREAK_TAG.test(value.trim()) ? { type: "break" } : { type: "text", value };
    }
    case "inlineMath":
      return isMoney(node, source) ? { type: "text", value: source.slice(...offsets(node)!) } : null;
    case "math":
      // Text after the opening "$$" is part of the formula, not a label.
      if (!node.meta) return null;
      return mathBlock(node.value ? `${node.meta}\n${node.value}` : node.meta, node.position);
    case "paragraph":
      return displayMath(node, source);
    case "footnoteReference":
      return footnoteReference(node);
    case "footnoteDefinition":
      return footnoteDefinition(node);
    default:
      return null;
  }
}

export function remarkAnswer(options: AnswerOptions = {}) {
  return (tree: Root, file: SourceFile): void => {
    const source = typeof file.value === "string" ? file.value : String(file.value ?? "");
    const ownLength = options.ownLength ?? source.length;
    // Definitions stay: references are resolved against them when the HTML is made.
    tree.children = tree.children.filter(
      (child) => child.type === "definition" || (child.position?.start.offset ?? 0) < ownLength,
    );
    // An appended definition came first in the answer: it wins over the block's own.
    const appended = new Set<string>();
    for (const child of tree.children) {
      if (child.type === "definition" && (child.position?.start.offset ?? 0) >= ownLength) appended.add(child.identifier);
    }

    // A stack, not recursion: a hostile answer may nest thousands of levels deep.
    const parents: Parent[] = [tree];
    while (parents.length > 0) {
      const parent = parents.pop()!;
      const children = parent.children as RootContent[];
      for (let i = 0; i < children.length; i++) {
        const replacement = rewrite(children[i]!, parent, source, ownLength);
        if (replacement) children[i] = replacement;
        const child = children[i]!;
        if (child.type === "definition" && appended.has(child.identifier) && offsets(child)![0] < ownLength) {
          children[i] = { ...child, identifier: SHADOWED };
        }
        if ("children" in child) parents.push(child);
      }
    }
  };
}
