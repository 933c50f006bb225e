import { lazy, Suspense } from "react";
import { useTheme } from "@/app";
import { useFrameText, useOnDraw, type TextSource } from "@/components/markdown/frame-text";
import { cn } from "@/components/ui/cn";

// The renderer is a large bundle of its own: the bar paints without it.
const Markdown = lazy(() => import("@/components/markdown").then((m) => ({ default: m.Markdown })));

export interface RichTextProps {
  /** The Markdown, or a source of it that only this view follows. */
  content: string | TextSource;
  streaming?: boolean;
  className?: string;
  /** Called once new text is on the page, before the frame that shows it is painted. */
  onDraw?: () => void;
}

/** An answer or message as rich text; plain text until the renderer has loaded. */
export function RichText({ content, streaming = false, className, onDraw }: RichTextProps) {
  const { resolvedTheme } = useTheme();
  const fallback = <PlainText content={content} streaming={streaming} className={className} onDraw={onDraw} />;
  return (
    <Suspense fallback={fallback}>
      <Markdown
        content={content}
        streaming={streaming}
        theme={resolvedTheme}
        className={cn("text-sm", className)}
        onDraw={onDraw}
      />
    </Suspense>
  );
}

function PlainText({ content, streaming, className, onDraw }: RichTextProps & { streaming: boolean }) {
  const text = useFrameText(content, streaming);
  useOnDraw(text, onDraw);
  return <p className={cn("whitespace-pre-wrap text-sm", className)}>{text}</p>;
}
