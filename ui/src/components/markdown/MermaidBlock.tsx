import { Copy, Download } from "lucide-react";
import { useContext, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { ActionButton, downloadBlob, downloadText, runLogged, useCopied } from "./actions";
import { CodeBlock } from "./CodeBlock";
import { BlockOpenContext, useResolvedTheme } from "./context";
import { DIAGRAM_PNG_FILE, DIAGRAM_SOURCE_FILE, DIAGRAM_SVG_FILE } from "./files";
import { renderDiagram, type DiagramTheme } from "./mermaid";
import { prepareSvg, svgToPng, type PreparedSvg } from "./svg";

type DiagramState =
  | { status: "waiting" }
  | { status: "drawn"; svg: PreparedSvg }
  | { status: "failed"; message: string };

const PNG_BACKGROUND: Record<DiagramTheme, string> = { light: "#ffffff", dark: "#171717" };

function errorMessage(e: unknown): string {
  const text = e instanceof Error ? e.message : typeof e === "string" ? e : "";
  // Mermaid's parse errors span several lines with a caret drawing; the first says enough.
  return text.split("\n").find((line) => line.trim() !== "")?.trim() || "unknown error";
}

/** Draws the diagram once its block has stopped streaming. */
function useDiagram(source: string, theme: DiagramTheme, open: boolean): DiagramState {
  const [state, setState] = useState<DiagramState>({ status: "waiting" });
  useEffect(() => {
    if (open) return;
    let current = true;
    setState({ status: "waiting" });
    renderDiagram(source, theme)
      .then(prepareSvg)
      .then(
        (svg) => current && setState({ status: "drawn", svg }),
        (e: unknown) => current && setState({ status: "failed", message: errorMessage(e) }),
      );
    return () => {
      current = false;
    };
  }, [source, theme, open]);
  return state;
}

function SourceBlock(props: { source: string; state: "waiting" | "failed"; note?: ReactNode; children: ReactNode }) {
  return (
    <CodeBlock language="mermaid" code={props.source} note={props.note} diagram={props.state}>
      {props.children}
    </CodeBlock>
  );
}

export interface MermaidBlockProps {
  source: string;
  /** The rendered code element, shown until the diagram is drawn or when it cannot be. */
  children: ReactNode;
}

export function MermaidBlock({ source, children }: MermaidBlockProps) {
  const open = useContext(BlockOpenContext);
  const theme = useResolvedTheme();
  const state = useDiagram(source, theme, open);

  if (state.status === "failed") {
    const note = (
      <p className="md-diagram-error" role="note">
        Diagram could not be drawn: {state.message}
      </p>
    );
    return (
      <SourceBlock source={source} state="failed" note={note}>
        {children}
      </SourceBlock>
    );
  }
  if (state.status === "waiting") {
    return (
      <SourceBlock source={source} state="waiting">
        {children}
      </SourceBlock>
    );
  }
  return <Diagram svg={state.svg} source={source} theme={theme} />;
}

function Diagram({ svg, source, theme }: { svg: PreparedSvg; source: string; theme: DiagramTheme }) {
  const holder = useRef<HTMLDivElement>(null);
  const [copied, copy] = useCopied();
  useLayoutEffect(() => {
    holder.current?.replaceChildren(document.importNode(svg.element, true));
  }, [svg]);
  const copyIcon = <Copy aria-hidden="true" className="md-action-icon" />;
  const downloadIcon = <Download aria-hidden="true" className="md-action-icon" />;
  return (
    <div className="md-block md-diagram" data-diagram="drawn">
      <div className="md-toolbar">
        <span className="md-code-language">mermaid</span>
        <span className="md-actions">
          <ActionButton
            label="Copy diagram as SVG"
            text="SVG"
            done={copied === "svg"}
            icon={copyIcon}
            onClick={() => void copy("svg", svg.markup)}
          />
          <ActionButton
            label="Copy diagram source"
            text="Source"
            done={copied === "source"}
            icon={copyIcon}
            onClick={() => void copy("source", source)}
          />
          <ActionButton
            label="Download diagram as SVG"
            text="SVG"
            icon={downloadIcon}
            onClick={() => runLogged("download the diagram", () => downloadText(svg.markup, DIAGRAM_SVG_FILE, "image/svg+xml"))}
          />
          <ActionButton
            label="Download diagram as PNG"
            text="PNG"
            icon={downloadIcon}
            onClick={() =>
              runLogged("download the diagram", async () =>
                downloadBlob(await svgToPng(svg, PNG_BACKGROUND[theme]), DIAGRAM_PNG_FILE),
              )
            }
          />
          <ActionButton
            label="Download diagram source"
            text="Source"
            icon={downloadIcon}
            onClick={() => runLogged("download the diagram", () => downloadText(source, DIAGRAM_SOURCE_FILE, "text/plain"))}
          />
        </span>
      </div>
      <div ref={holder} className="md-diagram-picture" role="img" aria-label="Diagram" />
    </div>
  );
}
