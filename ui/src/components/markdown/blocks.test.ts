import { describe, expect, it } from "vitest";
import { createBlockSplitter, splitBlocks, type SplitResult } from "./blocks";

const TABLE = "| a | b |\n|---|:-:|\n| 1 | 2 |\n| x \\| y | `|` |";

describe("splitBlocks", () => {
  it.each([
    { name: "paragraphs", text: "a\n\nb", blocks: ["a", "b"] },
    { name: "runs of blank lines and blank lines around", text: "\n\na\n\n\n\nb\n\n", blocks: ["a", "b"] },
    { name: "blank lines of spaces and tabs", text: "a\n \t \nb", blocks: ["a", "b"] },
    { name: "CRLF line ends", text: "a\r\n\r\nb\r\n", blocks: ["a", "b"] },
    { name: "a heading and its text", text: "# T\ntext\n\nx", blocks: ["# T\ntext", "x"] },
    {
      name: "a code fence with blank lines",
      text: "```js\nx\n\n\ny\n```\n\nafter",
      blocks: ["```js\nx\n\n\ny\n```", "after"],
    },
    { name: "an unclosed fence runs to the end", text: "```\na\n\nb\n\nc", blocks: ["```\na\n\nb\n\nc"] },
    {
      name: "a longer tilde fence closed only by a long enough tilde line",
      text: "~~~~\na\n\n~~~\n\nb\n~~~~~\n\nc",
      blocks: ["~~~~\na\n\n~~~\n\nb\n~~~~~", "c"],
    },
    { name: "a backtick fence is not closed by tildes", text: "```\na\n\n~~~\n\nb", blocks: ["```\na\n\n~~~\n\nb"] },
    { name: "inline triple backticks open no fence", text: "```x```\n\nb", blocks: ["```x```", "b"] },
    {
      name: "a fence inside a list item",
      text: "- step\n  ```sh\n  a\n\n  b\n  ```\n- next\n\nz",
      blocks: ["- step\n  ```sh\n  a\n\n  b\n  ```\n- next", "z"],
    },
    { name: "a fence after a list marker", text: "1. ```\n   a\n\n   b\n   ```\n\nz", blocks: ["1. ```\n   a\n\n   b\n   ```", "z"] },
    { name: "a $$ block with blank lines", text: "$$\na\n\nb\n$$\n\nc", blocks: ["$$\na\n\nb\n$$", "c"] },
    { name: "a longer $$$ block", text: "$$$\na\n$$\n\nb\n$$$\n\nc", blocks: ["$$$\na\n$$\n\nb\n$$$", "c"] },
    { name: "$$x$$ on one line is inline math", text: "$$x$$\n\ny", blocks: ["$$x$$", "y"] },
    { name: "an unclosed $$ block runs to the end", text: "$$\na\n\nb", blocks: ["$$\na\n\nb"] },
    { name: "a loose list stays one block", text: "1. a\n\n2. b\n\n3. c\n\nText", blocks: ["1. a\n\n2. b\n\n3. c", "Text"] },
    {
      name: "a list item's second paragraph",
      text: "- a\n\n  more\n- b\n\nz",
      blocks: ["- a\n\n  more\n- b", "z"],
    },
    { name: "a paragraph and the list after it", text: "Intro\n\n- a\n- b", blocks: ["Intro", "- a\n- b"] },
    { name: "a paragraph does not join a later list", text: "- a\n\nPara\n\n- b", blocks: ["- a", "Para", "- b"] },
    {
      name: "indented code continues its block",
      text: "para\n\n    code\n\n    more\n\nnext",
      blocks: ["para\n\n    code\n\n    more", "next"],
    },
    { name: "a table", text: `${TABLE}\n\nafter`, blocks: [TABLE, "after"] },
    {
      name: "a closing fence indented four columns is code",
      text: "```\na\n    ```\n\nb\n```\n\nc",
      blocks: ["```\na\n    ```\n\nb\n```", "c"],
    },
    {
      name: "a fence ends with its list item",
      text: "- a\n  ```\n  x\n- b\n\n```\ny\n\nz\n```\n\nend",
      blocks: ["- a\n  ```\n  x\n- b", "```\ny\n\nz\n```", "end"],
    },
    {
      name: "a fence in a list item ends where a line is indented less than the item",
      text: "1. ```\n   a\n\n   b\n\nc\n\n```\nd\n```",
      blocks: ["1. ```\n   a\n\n   b", "c", "```\nd\n```"],
    },
    { name: "an indented fence is code", text: "    ```\n\nb\n\n```\nc\n\nd\n```", blocks: ["    ```", "b", "```\nc\n\nd\n```"] },
    { name: "an HTML comment over blank lines", text: "<!-- a\n\nb -->\n\nc", blocks: ["<!-- a\n\nb -->", "c"] },
    { name: "a comment closed on its own line", text: "<!-- a -->\n\nb", blocks: ["<!-- a -->", "b"] },
    { name: "<pre> over blank lines", text: "<PRE class=x>\na\n\nb</pre>\n\nc", blocks: ["<PRE class=x>\na\n\nb</pre>", "c"] },
    { name: "<div> ends at a blank line", text: "<div>\na\n\nb", blocks: ["<div>\na", "b"] },
    { name: "no text", text: "", blocks: [] },
    { name: "only blank lines", text: "\n \n\t\n", blocks: [] },
  ])("$name", ({ text, blocks }) => {
    expect(splitBlocks(text)).toEqual(blocks);
  });
});

const ANSWER = [
  "# Plan",
  "Some **intro** with $$x^2$$ inline and a [link][1].",
  "",
  "1. First",
  "",
  "   continued",
  "2. Second",
  "",
  "```python",
  "def f():",
  "",
  "    return 1",
  "```",
  "",
  TABLE,
  "",
  "$$",
  "\\int_0^1 x\\,dx",
  "",
  "= \\frac12",
  "$$",
  "",
  "```mermaid",
  "graph TD",
  "  A --> B",
  "```",
  "",
  "> quote",
  "> more",
  "",
  "[1]: https://example.com",
  "[^n]: a note",
  "",
  "Done.",
].join("\n");

/** Cuts text into fragments of 1 to 7 characters, the same way on every run. */
function fragments(text: string): string[] {
  const out: string[] = [];
  let seed = 7;
  for (let i = 0; i < text.length; ) {
    seed = (seed * 48271) % 2147483647;
    const size = 1 + (seed % 7);
    out.push(text.slice(i, i + size));
    i += size;
  }
  return out;
}

function texts(result: SplitResult): string[] {
  return [...result.finished, ...(result.tail ? [result.tail] : [])].map((b) => b.text);
}

describe("createBlockSplitter fed by fragments", () => {
  it.each([
    { name: "a mixed answer", text: ANSWER },
    { name: "a table streamed row by row", text: `Rows:\n\n${TABLE}\n| 3 | 4 |\n\nend` },
    { name: "a fence left open", text: "intro\n\n```js\nconst a = 1;\n\nconst b = 2;\n" },
  ])("$name: finished blocks never change and the end equals one split", ({ text }) => {
    const expected = splitBlocks(text);
    const splitter = createBlockSplitter();
    let streamed = "";
    let previous: readonly string[] = [];
    for (const fragment of fragments(text)) {
      streamed += fragment;
      const result = splitter.update(streamed);
      const finished = result.finished.map((b) => b.text);
      expect(finished.slice(0, previous.length)).toEqual(previous);
      expect(expected.slice(0, finished.length)).toEqual(finished);
      // Nothing streamed so far is lost between the blocks.
      expect(texts(result).join("").replace(/\s/g, "")).toBe(streamed.replace(/\s/g, ""));
      previous = finished;
    }
    expect(texts(splitter.update(text, true))).toEqual(expected);
  });

  it("keeps the table in the tail whatever way its rows arrive", () => {
    const splitter = createBlockSplitter();
    expect(texts(splitter.update("| a | b |\n|--"))).toEqual(["| a | b |\n|--"]);
    expect(texts(splitter.update("| a | b |\n|---|---|\n| 1 "))).toEqual(["| a | b |\n|---|---|\n| 1 "]);
    const done = splitter.update("| a | b |\n|---|---|\n| 1 | 2 |\n");
    expect(done.finished).toHaveLength(0);
    expect(done.tail?.text).toBe("| a | b |\n|---|---|\n| 1 | 2 |");
  });

  it("keeps the same finished array while only the tail grows", () => {
    const splitter = createBlockSplitter();
    const first = splitter.update("a\n\nb\n");
    const second = splitter.update("a\n\nb\ncd e");
    expect(first.finished).toHaveLength(1);
    expect(second.finished).toBe(first.finished);
    expect(second.tail?.text).toBe("b\ncd e");
  });

  it("holds an unterminated line in the tail until it ends, unless the text is final", () => {
    const splitter = createBlockSplitter();
    // "1" may still become "1. item", which would continue the list.
    expect(texts(splitter.update("- a\n\n1"))).toEqual(["- a\n\n1"]);
    expect(texts(splitter.update("- a\n\n1", true))).toEqual(["- a", "1"]);
    expect(texts(splitter.update("- a\n\n1. b\n"))).toEqual(["- a\n\n1. b"]);
  });

  it.each([
    { text: "para\n\nNex", blocks: ["para", "Nex"] },
    { text: "- a\n\nText", blocks: ["- a", "Text"] },
    { text: "- a\n\n- b", blocks: ["- a\n\n- b"] },
    { text: "- a\n\n12", blocks: ["- a\n\n12"] },
    { text: "para\n\n  ind", blocks: ["para\n\n  ind"] },
    { text: "para\n\n", blocks: ["para"] },
  ])("finishes a block as soon as the next line shows it is new: $text", ({ text, blocks }) => {
    expect(texts(createBlockSplitter().update(text))).toEqual(blocks);
  });

  it("starts over when the start of the line it split on changes", () => {
    const splitter = createBlockSplitter();
    expect(texts(splitter.update("para\n\nNex"))).toEqual(["para", "Nex"]);
    expect(texts(splitter.update("para\n\n  next"))).toEqual(["para\n\n  next"]);
  });

  it("starts over when the text is replaced rather than extended", () => {
    const splitter = createBlockSplitter();
    splitter.update("first\n\nanswer\n\n");
    expect(texts(splitter.update("other\n\ntext", true))).toEqual(["other", "text"]);
    expect(texts(splitter.update("", true))).toEqual([]);
  });

  it.each([
    { text: "intro\n\n```js\nconst", unclosed: true },
    { text: "intro\n\n```js\nx\n```", unclosed: false },
    { text: "```js\nx\n```\n\n~~~", unclosed: true },
    { text: "$$\nx", unclosed: true },
    { text: "$$\nx\n$$", unclosed: false },
    { text: "$$x$$", unclosed: false },
  ])("reports whether the tail of $text is inside an open block", ({ text, unclosed }) => {
    expect(createBlockSplitter().update(text).tailUnclosed).toBe(unclosed);
  });

  it.each([
    { text: "intro\n\n```js\nconst", closer: "```" },
    { text: "- a\n  ~~~~\n  x", closer: "  ~~~~" },
    { text: "$$$\nx", closer: "$$$" },
    { text: "<!-- a\n\nb", closer: "-->" },
    { text: "<script>\nx", closer: "</pre>" },
    { text: "```\nx\n```", closer: null },
  ])("names the line that closes what the tail of $text leaves open", ({ text, closer }) => {
    expect(createBlockSplitter().update(text, true).tailCloser).toBe(closer);
  });

  it.each([
    { text: "[1]: https://example.com", definition: true },
    { text: "  [^note]: the note\n  more", definition: true },
    { text: "see [1] and [2]", definition: false },
    { text: "Sources:\n\n> [1]: https://example.com", definition: true },
    { text: "[link](https://example.com)", definition: false },
  ])("marks blocks that may hold a definition: $text", ({ text, definition }) => {
    expect(createBlockSplitter().update(text, true).tail?.definition).toBe(definition);
  });

  it("examines each line once however the text is cut", () => {
    const paragraph = "word ".repeat(60).trim();
    const text = Array.from({ length: 400 }, (_, i) =>
      i % 10 === 0 ? "```ts\nconst x = 1;\n\nconst y = 2;\n```" : paragraph,
    ).join("\n\n");
    const splitter = createBlockSplitter();
    let streamed = "";
    for (const fragment of fragments(text)) {
      streamed += fragment;
      splitter.update(streamed);
    }
    splitter.update(text, true);
    expect(splitter.scanned).toBeLessThanOrEqual(text.length);
    expect(splitBlocks(text)).toHaveLength(400);
  });
});
