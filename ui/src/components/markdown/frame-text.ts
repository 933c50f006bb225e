// Text that grows fragment by fragment, drawn at most once a frame. Kept apart
// from the renderer so that the panel can follow an answer without loading it.
import { useEffect, useLayoutEffect, useReducer, useRef } from "react";
import { flushSync } from "react-dom";

/** Text that changes over time; whoever draws it reads it when drawing. */
export interface TextSource {
  get(): string;
  /** Calls `listener` after every change; returns the function that stops. */
  subscribe(listener: () => void): () => void;
}

const read = (content: string | TextSource) => (typeof content === "string" ? content : content.get());

/**
 * The text to draw. While `streaming`, at most one new value per animation
 * frame however many fragments arrive in between, committed inside the
 * frame's callback so that the very frame being made shows it (an update left
 * to React's scheduler would land after that frame's paint). Otherwise the
 * text itself.
 *
 * With a source, the caller does not re-render when the text changes: only
 * the component that calls this hook does.
 */
export function useFrameText(content: string | TextSource, streaming: boolean): string {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  // The text of the last frame while streaming; null otherwise.
  const drawn = useRef<string | null>(null);
  // The text the last render returned.
  const rendered = useRef("");
  const frame = useRef<number | null>(null);
  const latest = useRef({ content, streaming });
  latest.current = { content, streaming };

  const schedule = useRef(() => {
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      const { content: now, streaming: still } = latest.current;
      if (!still) return;
      const text = read(now);
      if (text === drawn.current) return;
      drawn.current = text;
      flushSync(redraw);
    });
  }).current;

  useEffect(() => {
    const changed = () => (latest.current.streaming ? schedule() : redraw());
    if (typeof content === "string") {
      if (streaming && content !== rendered.current) schedule();
      return;
    }
    const stop = content.subscribe(changed);
    // A change between the render and the subscription.
    if (content.get() !== rendered.current) changed();
    return stop;
  }, [content, streaming, schedule]);

  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );

  if (!streaming) {
    drawn.current = null;
    rendered.current = read(content);
  } else {
    drawn.current ??= read(content);
    rendered.current = drawn.current;
  }
  return rendered.current;
}

/** Calls `onDraw` after each commit of new, non-empty text, before the frame is painted. */
export function useOnDraw(text: string, onDraw: (() => void) | undefined): void {
  const latest = useRef(onDraw);
  latest.current = onDraw;
  useLayoutEffect(() => {
    if (text !== "") latest.current?.();
  }, [text]);
}
