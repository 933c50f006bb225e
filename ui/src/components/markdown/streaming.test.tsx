import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Markdown } from ".";
import type { TextSource } from "./frame-text";
import { TAIL_PARSE_BUDGET_MS, TAIL_PARSE_SPACING } from "./tail-pacing";

// Every parse goes through react-markdown's component: count what it is given.
// The page's clock moves only by what the tests say: a frame, or the time a parse takes.
const parses = vi.hoisted(() => ({ texts: [] as string[], real: true, costMs: 0, clockMs: 0 }));
vi.mock("react-markdown", async (importOriginal) => {
  const actual = await importOriginal<typeof import("react-markdown")>();
  return {
    ...actual,
    default: (props: Parameters<typeof actual.default>[0]) => {
      parses.texts.push(props.children ?? "");
      parses.clockMs += parses.costMs;
      return parses.real ? actual.default(props) : null;
    },
  };
});

const FRAME_MS = 16.7;

beforeEach(() => {
  parses.texts = [];
  parses.real = true;
  parses.costMs = 0;
  parses.clockMs = 0;
  vi.spyOn(performance, "now").mockImplementation(() => parses.clockMs);
  vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
});

afterEach(() => {
  vi.useRealTimers();
});

function nextFrame() {
  parses.clockMs += FRAME_MS;
  act(() => {
    vi.advanceTimersToNextFrame();
  });
}

const ANSWER = [
  "# Plan",
  "Intro with $$x^2$$ and a [reference][r].",
  "",
  "1. first",
  "",
  "   more",
  "2. second",
  "",
  "```ts",
  "const a = 1;",
  "",
  "const b = 2;",
  "```",
  "",
  "| a | b |",
  "|---|---|",
  "| 1 | 2 |",
  "",
  "$$",
  "\\frac{1}{2}",
  "$$",
  "",
  "[r]: https://example.com/r",
  "",
  "Done.",
].join("\n");

function fragmentsOf(text: string, size: number): string[] {
  const out: string[] = [];
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out;
}

/** A source of text as the completion controller offers one, and a way to change it. */
function textSource(initial: string): TextSource & { set(text: string): void } {
  let text = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => text,
    set(next) {
      text = next;
      for (const listener of listeners) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

describe("streaming", () => {
  it("draws at most once a frame, with the newest text", () => {
    const { container, rerender } = render(<Markdown content="Hel" streaming />);
    parses.texts = [];
    for (const content of ["Hello", "Hello wor", "Hello world"]) rerender(<Markdown content={content} streaming />);
    expect(container).toHaveTextContent("Hel");
    expect(parses.texts).toEqual([]);
    nextFrame();
    expect(container).toHaveTextContent("Hello world");
    expect(parses.texts).toEqual(["Hello world"]);
  });

  it("draws the whole text at once when the stream ends", () => {
    const { container, rerender } = render(<Markdown content="Hel" streaming />);
    rerender(<Markdown content="Hello" streaming />);
    rerender(<Markdown content="Hello world." streaming={false} />);
    expect(container).toHaveTextContent("Hello world.");
  });

  it("parses a finished block once and never again", () => {
    const { rerender } = render(<Markdown content="" streaming />);
    let streamed = "";
    for (const fragment of fragmentsOf(ANSWER, 3)) {
      streamed += fragment;
      rerender(<Markdown content={streamed} streaming />);
      nextFrame();
    }
    rerender(<Markdown content={ANSWER} streaming={false} />);
    for (const block of ["# Plan", "```ts\nconst a = 1;\n\nconst b = 2;\n```", "| a | b |\n|---|---|\n| 1 | 2 |"]) {
      // Once while it was the growing last block with exactly this text, once when it was finished.
      expect(parses.texts.filter((text) => text === block).length).toBeLessThanOrEqual(2);
    }
  });

  it.each([
    ["as a text", false],
    ["from a source", true],
  ])("ends with what rendering the whole answer at once gives, %s", (_, fromSource) => {
    const source = textSource("");
    const { container, rerender } = render(<Markdown content={fromSource ? source : ""} streaming />);
    let streamed = "";
    for (const fragment of fragmentsOf(ANSWER, 17)) {
      streamed += fragment;
      if (fromSource) act(() => source.set(streamed));
      else rerender(<Markdown content={streamed} streaming />);
      nextFrame();
    }
    rerender(<Markdown content={fromSource ? source : ANSWER} streaming={false} />);
    const whole = render(<Markdown content={ANSWER} />).container;
    expect(container.innerHTML).toBe(whole.innerHTML);
    expect(container.querySelector("a")).toHaveAttribute("href", "https://example.com/r");
  });

  it("follows a source by itself, drawing inside the frame that shows the text", () => {
    const source = textSource("Hel");
    const container = document.body.appendChild(document.createElement("div"));
    let outerRenders = 0;
    const drawn: string[] = [];
    function Outer({ streaming }: { streaming: boolean }) {
      outerRenders += 1;
      return <Markdown content={source} streaming={streaming} onDraw={() => drawn.push(container.textContent ?? "")} />;
    }
    const { rerender } = render(<Outer streaming />, { container });
    parses.texts = [];
    act(() => {
      for (const text of ["Hello", "Hello wor", "Hello world"]) source.set(text);
    });
    expect(container).toHaveTextContent("Hel");
    expect(parses.texts).toEqual([]);

    // A callback of the same frame, run after the renderer's, already sees the
    // new text: left to React's scheduler it would come after the paint.
    let seenInFrame = "";
    requestAnimationFrame(() => (seenInFrame = container.textContent ?? ""));
    vi.advanceTimersToNextFrame();
    expect(seenInFrame).toBe("Hello world");
    expect(parses.texts).toEqual(["Hello world"]);
    expect(drawn).toEqual(["Hel", "Hello world"]);
    expect(outerRenders).toBe(1);

    // Once the answer is complete a change shows at once.
    rerender(<Outer streaming={false} />);
    act(() => source.set("Hello world, again."));
    expect(container).toHaveTextContent("Hello world, again.");
    expect(drawn.at(-1)).toBe("Hello world, again.");
  });

  it("parses a citing paragraph again when the source it names arrives, not for every source", () => {
    parses.real = false;
    const count = 40;
    const paragraphs = Array.from({ length: count }, (_, i) => `Point ${i} as shown in [${i}].`);
    const sources = Array.from({ length: count }, (_, i) => `[${i}]: https://example.com/${i}`);
    const answer = [...paragraphs, ...sources].join("\n\n");
    const { rerender } = render(<Markdown content="" streaming />);
    let streamed = "";
    for (const fragment of fragmentsOf(answer, 5)) {
      streamed += fragment;
      rerender(<Markdown content={streamed} streaming />);
      nextFrame();
    }
    rerender(<Markdown content={answer} streaming={false} />);
    for (const [i, paragraph] of paragraphs.entries()) {
      const parsed = parses.texts.filter((text) => text === paragraph || text.startsWith(`${paragraph}\n\n`));
      // While it was the last block, once finished, once with its source.
      expect(parsed.length).toBeLessThanOrEqual(4);
      expect(parsed.at(-1)).toBe(`${paragraph}\n\n[${i}]: <https://example.com/${i}>`);
    }
  });

  it("parses only a block or two per frame through a 20,000-token answer", () => {
    parses.real = false;
    const paragraph = (i: number) => `Paragraph ${i} ${"with some words ".repeat(20 + (i % 7))}end.`;
    const code = "```python\n" + "x = compute(x)\n".repeat(12) + "```";
    const parts: string[] = [];
    for (let i = 0; parts.join("\n\n").length < 80_000; i++) parts.push(i % 9 === 8 ? code : paragraph(i));
    const answer = parts.join("\n\n");
    const longestBlock = Math.max(...parts.map((part) => part.length));
    // About four characters a token, and a frame for every token: the worst case.
    const tokens = fragmentsOf(answer, 4);
    expect(tokens.length).toBeGreaterThanOrEqual(20_000);

    const { rerender } = render(<Markdown content="" streaming />);
    let streamed = "";
    let worstFrame = 0;
    let total = 0;
    for (const token of tokens) {
      streamed += token;
      rerender(<Markdown content={streamed} streaming />);
      parses.texts = [];
      nextFrame();
      const parsed = parses.texts.reduce((sum, text) => sum + text.length, 0);
      worstFrame = Math.max(worstFrame, parsed);
      total += parsed;
    }
    // A finished block and the new last block at most; never the answer so far.
    expect(worstFrame).toBeLessThanOrEqual(2 * longestBlock + 2);
    expect(total).toBeLessThanOrEqual(tokens.length * (longestBlock + 1) + answer.length);
  }, 60_000);
});

describe("a last block that is costly to parse", () => {
  beforeEach(() => {
    parses.costMs = 10;
    expect(parses.costMs).toBeGreaterThan(TAIL_PARSE_BUDGET_MS);
  });

  it.each([
    ["a code block", "pre", "```python\n", (i: number) => `value = compute(value, ${i}) w${i}\n`],
    ["a paragraph", "p", "", (i: number) => `word w${i} `],
    ["a list", "li", "", (i: number) => `- item w${i}\n`],
    ["a table", ".md-table", "| a | b |\n|---|---|\n", (i: number) => `| row | w${i} |\n`],
  ])("%s is parsed now and then, and every fragment shows in the next frame", (_, host, head, piece) => {
    const source = textSource("");
    const { container, rerender } = render(<Markdown content={source} streaming />);
    let text = head;
    const parsedAt: number[] = [];
    for (let i = 0; i < 40; i++) {
      const next = piece(i);
      // Half a piece a frame, so that lines and words end mid-fragment.
      for (const half of [next.slice(0, next.length >> 1), next.slice(next.length >> 1)]) {
        text += half;
        act(() => source.set(text));
        const before = parses.texts.length;
        nextFrame();
        if (parses.texts.length > before) parsedAt.push(parses.clockMs);
        // The newest word, and the end of the newest piece in the element that draws it.
        const newest = text.match(/w\d+/g)?.at(-1);
        if (newest) expect(container.textContent).toContain(newest);
        const hosts = container.querySelectorAll(host);
        expect(hosts[hosts.length - 1]?.textContent).toContain(text.split(/[\s|]+/).filter(Boolean).at(-1));
      }
    }
    const gaps = parsedAt.slice(1).map((t, k) => t - parsedAt[k]!);
    expect(Math.min(...gaps)).toBeGreaterThanOrEqual(TAIL_PARSE_SPACING * parses.costMs);
    expect(parsedAt.length).toBeLessThanOrEqual(80 / 3 + 1);

    rerender(<Markdown content={source} />);
    const whole = render(<Markdown content={text} />).container;
    expect(container.innerHTML).toBe(whole.innerHTML);
  });

  it.each([
    ["continues the last word of a paragraph", ["Hello wor", "Hello world again"], "p", "Hello world again"],
    ["follows the space the parse dropped", ["Hello ", "Hello world"], "p", "Hello world"],
    ["starts a line of its own in an open fence", ["```js\nconst a = 1;\n", "```js\nconst a = 1;\nconst b"], "pre", "const a = 1;\nconst b"],
  ])("the text after the last parse %s", (_, [first, second], host, expected) => {
    const source = textSource(first!);
    const { container } = render(<Markdown content={source} streaming />);
    nextFrame();
    const before = parses.texts.length;
    act(() => source.set(second!));
    nextFrame();
    expect(parses.texts.length).toBe(before);
    expect(container.querySelector(host)!.textContent).toBe(expected);
  });
});
