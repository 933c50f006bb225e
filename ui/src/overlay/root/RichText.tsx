import { lazy, Suspense } from "react";
import { useTheme } from "@/app";
import { cn } from "@/components/ui/cn";

// The renderer is a large bundle of its own: the bar paints without it.
const Markdown = lazy(() => import("@/components/markdown").then((m) => ({ default: m.Markdown })));

export interface RichTextProps {
  content: string;
  streaming?: boolean;
  className?: string;
}

/** An answer or message as rich text; plain text until the renderer has loaded. */
export function RichText({ content, streaming = false, className }: RichTextProps) {
  const { resolvedTheme } = useTheme();
  return (
    <Suspense fallback={<p className={cn("whitespace-pre-wrap text-sm", className)}>{content}</p>}>
      <Markdown content={content} streaming={streaming} theme={resolvedTheme} className={cn("text-sm", className)} />
    </Suspense>
  );
}
