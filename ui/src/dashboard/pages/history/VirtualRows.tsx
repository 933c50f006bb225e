// A list that renders only the rows near what its scrolling ancestor shows: rows have fixed
// heights and known offsets, so 10,000 conversations cost as much to draw as a screenful.
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { visibleRange, type ListRow } from "./history-list";

const OVERSCAN_PX = 600;
/** The rendered window moves in steps this tall, so scrolling re-renders the rows only now and then. */
const STEP_PX = 800;
/** Used before the page is laid out (and in layout-less test DOMs). */
const FALLBACK_VIEWPORT_PX = 1200;

function scrollingAncestor(element: HTMLElement): HTMLElement | null {
  for (let p = element.parentElement; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === "auto" || overflow === "scroll") return p;
  }
  return null;
}

export interface VirtualRowsProps {
  rows: readonly ListRow[];
  heightPx: number;
  renderRow(row: ListRow): ReactNode;
}

export function VirtualRows({ rows, heightPx, renderRow }: VirtualRowsProps) {
  const list = useRef<HTMLDivElement>(null);
  const [windowPx, setWindowPx] = useState({ from: 0, to: FALLBACK_VIEWPORT_PX });

  useLayoutEffect(() => {
    const element = list.current;
    if (!element) return;
    const scroller = scrollingAncestor(element);
    if (!scroller) return;
    const measure = () => {
      // The list's top within the scroller's content, then the part of the list on screen.
      const listTop = element.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
      const viewport = scroller.clientHeight || FALLBACK_VIEWPORT_PX;
      const shownFrom = Math.max(0, -listTop);
      const from = Math.floor(shownFrom / STEP_PX) * STEP_PX;
      const to = Math.ceil((shownFrom + viewport) / STEP_PX) * STEP_PX;
      setWindowPx((previous) => (previous.from === from && previous.to === to ? previous : { from, to }));
    };
    measure();
    scroller.addEventListener("scroll", measure, { passive: true });
    const resize = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    resize?.observe(scroller);
    return () => {
      scroller.removeEventListener("scroll", measure);
      resize?.disconnect();
    };
  }, []);

  const { first, end } = visibleRange(rows, windowPx.from, windowPx.to, OVERSCAN_PX);
  return (
    <div ref={list} data-testid="history-rows" className="relative" style={{ height: heightPx }}>
      {rows.slice(first, end).map((row) => (
        <div key={row.key} className="absolute inset-x-0" style={{ top: row.top }}>
          {renderRow(row)}
        </div>
      ))}
    </div>
  );
}
