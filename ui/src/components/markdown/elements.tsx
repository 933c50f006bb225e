// How the elements of an answer are drawn where plain HTML would not do.
import type { Element } from "hast";
import { ImageOff } from "lucide-react";
import type { Components, ExtraProps } from "react-markdown";
import type { ComponentPropsWithoutRef, MouseEvent } from "react";
import { openUrl } from "@/bus";
import { runLogged } from "./actions";
import { CodeBlock } from "./CodeBlock";
import { codeLanguage, hastText } from "./hast-text";
import { safeLinkUrl } from "./links";
import { MermaidBlock } from "./MermaidBlock";
import { TableBlock } from "./TableBlock";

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

function Pre({ node, children }: Props<"pre">) {
  const code = codeChild(node);
  if (!code) return <pre>{children}</pre>;
  const language = codeLanguage(code);
  // The HTML of a code block ends with a line break the author did not write.
  const text = hastText(code).replace(/\n$/, "");
  if (language.toLowerCase() === "mermaid") return <MermaidBlock source={text}>{children}</MermaidBlock>;
  return (
    <CodeBlock language={language} code={text}>
      {children}
    </CodeBlock>
  );
}

function Table({ node, children }: Props<"table">) {
  return <TableBlock node={node}>{children}</TableBlock>;
}

export const COMPONENTS: Components = {
  a: Link,
  img: Image,
  pre: Pre,
  table: Table,
};
