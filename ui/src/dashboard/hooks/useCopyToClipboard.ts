import { useCallback, useEffect, useRef, useState } from "react";
import { writeClipboardText } from "@/bus";

export const COPIED_FEEDBACK_MS = 2000;

/** Copies text through the core and reports success for a short while. */
export function useCopyToClipboard() {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  const copy = useCallback(async (text: string) => {
    try {
      await writeClipboardText(text);
    } catch {
      console.error("Failed to copy to clipboard.");
      return;
    }
    if (!mounted.current) return;
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      if (mounted.current) setCopied(false);
    }, COPIED_FEEDBACK_MS);
  }, []);

  return { copied, copy };
}
