import { Copy, Download } from "lucide-react";
import type { ReactNode } from "react";
import { ActionButton, downloadText, runLogged, useCopied } from "./actions";
import { codeFileName } from "./files";

export interface CodeBlockProps {
  language: string;
  /** The code as written, for copying and saving. */
  code: string;
  /** The rendered (highlighted) code element. */
  children: ReactNode;
  /** Shown above the code, e.g. why a diagram is shown as its source. */
  note?: ReactNode;
  /** For a diagram shown as its source: whether it is still to be drawn or could not be. */
  diagram?: "waiting" | "failed";
}

export function CodeBlock({ language, code, children, note, diagram }: CodeBlockProps) {
  const [copied, copy] = useCopied();
  return (
    <div className="md-block md-code" data-language={language || undefined} data-diagram={diagram}>
      <div className="md-toolbar">
        <span className="md-code-language">{language || "text"}</span>
        <span className="md-actions">
          <ActionButton
            label="Copy code"
            done={copied === "code"}
            icon={<Copy aria-hidden="true" className="md-action-icon" />}
            onClick={() => void copy("code", code)}
          />
          <ActionButton
            label="Download code"
            icon={<Download aria-hidden="true" className="md-action-icon" />}
            onClick={() => runLogged("download code", () => downloadText(code, codeFileName(language), "text/plain"))}
          />
        </span>
      </div>
      {note}
      <pre className="md-code-body">{children}</pre>
    </div>
  );
}
