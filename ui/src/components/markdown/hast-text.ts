// Plain text out of rendered blocks: the source of a code block, the cells of
// a table (formulas as their TeX between dollars, not KaTeX's markup).
import type { Element, ElementContent, Nodes } from "hast";

export function classNames(element: Element): string[] {
  const value: unknown = element.properties?.["className"];
  if (Array.isArray(value)) return value.map(String);
  return typeof value === "string" ? value.split(/\s+/).filter(Boolean) : [];
}

/** Concatenated text of a subtree. */
export function hastText(node: Nodes): string {
  let out = "";
  const stack: Nodes[] = [node];
  while (stack.length > 0) {
    const current = stack.pop()!;
    if (current.type === "text") out += current.value;
    else if ("children" in current) for (let i = current.children.length - 1; i >= 0; i--) stack.push(current.children[i]!);
  }
  return out;
}

function findElement(node: Nodes, tagName: string): Element | null {
  const stack: Nodes[] = [node];
  while (stack.length > 0) {
    const current = stack.pop()!;
    if (current.type === "element" && current.tagName === tagName) return current;
    if ("children" in current) for (let i = current.children.length - 1; i >= 0; i--) stack.push(current.children[i]!);
  }
  return null;
}

/** The language named on a fenced code block ("language-js" → "js"), or "". */
export function codeLanguage(code: Element): string {
  const name = classNames(code).find((c) => c.startsWith("language-"));
  return name ? name.slice("language-".length) : "";
}

/** Text of a table cell as a reader would copy it. */
export function cellText(cell: Element): string {
  let out = "";
  const visit = (nodes: ElementContent[]) => {
    for (const node of nodes) {
      if (node.type === "text") {
        // The HTML of a line break is <br> and a line break character: keep one.
        out += out.endsWith("\n") ? node.value.replace(/^\n/, "") : node.value;
      } else if (node.type === "element") {
        const classes = classNames(node);
        if (node.tagName === "br") {
          out += "\n";
        } else if (classes.includes("katex")) {
          const tex = findElement(node, "annotation");
          out += `$${tex ? hastText(tex) : hastText(node)}$`;
        } else if (classes.includes("katex-error")) {
          out += `$${hastText(node)}$`;
        } else {
          visit(node.children);
        }
      }
    }
  };
  visit(cell.children);
  return out.replace(/[ \t]*\n[ \t]*/g, "\n").trim();
}

export type Alignment = "left" | "center" | "right" | null;

export interface TableData {
  /** The header row first. */
  rows: string[][];
  align: Alignment[];
}

function rowsOf(element: Element): Element[] {
  const rows: Element[] = [];
  for (const child of element.children) {
    if (child.type !== "element") continue;
    if (child.tagName === "tr") rows.push(child);
    else if (child.tagName === "thead" || child.tagName === "tbody" || child.tagName === "tfoot") rows.push(...rowsOf(child));
  }
  return rows;
}

function alignment(cell: Element): Alignment {
  const value = cell.properties?.["align"];
  return value === "left" || value === "center" || value === "right" ? value : null;
}

export function tableData(table: Element): TableData {
  const rows = rowsOf(table).map((row) =>
    row.children.filter((c): c is Element => c.type === "element" && (c.tagName === "th" || c.tagName === "td")),
  );
  return {
    rows: rows.map((cells) => cells.map(cellText)),
    align: (rows[0] ?? []).map(alignment),
  };
}
