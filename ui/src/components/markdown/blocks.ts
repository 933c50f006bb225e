// Splits an answer into top-level Markdown blocks so that a streamed answer
// re-parses only its last block. A block ends at a blank line outside code
// fences and $$ blocks, unless what follows continues it (an indented line, or
// another item of the same list): rendering the blocks one by one then gives
// what rendering the whole text would.

export interface Block {
  /** The block's source, without the blank lines around it. */
  readonly text: string;
  /** Offset of the block's first character in the whole text. */
  readonly start: number;
  /** The block starts with a link or footnote definition ("[x]: ..."). */
  readonly definition: boolean;
  /** The block has a "[", so it may refer to a definition elsewhere. */
  readonly refers: boolean;
}

export interface SplitResult {
  /** Blocks that no later text can change. The same array until a block is added. */
  readonly finished: readonly Block[];
  /** The last block, which may still grow; null while there is no text. */
  readonly tail: Block | null;
  /** The tail ends inside a code fence or $$ block that is not closed yet. */
  readonly tailUnclosed: boolean;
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

interface Fence {
  readonly char: string;
  readonly length: number;
}

interface ScanState {
  finished: readonly Block[];
  /** Offset of the current block's first line, or -1 before any block. */
  blockStart: number;
  /** End of the current block's last non-blank line. */
  blockEnd: number;
  /** Blank lines were seen after the current block's content. */
  pendingBlank: boolean;
  /** The current block holds a list item (a later item continues it). */
  hasListItem: boolean;
  fence: Fence | null;
  math: Fence | null;
  /** Offset of the first line not examined yet. */
  pos: number;
}

// List markers may precede a fence ("- ```js"); block quote markers may not:
// a blank line always ends a quote, and the fence with it.
const FENCE_OPEN = /^[ \t]*(?:(?:[-*+]|\d{1,9}[.)])[ \t]+)*(`{3,}|~{3,})(.*)$/;
const FENCE_CLOSE = /^[ \t]*(`{3,}|~{3,})[ \t]*$/;
// "$$" opens a math block only when nothing on its line contains "$"
// ("$$x$$" is inline math).
const MATH_OPEN = /^[ \t]*(?:(?:[-*+]|\d{1,9}[.)])[ \t]+)*(\${2,})[^$]*$/;
const MATH_CLOSE = /^[ \t]*(\${2,})[ \t]*$/;
const LIST_ITEM = /^ {0,3}(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;
const BLANK = /^[ \t]*$/;
const INDENTED = /^[ \t]/;
const DEFINITION = /^ {0,3}\[[^\]\n]+\]:/;

function initialState(): ScanState {
  return {
    finished: [],
    blockStart: -1,
    blockEnd: 0,
    pendingBlank: false,
    hasListItem: false,
    fence: null,
    math: null,
    pos: 0,
  };
}

function makeBlock(text: string, start: number, end: number): Block {
  const source = text.slice(start, end);
  return { text: source, start, definition: DEFINITION.test(source), refers: source.includes("[") };
}

/** Examines one line [start, end) (end excludes the line break). */
function scanLine(state: ScanState, text: string, start: number, end: number): void {
  const contentEnd = end > start && text.charCodeAt(end - 1) === 13 ? end - 1 : end;
  const line = text.slice(start, contentEnd);

  if (state.fence) {
    const close = FENCE_CLOSE.exec(line);
    if (close && close[1]![0] === state.fence.char && close[1]!.length >= state.fence.length) state.fence = null;
    if (!BLANK.test(line)) state.blockEnd = contentEnd;
    return;
  }
  if (state.math) {
    const close = MATH_CLOSE.exec(line);
    if (close && close[1]!.length >= state.math.length) state.math = null;
    if (!BLANK.test(line)) state.blockEnd = contentEnd;
    return;
  }
  if (BLANK.test(line)) {
    if (state.blockStart >= 0) state.pendingBlank = true;
    return;
  }

  const listItem = LIST_ITEM.test(line);
  if (state.blockStart < 0) {
    state.blockStart = start;
  } else if (state.pendingBlank && !INDENTED.test(line) && !(listItem && state.hasListItem)) {
    state.finished = [...state.finished, makeBlock(text, state.blockStart, state.blockEnd)];
    state.blockStart = start;
    state.hasListItem = false;
  }
  state.pendingBlank = false;
  if (listItem) state.hasListItem = true;

  const fence = FENCE_OPEN.exec(line);
  // A backtick fence's info string cannot contain backticks ("```x```" is inline code).
  if (fence && !(fence[1]![0] === "`" && fence[2]!.includes("`"))) {
    state.fence = { char: fence[1]![0]!, length: fence[1]!.length };
  } else {
    const math = MATH_OPEN.exec(line);
    if (math) state.math = { char: "$", length: math[1]!.length };
  }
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
  state.finished = [...state.finished, makeBlock(text, state.blockStart, state.blockEnd)];
  state.blockStart = state.pos;
  state.pendingBlank = false;
  state.hasListItem = false;
  return state.pos + start.length;
}

export function createBlockSplitter(): BlockSplitter {
  let state = initialState();
  let committedText = "";
  let scanned = 0;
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

  function result(text: string, final: boolean): SplitResult {
    const partialStart = state.pos;
    // The unterminated last line, examined on a copy: until it ends it may
    // still turn into something else ("1" into "1. item" or "1999 was ...").
    const probe: ScanState = { ...state };
    if (partialStart < text.length) scanLine(probe, text, partialStart, text.length);
    const tailUnclosed = probe.fence !== null || probe.math !== null;
    if (final) {
      const tail = probe.blockStart >= 0 ? makeBlock(text, probe.blockStart, probe.blockEnd) : null;
      return { finished: probe.finished, tail, tailUnclosed };
    }
    if (state.blockStart >= 0) {
      // The partial line belongs to the tail whatever it turns out to be.
      const end = BLANK.test(text.slice(partialStart)) ? state.blockEnd : text.length;
      return { finished: state.finished, tail: makeBlock(text, state.blockStart, end), tailUnclosed };
    }
    const tail = probe.blockStart >= 0 ? makeBlock(text, probe.blockStart, text.length) : null;
    return { finished: state.finished, tail, tailUnclosed };
  }

  return {
    update(text, final = false) {
      if (last && last.text === text && last.final === final) return last.result;
      // An equality test of the examined part: a plain memory compare, far cheaper
      // than startsWith on V8's sliced strings, and cheaper than any parse.
      if (text.length < committedText.length || text.slice(0, committedText.length) !== committedText) {
        state = initialState();
      }
      scanCompleteLines(text);
      committedText = text.slice(0, finishEarly(state, text));
      const splitResult = result(text, final);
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
