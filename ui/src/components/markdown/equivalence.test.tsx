import { act, render } from "@testing-library/react";
import { tests as commonmarkExamples } from "commonmark-spec";
import ReactMarkdown from "react-markdown";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Markdown } from ".";
import { COMPONENTS } from "./elements";
import { nestsTooDeep } from "./limits";
import { rehypePluginsFor, remarkPluginsFor, urlTransform } from "./pipeline";
import { splitBlocks } from "./blocks";

// An answer is split into blocks so that streaming re-parses only the last one; the
// finished answer must still be exactly what one parse of its whole text gives.

/**
 * The answer's DOM. One parse puts line breaks between the top-level elements;
 * blocks rendered apart do not. White space between block elements draws
 * nothing, so those text nodes are left out of the comparison.
 */
function html(container: HTMLElement): string {
  const root = container.querySelector(".md-root")!;
  for (const node of Array.from(root.childNodes)) {
    if (node.nodeType === Node.TEXT_NODE && node.textContent!.trim() === "") node.remove();
  }
  const result = root.outerHTML;
  container.remove();
  return result;
}

/** The whole text through the same pipeline in one parse. */
function wholeHtml(text: string): string {
  const { container } = render(
    <div className="md-root">
      <ReactMarkdown
        remarkPlugins={remarkPluginsFor(text.length)}
        rehypePlugins={rehypePluginsFor(text.length, false)}
        components={COMPONENTS}
        urlTransform={urlTransform}
      >
        {text}
      </ReactMarkdown>
    </div>,
  );
  return html(container);
}

function finishedHtml(text: string): string {
  const { container } = render(<Markdown content={text} />);
  return html(container);
}

/** Fed `size` characters a frame, then ended. */
function streamedHtml(text: string, size: number): string {
  vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
  const { container, rerender } = render(<Markdown content="" streaming />);
  for (let end = size; end < text.length; end += size) {
    rerender(<Markdown content={text.slice(0, end)} streaming />);
    act(() => {
      vi.advanceTimersToNextFrame();
    });
  }
  rerender(<Markdown content={text} />);
  vi.useRealTimers();
  return html(container);
}

/** The deliberate guard against deep nesting shows such blocks as plain text. */
const guarded = (text: string) => nestsTooDeep(text) || splitBlocks(text).some(nestsTooDeep);

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

const examples = commonmarkExamples
  .filter((example) => !guarded(example.markdown))
  .map((example) => ({ name: `${example.number} (${example.section})`, text: example.markdown }));

describe("CommonMark's examples", () => {
  it("are all compared: the nesting guard leaves every one of them to the parser", () => {
    expect(examples).toHaveLength(commonmarkExamples.length);
  });

  it.each(examples)("$name, finished", ({ text }) => {
    expect(finishedHtml(text)).toBe(wholeHtml(text));
  });

  it.each(examples)("$name, streamed", ({ text }) => {
    expect(streamedHtml(text, 3)).toBe(wholeHtml(text));
  });
});

// Answers as models write them, each with what broke when its blocks were rendered apart.
const ANSWERS = [
  { name: "sources under a heading", text: "The answer cites [1].\n\n## Sources\n[1]: https://example.com/one" },
  { name: "sources after a rule", text: "See [a] and [b].\n\n---\n[a]: https://example.com/a\n[b]: https://example.com/b" },
  { name: "a definition in a quote", text: "See [q].\n\n> [q]: https://example.com/q" },
  { name: "a definition in a list item", text: "See [l].\n\n- [l]: https://example.com/l\n- other" },
  { name: "an escaped bracket in the label", text: "See [a\\]b].\n\n[a\\]b]: https://example.com/e" },
  { name: "a label over two lines", text: "See [two\nlines].\n\n[two\nlines]: https://example.com/two 'Two'" },
  { name: "a title on its own line", text: "See [t].\n\n[t]:\n  https://example.com/t\n  \"The <title> & more\"" },
  { name: "footnotes under a heading", text: "A claim[^1] and another[^b].\n\n## Notes\n[^1]: The first.\n[^b]: The *second*." },
  {
    name: "a label defined twice",
    text: "[x]: https://first.example/\n\nSee [x].\n\n# Again [x]\n[x]: https://second.example/\n\nAnd [X].",
  },
  { name: "the first definition later in the same block", text: "See [y].\n\n# Y\n[y]: https://one.example/\n\n[y]: https://two.example/" },
  {
    name: "a closing fence indented four columns is code",
    text: "```md\n- a\n    ```\n\n# not a heading\n\n```\n\nafter",
  },
  {
    name: "a fence ends with its list item",
    text: "- a\n  ```\n  code\n- b\n\n```\nx\n\ny\n```\n\nText",
  },
  {
    name: "a fence in a list item with blank lines",
    text: "1. Run:\n\n   ```sh\n   make\n\n   make test\n   ```\n2. Done\n\nAfter [r].\n\n[r]: https://example.com/r",
  },
  { name: "a comment over a blank line", text: "<!-- a\n\nb -->\n\nText after." },
  { name: "pre over a blank line", text: "<pre>\nx\n\ny\n</pre>\n\n**bold**" },
  { name: "an unclosed fence at the end, with a reference before it", text: "See [z].\n```\ncode\n\nmore" },
  { name: "an unclosed comment at the end", text: "See [z] <!-- open\n\nstill open" },
  { name: "a $$ block with a blank line", text: "$$\na\n\nb\n$$\n\nText $x$." },
  {
    name: "a mixed answer",
    text: [
      "# Plan",
      "Some **intro** with $x^2$ and a [link][1], a note[^n].",
      "",
      "1. First",
      "",
      "   continued with `xs[0:`",
      "2. Second $[0, 10)$",
      "",
      "| a | b |",
      "|---|---|",
      "| 1 | [2] |",
      "",
      "> quote [1]",
      "",
      "[1]: https://example.com/1",
      "[2]: https://example.com/2",
      "[^n]: A note.",
      "",
      "Done [2].",
    ].join("\n"),
  },
].map((answer) => ({ ...answer, text: answer.text.replace(/\[z\]/g, "[z]") }));

describe("answers", () => {
  const withDefinition = (text: string) => `[z]: https://example.com/z\n\n${text}`;

  it.each(ANSWERS)("$name, finished", ({ text }) => {
    expect(guarded(text)).toBe(false);
    expect(finishedHtml(text)).toBe(wholeHtml(text));
    expect(finishedHtml(withDefinition(text))).toBe(wholeHtml(withDefinition(text)));
  });

  it.each(ANSWERS)("$name, streamed", ({ text }) => {
    for (const size of [1, 4, 13]) expect(streamedHtml(withDefinition(text), size)).toBe(wholeHtml(withDefinition(text)));
  });
});

