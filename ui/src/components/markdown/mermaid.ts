// Mermaid, loaded only when an answer holds a diagram, and configured so that
// a diagram cannot lift its own restrictions.
import type { MermaidConfig } from "mermaid";

type MermaidApi = (typeof import("mermaid"))["default"];

export type DiagramTheme = "light" | "dark";

/**
 * Keys that a diagram's own "%%{init: ...}%%" or front matter may not change
 * (mermaid drops them from directives, at every depth): its safety settings,
 * and the ones that put text into the SVG's style sheet.
 */
export const LOCKED_KEYS = [
  "secure",
  "securityLevel",
  "startOnLoad",
  "maxTextSize",
  "maxEdges",
  "suppressErrorRendering",
  "htmlLabels",
  "themeCSS",
  "themeVariables",
  "fontFamily",
  "altFontFamily",
  "darkMode",
] as const;

export function mermaidConfig(theme: DiagramTheme): MermaidConfig {
  return {
    startOnLoad: false,
    securityLevel: "strict",
    secure: [...LOCKED_KEYS],
    theme: theme === "dark" ? "dark" : "default",
    darkMode: theme === "dark",
    // Plain SVG text instead of HTML in foreignObject: nothing HTML in the picture,
    // and a canvas can draw it for the PNG download.
    htmlLabels: false,
    flowchart: { htmlLabels: false },
    // Failures come back as errors; mermaid must not draw its own error picture into the page.
    suppressErrorRendering: true,
    maxTextSize: 50_000,
    maxEdges: 500,
  };
}

type UrlWithCanParse = typeof URL & { canParse?: (url: string, base?: string) => boolean };

/**
 * Chromium 102 has no URL.canParse (it came in 120); mermaid's URL sanitiser
 * calls it for every web link in a diagram and would fail the whole diagram.
 */
export function ensureUrlCanParse(target: UrlWithCanParse = URL): void {
  if (typeof target.canParse === "function") return;
  target.canParse = (url: string, base?: string) => {
    try {
      new target(url, base);
      return true;
    } catch {
      return false;
    }
  };
}

let loading: Promise<MermaidApi> | null = null;

/** The library is a large chunk of its own, fetched (from the app) at the first diagram. */
export function loadMermaid(): Promise<MermaidApi> {
  if (!loading) {
    ensureUrlCanParse();
    loading = import("mermaid").then(
      (module) => module.default,
      (e: unknown) => {
        loading = null;
        throw e;
      },
    );
  }
  return loading;
}

let queue: Promise<unknown> = Promise.resolve();
let diagrams = 0;

/**
 * Renders one diagram to SVG markup. Renders run one at a time: the theme is
 * set for each, and mermaid keeps its configuration globally.
 */
export function renderDiagram(source: string, theme: DiagramTheme): Promise<string> {
  const run = async () => {
    const mermaid = await loadMermaid();
    mermaid.initialize(mermaidConfig(theme));
    diagrams += 1;
    const { svg } = await mermaid.render(`ostrel-diagram-${diagrams}`, source);
    return svg;
  };
  const result = queue.then(run, run);
  queue = result.catch(() => undefined);
  return result;
}
