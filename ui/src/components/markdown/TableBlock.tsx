import type { Element } from "hast";
import { Copy, Download } from "lucide-react";
import type { ReactNode } from "react";
import { ActionButton, downloadText, runLogged, useCopied } from "./actions";
import { TABLE_CSV_FILE, TABLE_MARKDOWN_FILE } from "./files";
import { tableData } from "./hast-text";
import { toCsv, toMarkdownTable, toTsv } from "./table-export";

// Lets spreadsheet programs read the saved CSV as UTF-8.
const BYTE_ORDER_MARK = "\uFEFF";

export interface TableBlockProps {
  /** The table as rendered, read when an action runs. */
  node: Element | undefined;
  children: ReactNode;
  /** Shown under the table: rows that arrived after the last parse of a streaming table. */
  after?: ReactNode;
}

export function TableBlock({ node, children, after }: TableBlockProps) {
  const [copied, copy] = useCopied();
  const data = () => (node ? tableData(node) : { rows: [], align: [] });
  const copyIcon = <Copy aria-hidden="true" className="md-action-icon" />;
  const downloadIcon = <Download aria-hidden="true" className="md-action-icon" />;
  return (
    <div className="md-block md-table">
      <div className="md-toolbar">
        <span className="md-actions">
          <ActionButton
            label="Copy table as CSV"
            text="CSV"
            done={copied === "csv"}
            icon={copyIcon}
            onClick={() => void copy("csv", toCsv(data().rows))}
          />
          <ActionButton
            label="Copy table as TSV"
            text="TSV"
            done={copied === "tsv"}
            icon={copyIcon}
            onClick={() => void copy("tsv", toTsv(data().rows))}
          />
          <ActionButton
            label="Download table as CSV"
            text="CSV"
            icon={downloadIcon}
            onClick={() =>
              runLogged("download the table", () =>
                downloadText(BYTE_ORDER_MARK + toCsv(data().rows) + "\r\n", TABLE_CSV_FILE, "text/csv"),
              )
            }
          />
          <ActionButton
            label="Download table as Markdown"
            text="MD"
            icon={downloadIcon}
            onClick={() =>
              runLogged("download the table", () => downloadText(toMarkdownTable(data()), TABLE_MARKDOWN_FILE, "text/markdown"))
            }
          />
        </span>
      </div>
      <div className="md-table-scroll">
        <table>{children}</table>
      </div>
      {after}
    </div>
  );
}
