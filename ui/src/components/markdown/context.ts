import { createContext, useContext, useSyncExternalStore } from "react";
import type { DiagramTheme } from "./mermaid";

/** True for the last block of an answer that is still streaming. */
export const BlockOpenContext = createContext(false);

/** The theme given to <Markdown>, or null to follow the page. */
export const MarkdownThemeContext = createContext<DiagramTheme | null>(null);

function subscribeToPageTheme(onChange: () => void): () => void {
  const observer = new MutationObserver(onChange);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
  return () => observer.disconnect();
}

function pageTheme(): DiagramTheme {
  return document.documentElement.classList.contains("dark") ? "dark" : "light";
}

/** The theme pictures must be drawn in: the one given, or the page's ("dark" class on <html>). */
export function useResolvedTheme(): DiagramTheme {
  const given = useContext(MarkdownThemeContext);
  const page = useSyncExternalStore(subscribeToPageTheme, pageTheme);
  return given ?? page;
}
