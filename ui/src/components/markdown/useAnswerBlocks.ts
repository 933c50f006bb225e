import { useMemo, useRef } from "react";
import { createBlockSplitter, type Block, type BlockSplitter } from "./blocks";
import { definitionsIn, labelsIn } from "./definitions";

/** Finished blocks are drawn in groups of this many, so that adding one redraws one group. */
export const GROUP_SIZE = 32;

/**
 * The definitions of an answer's blocks and what each block must have
 * appended to resolve its references. Built as blocks are finished; one
 * instance serves one answer until the text is replaced.
 */
export class AnswerDefinitions {
  /** The first definition of each key, and the index of the block that holds it. */
  private readonly first = new Map<string, { source: string; owner: number }>();
  /** For each key, the blocks whose brackets name it. */
  private readonly namedBy = new Map<string, number[]>();
  private readonly labels: string[][] = [];
  private readonly appendices: string[] = [];
  private readonly groupRevisions: number[] = [];
  private tail: Block | null = null;
  /** Blocks taken in so far. */
  count = 0;
  /** Grows with every change of any block's appendix. */
  revision = 0;

  constructor(readonly blocks: readonly Block[]) {}

  /** Takes in the finished blocks not seen yet, and the tail once the answer is complete. */
  takeIn(count: number): void {
    for (let index = this.count; index < count; index++) {
      const block = this.blocks[index]!;
      const labels = block.refers ? labelsIn(block.text) : [];
      this.labels[index] = labels;
      for (const key of labels) {
        let blocks = this.namedBy.get(key);
        if (!blocks) this.namedBy.set(key, (blocks = []));
        blocks.push(index);
      }
      this.appendices[index] = this.appendixFor(labels, index);
      this.touch(index);
      if (block.definition) this.define(block.text, index);
    }
    this.count = Math.max(this.count, count);
  }

  /** Adds the tail's definitions as those of block `index`: the answer is complete. */
  takeInTail(tail: Block, index: number): void {
    if (tail === this.tail) return;
    this.tail = tail;
    if (tail.definition) this.define(tail.text, index);
  }

  /** What block `index` must have appended: the definitions it names that other blocks hold. */
  appendix(index: number): string {
    return this.appendices[index] ?? "";
  }

  /** The appendix of a block that is not taken in (the streaming tail), from the definitions so far. */
  appendixOf(block: Block, index: number): string {
    return block.refers ? this.appendixFor(labelsIn(block.text), index) : "";
  }

  groupRevision(group: number): number {
    return this.groupRevisions[group] ?? 0;
  }

  private define(text: string, owner: number): void {
    for (const { key, source } of definitionsIn(text)) {
      if (this.first.has(key)) continue;
      this.first.set(key, { source, owner });
      for (const index of this.namedBy.get(key) ?? []) {
        if (index === owner) continue;
        this.appendices[index] = this.appendixFor(this.labels[index]!, index);
        this.touch(index);
      }
    }
  }

  private appendixFor(labels: readonly string[], index: number): string {
    const sources: string[] = [];
    for (const key of labels) {
      const definition = this.first.get(key);
      if (definition && definition.owner !== index) sources.push(definition.source);
    }
    // Blank lines between them: a definition line after a footnote would continue the note.
    return sources.join("\n\n");
  }

  private touch(index: number): void {
    const group = Math.floor(index / GROUP_SIZE);
    this.groupRevisions[group] = (this.groupRevisions[group] ?? 0) + 1;
    this.revision += 1;
  }
}

export interface AnswerBlocks {
  /** Finished blocks: the first `count` of this array (it only grows, see SplitResult). */
  finished: readonly Block[];
  count: number;
  tail: Block | null;
  /**
   * Definitions, and what each block must have appended to resolve its
   * references. While streaming only those of finished blocks count, so that a
   * growing last block does not redraw every block that has a link.
   */
  definitions: AnswerDefinitions;
  /** What the tail must have appended, from the definitions of the other blocks. */
  tailAppendix: string;
  /** The tail ends inside an open fence, $$ or HTML block. */
  tailUnclosed: boolean;
  /** A line that closes what is open at the tail's end. */
  tailCloser: string | null;
}

export function useAnswerBlocks(text: string, final: boolean): AnswerBlocks {
  const splitter = useRef<BlockSplitter | null>(null);
  splitter.current ??= createBlockSplitter();
  const definitions = useRef<AnswerDefinitions | null>(null);
  const split = useMemo(() => splitter.current!.update(text, final), [text, final]);
  const count = split.finished.length;
  if (definitions.current?.blocks !== split.finished) definitions.current = new AnswerDefinitions(split.finished);
  const answer = definitions.current;
  answer.takeIn(count);
  const tail = split.tail;
  // A complete answer is not split again: its tail is the last block for good.
  if (final && tail) answer.takeInTail(tail, count);
  const tailAppendix = useMemo(
    () => (tail ? answer.appendixOf(tail, count) : ""),
    // The revision stands for every definition taken in.
    [tail, answer, count, answer.revision],
  );
  return {
    finished: split.finished,
    count,
    tail,
    definitions: answer,
    tailAppendix,
    tailUnclosed: split.tailUnclosed,
    tailCloser: split.tailCloser,
  };
}
