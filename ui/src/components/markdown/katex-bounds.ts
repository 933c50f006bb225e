// KaTeX caps the sizes a formula asks for (\rule, \raisebox, \kern, \\[...])
// at maxSize ems, but only the positive ones: \raisebox{-99999em}{x} would
// make the answer a million pixels tall. Negative sizes written out are
// capped here the same way before KaTeX sees the formula; a formula that
// still asks for one (built by a macro) or stretches its rows beyond the cap
// is shown as its source, as a formula that fails to typeset is.
import type { Element, ElementContent, Root } from "hast";
import katex, { type KatexOptions } from "katex";

interface Measurement {
  number: number;
  unit: string;
}

type ParseTree = unknown;
const parse = (katex as unknown as { __parse(tex: string, options: KatexOptions): ParseTree }).__parse;

/** Points per unit, as KaTeX counts them; em, ex and mu follow the font. */
const POINTS: Record<string, number> = {
  pt: 1,
  mm: 7227 / 2540,
  cm: 7227 / 254,
  in: 72.27,
  bp: 803 / 800,
  pc: 12,
  dd: 1238 / 1157,
  cc: 14856 / 1157,
  nd: 685 / 642,
  nc: 1370 / 107,
  sp: 1 / 65536,
  px: 803 / 800,
};

/**
 * Ems per unit, at the largest it can be: points count more in the smallest
 * script size (a tenth of an em at the normal size, twice that at half size).
 */
function emsPer(unit: string): number {
  if (unit === "em") return 1;
  if (unit === "ex") return 0.431;
  if (unit === "mu") return 1 / 18;
  const points = POINTS[unit];
  return points === undefined ? 0 : points / 5;
}

const NEGATIVE_SIZE = /-(\s*)(\d+(?:\.\d*)?|\.\d+)(\s*)(em|ex|mu|pt|mm|cm|in|bp|pc|dd|cc|nd|nc|sp|px)/g;

function capWritten(tex: string, maxSize: number): string {
  return tex.replace(NEGATIVE_SIZE, (whole, before: string, digits: string, after: string, unit: string) => {
    const limit = maxSize / emsPer(unit);
    return Number(digits) > limit ? `-${before}${Number(limit.toFixed(4))}${after}${unit}` : whole;
  });
}

/** Whether the parsed formula asks for a size beyond the cap, or rows stretched beyond it. */
function exceeds(tree: ParseTree, maxSize: number): boolean {
  const stack: unknown[] = [tree];
  while (stack.length > 0) {
    const value = stack.pop();
    if (value === null || typeof value !== "object") continue;
    if (Array.isArray(value)) {
      for (const item of value) stack.push(item);
      continue;
    }
    const record = value as Record<string, unknown>;
    const size = record as unknown as Measurement;
    if (typeof size.number === "number" && typeof size.unit === "string" && size.number * emsPer(size.unit) < -maxSize) {
      return true;
    }
    if (typeof record["arraystretch"] === "number" && record["arraystretch"] > maxSize) return true;
    for (const key in record) {
      // Source locations hold the lexer, not the formula.
      if (key !== "loc") stack.push(record[key]);
    }
  }
  return false;
}

function textOf(element: Element): string {
  return element.children.map((child) => (child.type === "text" ? child.value : "")).join("");
}

function isMath(element: Element): boolean {
  const classes = element.properties["className"];
  return Array.isArray(classes) && (classes.includes("math-inline") || classes.includes("math-display"));
}

/** The formula shown as its source in the error colour, as KaTeX shows one it cannot typeset. */
function failed(tex: string, color: string): ElementContent {
  return {
    type: "element",
    tagName: "span",
    properties: { className: ["katex-error"], title: "The formula asks for a size beyond the limit", style: `color:${color}` },
    children: [{ type: "text", value: tex }],
  };
}

/** Goes before rehype-katex, with the same options. */
export function rehypeKatexBounds(options: KatexOptions) {
  const maxSize = options.maxSize ?? Infinity;
  return (tree: Root): void => {
    const parents: (Root | Element)[] = [tree];
    while (parents.length > 0) {
      const parent = parents.pop()!;
      const children = parent.children as ElementContent[];
      for (let i = 0; i < children.length; i++) {
        const child = children[i]!;
        if (child.type !== "element") continue;
        if (child.tagName !== "code" || !isMath(child)) {
          parents.push(child);
          continue;
        }
        const tex = textOf(child);
        // A negative size needs a minus sign and a digit; \arraystretch its name.
        if (!((tex.includes("-") && /\d/.test(tex)) || tex.includes("arraystretch"))) continue;
        const capped = capWritten(tex, maxSize);
        let tooLarge: boolean;
        try {
          tooLarge = exceeds(parse(capped, { ...options, throwOnError: true }), maxSize);
        } catch {
          // KaTeX reports its own errors when it renders the formula.
          tooLarge = false;
        }
        if (tooLarge) children[i] = failed(tex, options.errorColor ?? "#cc0000");
        else if (capped !== tex) child.children = [{ type: "text", value: capped }];
      }
    }
  };
}
