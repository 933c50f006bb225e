// The small buttons over code blocks, tables and diagrams, and what they do.
import { Check } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { writeClipboardText } from "@/bus";

export const COPIED_DISPLAY_MS = 2000;
// The download reads the blob after the click returns; revoking at once can cut it off.
const BLOB_URL_LIFETIME_MS = 60_000;

/** Hands a file to the page's download machinery (the core saves it in the download folder). */
export function downloadBlob(blob: Blob, fileName: string): void {
  const url = URL.createObjectURL(blob);
  try {
    const anchor = document.createElement("a");
    anchor.href = url;
    anchor.download = fileName;
    anchor.style.display = "none";
    document.body.appendChild(anchor);
    anchor.click();
    anchor.remove();
  } finally {
    setTimeout(() => URL.revokeObjectURL(url), BLOB_URL_LIFETIME_MS);
  }
}

export function downloadText(text: string, fileName: string, type: string): void {
  downloadBlob(new Blob([text], { type }), fileName);
}

/** Which copy button of a group shows its check mark, for two seconds. */
export function useCopied(): [string | null, (key: string, text: string) => Promise<void>] {
  const [copied, setCopied] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const copy = useCallback(async (key: string, text: string) => {
    try {
      await writeClipboardText(text);
    } catch (e) {
      console.error("Failed to copy:", e);
      return;
    }
    if (timer.current) clearTimeout(timer.current);
    setCopied(key);
    timer.current = setTimeout(() => setCopied(null), COPIED_DISPLAY_MS);
  }, []);
  return [copied, copy];
}

export interface ActionButtonProps {
  /** What the button does, for assistive technology and tests. */
  label: string;
  /** Shows the check mark instead of the icon. */
  done?: boolean;
  icon: ReactNode;
  text?: string;
  onClick: () => void;
}

export function ActionButton({ label, done = false, icon, text, onClick }: ActionButtonProps) {
  return (
    <button type="button" className="md-action" aria-label={label} data-done={done || undefined} onClick={onClick}>
      {done ? <Check aria-hidden="true" className="md-action-icon" /> : icon}
      {text ? <span>{text}</span> : null}
    </button>
  );
}

/** Runs an action that may fail, logging the failure where it cannot be shown. */
export function runLogged(what: string, action: () => void | Promise<void>): void {
  try {
    void Promise.resolve(action()).catch((e: unknown) => console.error(`Failed to ${what}:`, e));
  } catch (e) {
    console.error(`Failed to ${what}:`, e);
  }
}
