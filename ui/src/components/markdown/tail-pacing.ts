// The growing last block of a streaming answer goes through the whole pipeline
// each frame while that is cheap. A long one (a code block of hundreds of
// lines, a long list or table) would cost more with every frame, so it is
// parsed only now and then, and what arrived since shows as plain text at the
// end of what was parsed: every fragment is still on screen in the next frame.
import { createContext, useLayoutEffect, useRef } from "react";
import type { Block } from "./blocks";

/** While the last parse of the block took no longer, it is parsed every frame. */
export const TAIL_PARSE_BUDGET_MS = 4;
/** Otherwise the next parse waits this many times as long as the last one took. */
export const TAIL_PARSE_SPACING = 4;

/** Text that arrived after the last parse of the block, and where it goes. */
export interface PendingText {
  readonly text: string;
  /**
   * " " where the parsed text ended in white space, which is not drawn: text
   * that continues a line of the parsed text needs it in front.
   */
  readonly gap: string;
  /** End of the parsed text without trailing white space: the element ending there takes it. */
  readonly end: number;
}

/** What the block's elements read to show the pending text; null outside a streaming block. */
export const PendingTextContext = createContext<PendingText | null>(null);

export interface PacedTail {
  /** The part of the block to parse now. */
  parsed: string;
  pending: PendingText | null;
}

interface TailState {
  start: number;
  parsed: string;
  /** Milliseconds the last parse took, and when it ended. */
  costMs: number;
  parsedAt: number;
}

/**
 * How much of the last block to parse now. Inside an open code fence only
 * whole lines are parsed: the code element ends with a line break, after which
 * the pending part of the line would otherwise show on a line of its own.
 */
export function pacedText(prev: TailState | null, tail: Block, unclosed: boolean, nowMs: number): string {
  const text = tail.text;
  const wholeLines = () => {
    const end = text.lastIndexOf("\n") + 1;
    return end > 0 ? text.slice(0, end) : text;
  };
  if (!prev || prev.start !== tail.start || !text.startsWith(prev.parsed)) return unclosed ? wholeLines() : text;
  if (prev.costMs > TAIL_PARSE_BUDGET_MS && nowMs - prev.parsedAt < TAIL_PARSE_SPACING * prev.costMs) {
    return prev.parsed;
  }
  return unclosed ? wholeLines() : text;
}

/** The text for the pipeline and the plain rest, for the last block of a streaming answer. */
export function useTailPacing(tail: Block | null, streaming: boolean, unclosed: boolean): PacedTail {
  const state = useRef<TailState | null>(null);
  const parseStartedAt = useRef<number | null>(null);

  let parsed = tail?.text ?? "";
  let pending: PendingText | null = null;
  if (!tail || !streaming) {
    state.current = null;
    parseStartedAt.current = null;
  } else {
    const now = performance.now();
    parsed = pacedText(state.current, tail, unclosed, now);
    if (parsed !== state.current?.parsed || tail.start !== state.current.start) {
      state.current = { start: tail.start, parsed, costMs: state.current?.costMs ?? 0, parsedAt: now };
      parseStartedAt.current = now;
    }
    const rest = tail.text.slice(parsed.length);
    if (rest !== "") {
      // Within a paragraph a line break between the two parts reads as a space.
      pending = { text: rest, gap: /\s$/.test(parsed) ? " " : "", end: parsed.trimEnd().length };
    }
  }

  // The parse cost as the page felt it: rendering and committing the block.
  useLayoutEffect(() => {
    const started = parseStartedAt.current;
    if (started === null || !state.current) return;
    parseStartedAt.current = null;
    const now = performance.now();
    state.current = { ...state.current, costMs: now - started, parsedAt: now };
  });

  return { parsed, pending };
}
