import { act, fireEvent, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/bus/testing";
import { Markdown } from ".";
import { HOSTILE_ANSWERS } from "./hostile-corpus";
import { unsafeFindings } from "./test-utils";

// The real mermaid runs here; jsdom cannot lay diagrams out, so they end as their source.
let bridge: FakeBridge;
let pageErrors: unknown[];
const onPageError = (event: ErrorEvent) => pageErrors.push(event.error ?? event.message);

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.handle("opener.open_url", () => null);
  pageErrors = [];
  window.addEventListener("error", onPageError);
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  window.removeEventListener("error", onPageError);
  vi.useRealTimers();
});

async function settled(container: HTMLElement) {
  await waitFor(() => expect(container.querySelector('[data-diagram="waiting"]')).toBeNull(), { timeout: 20_000 });
}

/** The largest size in em that KaTeX put in a style. */
function largestEm(container: HTMLElement): number {
  let largest = 0;
  for (const element of Array.from(container.querySelectorAll(".katex [style]"))) {
    for (const match of (element.getAttribute("style") ?? "").matchAll(/(-?[\d.]+)em/g)) {
      largest = Math.max(largest, Math.abs(Number(match[1])));
    }
  }
  return largest;
}

function expectSafe(container: HTMLElement) {
  expect(unsafeFindings(container)).toEqual([]);
  expect(pageErrors).toEqual([]);
  // KaTeX caps sizes at maxSize (20em); its own struts stay near that.
  expect(largestEm(container)).toBeLessThanOrEqual(25);
  for (const anchor of Array.from(container.querySelectorAll("a"))) {
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    fireEvent(anchor, click);
    expect(click.defaultPrevented).toBe(true);
  }
  for (const call of bridge.callsTo("opener.open_url")) expect(String(call.args["url"])).toMatch(/^(https?|mailto):/);
}

describe("hostile answers", () => {
  it.each(HOSTILE_ANSWERS)("$name, rendered at once", async ({ text }) => {
    const { container } = render(<Markdown content={text} />);
    await settled(container);
    expectSafe(container);
  });

  it.each(HOSTILE_ANSWERS)("$name, streamed", async ({ text }) => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
    const { container, rerender } = render(<Markdown content="" streaming />);
    const step = Math.max(1, Math.ceil(text.length / 12));
    for (let end = step; end < text.length + step; end += step) {
      rerender(<Markdown content={text.slice(0, end)} streaming />);
      act(() => {
        vi.advanceTimersToNextFrame();
      });
      expect(unsafeFindings(container)).toEqual([]);
    }
    rerender(<Markdown content={text} streaming={false} />);
    vi.useRealTimers();
    await settled(container);
    expectSafe(container);
  });

  it("shows a diagram that cannot be drawn as its source, with the reason", async () => {
    const text = HOSTILE_ANSWERS.find((a) => a.name === "mermaid script labels")!.text;
    const { container } = render(<Markdown content={text} />);
    await settled(container);
    const block = container.querySelector('[data-diagram="failed"]');
    expect(block?.querySelector(".md-diagram-error")).toHaveTextContent(/^Diagram could not be drawn: \S/);
    expect(block?.querySelector("pre code")).toHaveTextContent('A["<script>alert(1)</script>"]');
  });
});
