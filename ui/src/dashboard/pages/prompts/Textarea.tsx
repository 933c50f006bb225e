import { useLayoutEffect, useRef, type TextareaHTMLAttributes } from "react";
import { cn } from "@/components/ui/cn";

export interface GrowingTextareaProps extends TextareaHTMLAttributes<HTMLTextAreaElement> {
  value: string;
  minHeightPx: number;
  maxHeightPx: number;
}

/** A multi-line field that grows with its text between two heights and scrolls beyond. */
export function GrowingTextarea({ value, minHeightPx, maxHeightPx, className, style, ...props }: GrowingTextareaProps) {
  const field = useRef<HTMLTextAreaElement>(null);

  useLayoutEffect(() => {
    const el = field.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(maxHeightPx, Math.max(minHeightPx, el.scrollHeight))}px`;
  }, [value, minHeightPx, maxHeightPx]);

  return (
    <textarea
      ref={field}
      value={value}
      style={{ minHeight: minHeightPx, maxHeight: maxHeightPx, ...style }}
      className={cn(
        "w-full resize-none overflow-y-auto rounded-md border border-neutral-200 bg-white px-3 py-2 text-sm text-neutral-900",
        "placeholder:text-neutral-400 focus:outline-none focus:ring-2 focus:ring-neutral-400",
        "disabled:cursor-not-allowed disabled:opacity-60",
        className,
      )}
      {...props}
    />
  );
}
