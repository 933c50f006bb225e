// How the elements of an answer are drawn where plain HTML would not do.
import type { Element } from "hast";
import { ImageOff } from "lucide-react";
import type { Components, ExtraProps } from "react-markdown";
import { useContext, type ComponentPropsWithoutRef, type MouseEvent } from "react";
import { openUrl } from "@/bus";
import { runLogged } from "./actions";
import { CodeBlock } from "./CodeBlock";
import { codeLanguage, hastText } from "./hast-text";
import { safeLinkUrl } from "./links";
import { MermaidBlock } from "./MermaidBlock";
import { TableBlock } from "./TableBlock";
import { PendingTextContext } from "./tail-pacing";

type Props<Tag extends keyof JSX.IntrinsicElements> = ComponentPropsWithoutRef<Tag> & ExtraProps;

/** Opens web and mail links in the system browser; anything else is inert text. */
function Link({ href, children, node: _node, ...rest }: Props<"a">) {
  const url = href ? safeLinkUrl(href) : null;
  if (!url) return <span className="md-link-inert">{children}</span>;
  const open = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    // Middle clicks too: the page must never navigate or open a window itself.
    if (event.type === "click" || event.button === 1) runLogged("open the link", () => openUrl(url));
  };
  return (
    <a {...rest} href={url} rel="noreferrer noopener" onClick={open} onAuxClick={open} draggable={false}>
      {children}
    </a>
  );
}

/** Answers' images are never fetched: their description stands in for them. */
function Image({ alt }: Props<"img">) {
  const text = alt?.trim() || "Image";
  return (
    <span className="md-image" role="img" aria-label={text}>
      <ImageOff aria-hidden="true" className="md-image-icon" />
      <span>{text}</span>
    </span>
  );
}

function codeChild(node: Element | undefined): Element | null {
  const child = node?.children.find((c) => c.type === "element" && c.tagName === "code");
  return child && child.type === "element" ? child : null;
}

/** Elements that hold blocks: the pending text of a streaming block goes into the innermost. */
const BLOCK_TAGS = new Set("p li ul ol blockquote pre table thead tbody tr td th div h1 h2 h3 h4 h5 h6 hr".split(" "));

function lastBlockChild(node: Element): boolean {
  for (let i = node.children.length - 1; i >= 0; i--) {
    const child = node.children[i]!;
    if (child.type === "text" && child.value.trim() === "") continue;
    return child.type === "element" && BLOCK_TAGS.has(child.tagName);
  }
  return false;
}

/**
 * The text of a streaming block that arrived after its last parse, drawn
 * plain at the end of the innermost block element where the parsed text ends:
 * continuing its last line, or (`line`) on lines of its own after a code
 * element, which ends with a line break, or (`under`) under a table, whose last
 * row may end in cells the parser filled in.
 */
function Pending({ node, place = "inline" }: { node: Element | undefined; place?: "inline" | "line" | "under" }) {
  const pending = useContext(PendingTextContext);
  const end = node?.position?.end.offset;
  if (!pending || !node || end === undefined || end < pending.end) return null;
  if (place === "under") return <div className="md-pending">{pending.text}</div>;
  if (place === "inline" && lastBlockChild(node)) return null;
  return <>{place === "inline" ? pending.gap + pending.text : pending.text}</>;
}

function withPending<Tag extends "p" | "li" | "h1" | "h2" | "h3" | "h4" | "h5" | "h6">(Tag: Tag) {
  return function BlockElement({ node, children, ...rest }: Props<Tag>) {
    const Element = Tag as "p";
    return (
      <Element {...(rest as ComponentPropsWithoutRef<"p">)}>
        {children}
        <Pending node={node} />
      </Element>
    );
  };
}

function Pre({ node, children }: Props<"pre">) {
  const code = codeChild(node);
  if (!code) return <pre>{children}</pre>;
  const language = codeLanguage(code);
  // The HTML of a code block ends with a line break the author did not write.
  const text = hastText(code).replace(/\n$/, "");
  // After that line break: the pending text of an open fence always starts a line.
  const body = (
    <>
      {children}
      <Pending node={node} place="line" />
    </>
  );
  if (language.toLowerCase() === "mermaid") return <MermaidBlock source={text}>{body}</MermaidBlock>;
  return (
    <CodeBlock language={language} code={text}>
      {body}
    </CodeBlock>
  );
}

function Table({ node, children }: Props<"table">) {
  return (
    <TableBlock node={node} after={<Pending node={node} place="under" />}>
      {children}
    </TableBlock>
  );
}

export const COMPONENTS: Components = {
  a: Link,
  img: Image,
  pre: Pre,
  table: Table,
  p: withPending("p"),
  li: withPending("li"),
  h1: withPending("h1"),
  h2: withPending("h2"),
  h3: withPending("h3"),
  h4: withPending("h4"),
  h5: withPending("h5"),
  h6: withPending("h6"),
};
