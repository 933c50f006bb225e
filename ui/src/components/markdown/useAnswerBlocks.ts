import { useMemo, useRef } from "react";
import { createBlockSplitter, type Block, type BlockSplitter } from "./blocks";

export interface AnswerBlocks {
  finished: readonly Block[];
  tail: Block | null;
  /**
   * Link and footnote definitions of the answer, appended to blocks that may
   * refer to them. While streaming only those of finished blocks count, so
   * that a growing last block does not redraw every block that has a link.
   */
  definitions: string;
  /** The tail must not get the definitions: it ends inside an open fence or $$ block. */
  tailUnclosed: boolean;
}

export function useAnswerBlocks(text: string, final: boolean): AnswerBlocks {
  const splitter = useRef<BlockSplitter | null>(null);
  splitter.current ??= createBlockSplitter();
  const split = useMemo(() => splitter.current!.update(text, final), [text, final]);
  const finishedDefinitions = useMemo(
    () =>
      split.finished
        .filter((block) => block.definition)
        .map((block) => block.text)
        .join("\n\n"),
    [split.finished],
  );
  const tail = split.tail;
  const definitions =
    final && tail?.definition ? [finishedDefinitions, tail.text].filter(Boolean).join("\n\n") : finishedDefinitions;
  return { finished: split.finished, tail, definitions, tailUnclosed: split.tailUnclosed };
}
