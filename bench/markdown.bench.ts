// The answer renderer (ui/src/components/markdown) on inputs whose cost once grew faster than
// their length: deep list and quote prefixes, many cited paragraphs with their sources, many
// short paragraphs. Each shape runs at two sizes, so the ratio of the times shows how the cost
// grows (2x for linear). One run each: the slowest took tens of seconds before.
// Run: cd ui && npx vitest bench --run --config vitest.bench.config.ts ../bench/markdown.bench.ts
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { bench, describe, vi } from "vitest";
import { Markdown } from "@/components/markdown";
import { splitBlocks } from "@/components/markdown/blocks";

// React's act() outside a test runner.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ONCE = { time: 0, iterations: 1, warmupTime: 0, warmupIterations: 0 };

/** One timed run, its time also printed at once: the slowest cases take minutes on a loaded machine. */
function once(name: string, run: () => void): void {
  bench(
    name,
    () => {
      const start = performance.now();
      run();
      process.stderr.write(`${name}: ${(performance.now() - start).toFixed(0)} ms\n`);
    },
    ONCE,
  );
}

/** Renders the answer at once, as a finished message is shown. */
function renderWhole(text: string): void {
  const host = document.createElement("div");
  const root = createRoot(host);
  act(() => root.render(createElement(Markdown, { content: text })));
  act(() => root.unmount());
}

/** Streams the answer in fragments of `size` characters, one frame each, then ends it. */
function renderStreamed(text: string, size: number): void {
  vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
  try {
    const host = document.createElement("div");
    const root = createRoot(host);
    for (let end = size; end < text.length + size; end += size) {
      act(() => root.render(createElement(Markdown, { content: text.slice(0, end), streaming: true })));
      act(() => {
        vi.advanceTimersToNextFrame();
      });
    }
    act(() => root.render(createElement(Markdown, { content: text })));
    act(() => root.unmount());
  } finally {
    vi.useRealTimers();
  }
}

/** `count` paragraphs citing sources, then the sources as `[n]: url` lines (or blocks). */
function citedAnswer(count: number, separateSources: boolean): string {
  const paragraphs = Array.from(
    { length: count },
    (_, i) => `Point ${i + 1} holds, as shown in [${i + 1}] and [${((i + 7) % count) + 1}].`,
  );
  const sources = Array.from({ length: count }, (_, i) => `[${i + 1}]: https://example.com/source/${i + 1}`);
  return `${paragraphs.join("\n\n")}\n\n${sources.join(separateSources ? "\n\n" : "\n")}`;
}

/** Short paragraphs up to `bytes`. */
function shortParagraphs(bytes: number): string {
  return "Ok.\n\n".repeat(Math.ceil(bytes / 5)).slice(0, bytes);
}

describe("deep prefixes, rendered at once", () => {
  // Before the guard counted list markers, the 8000-marker case took 24 s; the small sizes show the growth.
  for (const [unit, counts] of [
    ["- ", [500, 1000, 8000]],
    ["- > ", [500, 1000, 4000]],
    ["1. ", [500, 1000, 4000]],
  ] as const) {
    for (const count of counts) {
      const text = unit.repeat(count) + "x";
      once(`'${unit}' x ${count} (${text.length} B)`, () => renderWhole(text));
    }
  }
});

describe("cited answers", () => {
  for (const count of [25, 50, 100]) {
    const lines = citedAnswer(count, false);
    const blocks = citedAnswer(count, true);
    once(`${count} paragraphs, sources as lines, at once (${lines.length} B)`, () => renderWhole(lines));
    once(`${count} paragraphs, sources as lines, streamed (${lines.length} B)`, () => renderStreamed(lines, 40));
    once(`${count} paragraphs, sources as blocks, streamed (${blocks.length} B)`, () => renderStreamed(blocks, 40));
  }
});

describe("short paragraphs, split into blocks", () => {
  for (const bytes of [60_000, 120_000]) {
    const text = shortParagraphs(bytes);
    once(`${bytes / 1000} KB of short paragraphs`, () => void splitBlocks(text));
  }
});
