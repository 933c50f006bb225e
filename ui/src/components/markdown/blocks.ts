// Splits an answer into top-level Markdown blocks so that a streamed answer
// re-parses only its last block. A block ends at a blank line outside code
// fences, $$ blocks and raw HTML blocks that blank lines do not end, unless
// what follows continues it (an indented line, or another item of the same
// list): rendering the blocks one by one then gives what rendering the whole
// text would.
import { isBlank, LineStructure } from "./line-structure";

export interface Block {
  /** The block's source, without the blank lines around it. */
  readonly text: string;
  /** Offset of the block's first character in the whole text. */
  readonly start: number;
  /** The block may hold a link or footnote definition ("]:" somewhere in it). */
  readonly definition: boolean;
  /** The block has a "[", so it may refer to a definition elsewhere. */
  readonly refers: boolean;
}

export interface SplitResult {
  /**
   * Blocks that no later text can change. Blocks are only ever added to this
   * array, in place: it stays the same array until the splitter starts over,
   * and its length tells what was added.
   */
  readonly finished: readonly Block[];
  /** The last block, which may still grow; null while there is no text. */
  readonly tail: Block | null;
  /** The tail ends inside a code fence, $$ block or raw HTML block that is not closed yet. */
  readonly tailUnclosed: boolean;
  /** A line that would close what is open at the tail's end, where it stands; null when nothing is. */
  readonly tailCloser: string | null;
}

export interface BlockSplitter {
  /**
   * Splits `text`. When it extends the text of the previous call, only the new
   * lines are examined. `final` treats an unterminated last line as complete
   * (the text will not grow any more).
   */
  update(text: string, final?: boolean): SplitResult;
  /** Characters of complete lines examined so far; lets tests check that the work stays linear. */
  readonly scanned: number;
}

interface ScanState {
  /** Shared with every result until the splitter starts over: only appended to. */
  finished: Block[];
  /** Offset of the current block's first line, or -1 before any block. */
  blockStart: number;
  /** End of the current block's last non-blank line. */
  blockEnd: number;
  /** Blank lines were seen after the current block's content. */
  pendingBlank: boolean;
  /** The current block holds a list item (a later item continues it). */
  hasListItem: boolean;
  /** The current block's list items and open fence, $$ or HTML block. */
  structure: LineStructure;
  /** Offset of the first line not examined yet. */
  pos: number;
}

const LIST_ITEM = /^ {0,3}(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;
const INDENTED = /^[ \t]/;

function initialState(): ScanState {
  return {
    finished: [],
    blockStart: -1,
    blockEnd: 0,
    pendingBlank: false,
    hasListItem: false,
    structure: new LineStructure(),
    pos: 0,
  };
}

function makeBlock(text: string, start: number, end: number): Block {
  const source = text.slice(start, end);
  return { text: source, start, definition: source.includes("]:"), refers: source.includes("[") };
}

/** Examines one line [start, end) (end excludes the line break). */
function scanLine(state: ScanState, text: string, start: number, end: number): void {
  const contentEnd = end > start && text.charCodeAt(end - 1) === 13 ? end - 1 : end;
  const line = text.slice(start, contentEnd);
  const structure = state.structure;

  if (structure.open) {
    const container = structure.open.container;
    if (structure.continueOpen(line) === "inside") {
      if (!isBlank(line)) {
        state.blockEnd = contentEnd;
        state.pendingBlank = false;
      } else if (container > 0) {
        // Inside a list item: a line less indented than the item ends both.
        state.pendingBlank = true;
      }
      return;
    }
  }
  if (isBlank(line)) {
    if (state.blockStart >= 0) state.pendingBlank = true;
    structure.blankLine();
    return;
  }

  const listItem = LIST_ITEM.test(line);
  if (state.blockStart < 0) {
    state.blockStart = start;
  } else if (state.pendingBlank && !INDENTED.test(line) && !(listItem && state.hasListItem)) {
    state.finished.push(makeBlock(text, state.blockStart, state.blockEnd));
    state.blockStart = start;
    state.hasListItem = false;
    structure.reset();
  }
  state.pendingBlank = false;
  if (listItem) state.hasListItem = true;
  structure.flowLine(line);
  state.blockEnd = contentEnd;
}

/** What a list item's first characters can look like before its marker is complete. */
const LIST_MARKER_START = /^(?:[-*+]|\d{1,9}[.)]?)$/;
// Enough of an unterminated line to know whether it starts a new block.
const DECISIVE_PREFIX = 12;

/**
 * After a blank line, the first characters of the next line already tell
 * whether it continues the block (indented, or the same list's next item) or
 * starts a new one; the finished block need not wait for the line to end.
 * Returns how far into the text the decision looked.
 */
function finishEarly(state: ScanState, text: string): number {
  if (!state.pendingBlank || state.blockStart < 0 || state.pos >= text.length) return state.pos;
  const start = text.slice(state.pos, state.pos + DECISIVE_PREFIX);
  if (/^[ \t\r]/.test(start)) return state.pos;
  if (state.hasListItem && (LIST_ITEM.test(start) || LIST_MARKER_START.test(start))) return state.pos;
  state.finished.push(makeBlock(text, state.blockStart, state.blockEnd));
  state.blockStart = state.pos;
  state.pendingBlank = false;
  state.hasListItem = false;
  state.structure.reset();
  return state.pos + start.length;
}

export function createBlockSplitter(): BlockSplitter {
  let state = initialState();
  let committedText = "";
  let scanned = 0;
  let sealed = false;
  let last: { text: string; final: boolean; result: SplitResult } | null = null;

  function scanCompleteLines(text: string): void {
    let lineStart = state.pos;
    for (;;) {
      const newline = text.indexOf("\n", lineStart);
      if (newline < 0) break;
      scanLine(state, text, lineStart, newline);
      scanned += newline + 1 - lineStart;
      lineStart = newline + 1;
    }
    state.pos = lineStart;
  }

  function result(text: string): SplitResult {
    const partialStart = state.pos;
    // The unterminated last line, examined on a copy: until it ends it may
    // still turn into something else ("1" into "1. item" or "1999 was ...").
    const probe: ScanState = { ...state, finished: [], structure: state.structure.copy() };
    if (partialStart < text.length) scanLine(probe, text, partialStart, text.length);
    const open = probe.structure.open;
    const unclosed = { tailUnclosed: open !== null, tailCloser: open?.closer ?? null };
    if (state.blockStart >= 0) {
      // The partial line belongs to the tail whatever it turns out to be.
      const end = isBlank(text.slice(partialStart)) ? state.blockEnd : text.length;
      return { finished: state.finished, tail: makeBlock(text, state.blockStart, end), ...unclosed };
    }
    const tail = probe.blockStart >= 0 ? makeBlock(text, probe.blockStart, text.length) : null;
    return { finished: state.finished, tail, ...unclosed };
  }

  /** The text will not grow: its last line is complete, and the splitter is done with it. */
  function seal(text: string): SplitResult {
    if (state.pos < text.length) {
      scanLine(state, text, state.pos, text.length);
      scanned += text.length - state.pos;
      state.pos = text.length;
    }
    sealed = true;
    const open = state.structure.open;
    const tail = state.blockStart >= 0 ? makeBlock(text, state.blockStart, state.blockEnd) : null;
    return { finished: state.finished, tail, tailUnclosed: open !== null, tailCloser: open?.closer ?? null };
  }

  return {
    update(text, final = false) {
      if (last && last.text === text && last.final === final) return last.result;
      // An equality test of the examined part: a plain memory compare, far cheaper
      // than startsWith on V8's sliced strings, and cheaper than any parse.
      if (
        sealed ||
        text.length < committedText.length ||
        text.slice(0, committedText.length) !== committedText
      ) {
        state = initialState();
        sealed = false;
      }
      scanCompleteLines(text);
      let splitResult: SplitResult;
      if (final) {
        splitResult = seal(text);
      } else {
        committedText = text.slice(0, finishEarly(state, text));
        splitResult = result(text);
      }
      last = { text, final, result: splitResult };
      return splitResult;
    },
    get scanned() {
      return scanned;
    },
  };
}

/** The blocks of a complete text, in order. */
export function splitBlocks(text: string): string[] {
  const { finished, tail } = createBlockSplitter().update(text, true);
  return [...finished, ...(tail ? [tail] : [])].map((block) => block.text);
}
