// The parsing and HTML steps every block of an answer goes through. Model
// output is untrusted: no raw HTML, a sanitiser before the steps that add
// markup of their own (math, highlighting), KaTeX without trusted commands.
import type { KatexOptions } from "katex";
import type { Options as MarkdownOptions } from "react-markdown";
import rehypeHighlight, { type Options as HighlightOptions } from "rehype-highlight";
import rehypeKatex from "rehype-katex";
import rehypeSanitize, { defaultSchema, type Options as SanitizeSchema } from "rehype-sanitize";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import { rehypeKatexBounds } from "./katex-bounds";
import { remarkAnswer } from "./remark-answer";
import { safeLinkUrl } from "./links";

type Plugins = NonNullable<MarkdownOptions["rehypePlugins"]>;

const DROPPED_TAGS = new Set(["picture", "source"]);

/** GitHub's schema, narrowed to what Markdown itself produces, plus the classes math needs. */
export const SANITIZE_SCHEMA: SanitizeSchema = {
  ...defaultSchema,
  tagNames: (defaultSchema.tagNames ?? []).filter((tag) => !DROPPED_TAGS.has(tag)),
  attributes: {
    ...defaultSchema.attributes,
    // remark-math marks formulas with these; rehype-katex looks for them.
    code: [["className", /^language-./, "math-inline", "math-display"]],
    // An image is shown as its description only: no address survives.
    img: ["alt"],
    div: [["className", "md-footnote", "md-footnote-body"]],
    span: [["className", "md-footnote-label"]],
    sup: [["className", "md-footnote-ref"]],
  },
  protocols: {
    href: ["http", "https", "mailto"],
  },
};

/**
 * KaTeX: no \href, \url, \includegraphics or \html... commands, bounded sizes
 * (negative ones too, see katex-bounds) and macro expansion. rehype-katex first renders with throwOnError and, when
 * that fails, again with throwOnError: false, which shows the source of the
 * formula in errorColor (the muted text colour here).
 */
export const KATEX_OPTIONS: KatexOptions = {
  trust: false,
  strict: "ignore",
  maxSize: 20,
  maxExpand: 300,
  errorColor: "var(--md-muted)",
  output: "htmlAndMathml",
};

export const HIGHLIGHT_OPTIONS: HighlightOptions = {
  // Only blocks that name a language are coloured; guessing costs time and misleads.
  detect: false,
  plainText: ["mermaid", "text", "txt", "plain", "plaintext"],
};

/** Above this size, a block that is still streaming is shown uncoloured until it ends. */
export const HIGHLIGHT_STREAMING_LIMIT = 10_000;

// rehype-highlight builds a highlighter with every language registered each
// time a processor takes it up, and react-markdown makes a processor for every
// render: that alone cost milliseconds per drawn block. One highlighter serves all.
const highlightTree = rehypeHighlight(HIGHLIGHT_OPTIONS);
function rehypeSharedHighlight() {
  return highlightTree;
}

export const REHYPE_PLUGINS: Plugins = [
  [rehypeSanitize, SANITIZE_SCHEMA],
  [rehypeKatexBounds, KATEX_OPTIONS],
  [rehypeKatex, KATEX_OPTIONS],
  rehypeSharedHighlight,
];

const REHYPE_PLUGINS_PLAIN: Plugins = [
  [rehypeSanitize, SANITIZE_SCHEMA],
  [rehypeKatexBounds, KATEX_OPTIONS],
  [rehypeKatex, KATEX_OPTIONS],
];

export function rehypePluginsFor(length: number, open: boolean): Plugins {
  return open && length > HIGHLIGHT_STREAMING_LIMIT ? REHYPE_PLUGINS_PLAIN : REHYPE_PLUGINS;
}

export function remarkPluginsFor(ownLength: number): Plugins {
  return [remarkGfm, [remarkMath, { singleDollarTextMath: true }], [remarkAnswer, { ownLength }]];
}

/** Only web and mail addresses survive; anything else leaves the element without one. */
export function urlTransform(url: string, key: string): string {
  return key === "href" ? (safeLinkUrl(url) ?? "") : "";
}
