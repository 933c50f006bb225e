// A diagram's SVG made safe to put into the page and to save: mermaid's strict
// mode already sanitises labels; this is the second line, so that nothing in
// the picture can run or fetch.

const FORBIDDEN_ELEMENTS = new Set([
  "script",
  "iframe",
  "frame",
  "frameset",
  "object",
  "embed",
  "applet",
  "portal",
  "meta",
  "link",
  "base",
  "img",
  "image",
  "picture",
  "source",
  "audio",
  "video",
  "track",
  "form",
  "input",
  "button",
  "textarea",
  "select",
  // SMIL can rewrite an attribute (an href) after the fact.
  "animate",
  "animatemotion",
  "animatetransform",
  "animatecolor",
  "set",
  "discard",
  "handler",
  "listener",
]);

const URL_ATTRIBUTES = new Set([
  "href",
  "src",
  "srcset",
  "action",
  "formaction",
  "data",
  "poster",
  "background",
  "ping",
  "lowsrc",
  "dynsrc",
  "codebase",
  "cite",
  "longdesc",
  "usemap",
]);

// url() that points anywhere but into the document itself, and other loaders.
const REMOTE_CSS = /url\s*\(\s*(?!['"]?\s*#)|@import|image-set\s*\(|expression\s*\(/i;

export function scrubCss(css: string): string {
  return css
    .replace(/@import[^;]*;?/gi, "")
    .replace(/url\s*\(\s*(?!['"]?\s*#)(?:"[^"]*"|'[^']*'|[^)]*)\)/gi, "none")
    .replace(/(?:-webkit-)?image-set\s*\((?:[^()]|\([^)]*\))*\)/gi, "none")
    .replace(/expression\s*\(/gi, "(");
}

/** Removes, in place, everything that could run code or load a resource. */
export function scrubSvgElement(root: Element): void {
  for (const element of [root, ...Array.from(root.querySelectorAll("*"))]) {
    if (FORBIDDEN_ELEMENTS.has(element.localName.toLowerCase())) {
      element.remove();
      continue;
    }
    for (const attribute of Array.from(element.attributes)) {
      const name = attribute.name.toLowerCase();
      const local = name.includes(":") ? name.slice(name.indexOf(":") + 1) : name;
      const value = attribute.value;
      const unsafe =
        name.startsWith("on") ||
        (URL_ATTRIBUTES.has(local) && !value.trim().startsWith("#")) ||
        REMOTE_CSS.test(value) ||
        /^\s*(?:javascript|vbscript|data)\s*:/i.test(value);
      if (unsafe) element.removeAttributeNode(attribute);
    }
    if (element.localName.toLowerCase() === "style") element.textContent = scrubCss(element.textContent ?? "");
  }
}

export interface PreparedSvg {
  /** The scrubbed picture, ready to be imported into the page. */
  element: SVGSVGElement;
  /** A standalone SVG file of it with an intrinsic size. */
  markup: string;
  width: number;
  height: number;
}

const FALLBACK_SIZE = { width: 300, height: 150 };

function intrinsicSize(svg: Element): { width: number; height: number } {
  const box = (svg.getAttribute("viewBox") ?? "").trim().split(/[\s,]+/).map(Number);
  if (box.length === 4 && box[2]! > 0 && box[3]! > 0) return { width: box[2]!, height: box[3]! };
  const width = parseFloat(svg.getAttribute("width") ?? "");
  const height = parseFloat(svg.getAttribute("height") ?? "");
  return width > 0 && height > 0 ? { width, height } : FALLBACK_SIZE;
}

/** Parses mermaid's output inertly (no script runs, nothing loads), scrubs it and sizes it. */
export function prepareSvg(markup: string): PreparedSvg {
  const doc = new DOMParser().parseFromString(`<!doctype html><body>${markup}`, "text/html");
  const svg = doc.body.querySelector("svg");
  if (!svg) throw new Error("The diagram produced no picture");
  scrubSvgElement(svg);
  const { width, height } = intrinsicSize(svg);
  const file = svg.cloneNode(true) as SVGSVGElement;
  file.setAttribute("width", String(width));
  file.setAttribute("height", String(height));
  file.style.removeProperty("max-width");
  return {
    element: svg as SVGSVGElement,
    markup: new XMLSerializer().serializeToString(file),
    width,
    height,
  };
}

/** Draws the SVG on a canvas at `scale` and encodes it as PNG, over `background`. */
export async function svgToPng(svg: PreparedSvg, background: string, scale = 2): Promise<Blob> {
  const image = new Image();
  const loaded = new Promise<void>((resolve, reject) => {
    image.addEventListener("load", () => resolve(), { once: true });
    image.addEventListener("error", () => reject(new Error("The diagram could not be drawn")), { once: true });
  });
  // A data: address (not blob:) keeps the canvas untainted in Chromium.
  image.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg.markup)}`;
  await loaded;
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(svg.width * scale));
  canvas.height = Math.max(1, Math.round(svg.height * scale));
  const context = canvas.getContext("2d");
  if (!context) throw new Error("No canvas to draw the diagram on");
  context.fillStyle = background;
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.drawImage(image, 0, 0, canvas.width, canvas.height);
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("The diagram could not be encoded"))), "image/png"),
  );
}
