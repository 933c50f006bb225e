import { Component, memo, useMemo, type ReactNode } from "react";
import ReactMarkdown from "react-markdown";
import "katex/dist/katex.min.css";
import "./markdown.css";
import { cn } from "@/components/ui/cn";
import type { Block } from "./blocks";
import { BlockOpenContext, MarkdownThemeContext } from "./context";
import { COMPONENTS } from "./elements";
import { nestsTooDeep } from "./limits";
import type { DiagramTheme } from "./mermaid";
import { rehypePluginsFor, remarkPluginsFor, urlTransform } from "./pipeline";
import { useFrameText, useOnDraw, type TextSource } from "./frame-text";
import { PendingTextContext, useTailPacing } from "./tail-pacing";
import { GROUP_SIZE, useAnswerBlocks, type AnswerDefinitions } from "./useAnswerBlocks";

export interface MarkdownProps {
  /**
   * The answer's Markdown; untrusted. From a source it is read when drawn, and
   * only this component redraws when it changes.
   */
  content: string | TextSource;
  /** The answer is still arriving: redraw at most once a frame, and only its last block. */
  streaming?: boolean;
  /** Called once new text is on the page, before the frame that shows it is painted. */
  onDraw?: () => void;
  className?: string;
  /** Colours of code and diagrams; without it they follow the page ("dark" class on <html>). */
  theme?: DiagramTheme;
}

/** Renders an answer from Markdown: tables, code, math and diagrams, each with its actions. */
export function Markdown({ content, streaming = false, className, theme, onDraw }: MarkdownProps) {
  const text = useFrameText(content, streaming);
  // Before the pacing's own effect: a layout that following the answer forces counts in the parse cost.
  useOnDraw(text, onDraw);
  const { finished, count, tail, definitions, tailAppendix, tailUnclosed, tailCloser } = useAnswerBlocks(
    text,
    !streaming,
  );
  const { parsed, pending } = useTailPacing(tail, streaming, tailUnclosed);
  let tailSuffix = "";
  if (tailAppendix && !tailUnclosed) tailSuffix = `\n\n${tailAppendix}`;
  // A complete answer may end inside a fence or HTML block: closed after the text, the
  // definitions stay outside it, as they are in the whole text.
  else if (tailAppendix && !streaming && tailCloser !== null) tailSuffix = `\n${tailCloser}\n\n${tailAppendix}`;
  return (
    <MarkdownThemeContext.Provider value={theme ?? null}>
      <div className={cn("md-root", className)} data-theme={theme} aria-busy={streaming || undefined}>
        <FinishedBlocks blocks={finished} count={count} definitions={definitions} revision={definitions.revision} />
        {tail ? (
          <PendingTextContext.Provider value={pending}>
            <MarkdownBlock key={count} text={parsed} suffix={tailSuffix} open={streaming} />
          </PendingTextContext.Provider>
        ) : null}
      </div>
    </MarkdownThemeContext.Provider>
  );
}

interface FinishedBlocksProps {
  blocks: readonly Block[];
  count: number;
  definitions: AnswerDefinitions;
  /** Stands for the appendices of all blocks: they change only with it. */
  revision: number;
}

/** Redrawn only when a block is finished or an appendix changes, never per fragment. */
const FinishedBlocks = memo(function FinishedBlocks({ blocks, count, definitions }: FinishedBlocksProps) {
  const groups: ReactNode[] = [];
  for (let start = 0; start < count; start += GROUP_SIZE) {
    const group = start / GROUP_SIZE;
    groups.push(
      <BlockGroup
        key={group}
        blocks={blocks}
        start={start}
        end={Math.min(count, start + GROUP_SIZE)}
        definitions={definitions}
        revision={definitions.groupRevision(group)}
      />,
    );
  }
  return <>{groups}</>;
});

interface BlockGroupProps {
  blocks: readonly Block[];
  start: number;
  end: number;
  definitions: AnswerDefinitions;
  revision: number;
}

/** A run of finished blocks: a long answer redraws one run per new block, not every block. */
const BlockGroup = memo(function BlockGroup({ blocks, start, end, definitions }: BlockGroupProps) {
  const items: ReactNode[] = [];
  for (let index = start; index < end; index++) {
    const appendix = definitions.appendix(index);
    items.push(
      <MarkdownBlock key={index} text={blocks[index]!.text} suffix={appendix ? `\n\n${appendix}` : ""} open={false} />,
    );
  }
  return <>{items}</>;
});

interface MarkdownBlockProps {
  text: string;
  /** Appended to the text: definitions from other blocks, so that references to them resolve. */
  suffix: string;
  /** The block is still streaming. */
  open: boolean;
}

const MarkdownBlock = memo(function MarkdownBlock({ text, suffix, open }: MarkdownBlockProps) {
  const remarkPlugins = useMemo(() => remarkPluginsFor(text.length), [text.length]);
  const tooDeep = useMemo(() => nestsTooDeep(text), [text]);
  if (tooDeep) return <p className="md-plain">{text}</p>;
  const source = text + suffix;
  return (
    <BlockOpenContext.Provider value={open}>
      <BlockBoundary text={text}>
        <ReactMarkdown
          remarkPlugins={remarkPlugins}
          rehypePlugins={rehypePluginsFor(text.length, open)}
          components={COMPONENTS}
          urlTransform={urlTransform}
        >
          {source}
        </ReactMarkdown>
      </BlockBoundary>
    </BlockOpenContext.Provider>
  );
});

interface BlockBoundaryState {
  failed: boolean;
  /** The text the state belongs to: new text gets a new try. */
  text: string;
}

/** A block that cannot be rendered is shown as its text; the rest of the answer stays. */
class BlockBoundary extends Component<{ text: string; children: ReactNode }, BlockBoundaryState> {
  override state: BlockBoundaryState = { failed: false, text: this.props.text };

  static getDerivedStateFromError(): Partial<BlockBoundaryState> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: { text: string }, state: BlockBoundaryState): Partial<BlockBoundaryState> | null {
    return props.text === state.text ? null : { failed: false, text: props.text };
  }

  override componentDidCatch(error: unknown): void {
    console.error("Failed to render part of an answer:", error);
  }

  override render(): ReactNode {
    return this.state.failed ? <p className="md-plain">{this.props.text}</p> : this.props.children;
  }
}
