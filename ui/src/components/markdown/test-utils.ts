// Helpers for the tests of this folder only.
import { vi } from "vitest";

export interface Download {
  name: string;
  blob: Blob;
}

/** Records the files the page offers for download instead of saving them. Call restore() after. */
export function captureDownloads(): { downloads: Download[]; restore(): void } {
  const originalCreate = URL.createObjectURL;
  const originalRevoke = URL.revokeObjectURL;
  const downloads: Download[] = [];
  const blobs = new Map<string, Blob>();
  URL.createObjectURL = vi.fn((blob: Blob) => {
    const url = `blob:test/${blobs.size}`;
    blobs.set(url, blob);
    return url;
  });
  URL.revokeObjectURL = vi.fn();
  const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
    const blob = blobs.get(this.href);
    if (blob) downloads.push({ name: this.download, blob });
  });
  return {
    downloads,
    restore() {
      URL.createObjectURL = originalCreate;
      URL.revokeObjectURL = originalRevoke;
      click.mockRestore();
    },
  };
}

/** The blob's bytes as UTF-8 text, a byte order mark kept (jsdom's Blob has no text()). */
export function blobText(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new TextDecoder("utf-8", { ignoreBOM: true }).decode(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

const URL_ATTRIBUTES = [
  "src",
  "srcset",
  "href",
  "xlink:href",
  "action",
  "formaction",
  "poster",
  "background",
  "data",
  "ping",
  "cite",
];

const FORBIDDEN_TAGS = [
  "script",
  "iframe",
  "frame",
  "object",
  "embed",
  "style",
  "link",
  "meta",
  "base",
  "form",
  "img",
  "image",
  "video",
  "audio",
  "source",
  "foreignobject",
];

/**
 * Everything that would let an answer run code or fetch something, as a list
 * of findings (empty when the rendering is safe). Links are allowed only as
 * <a href> to a web or mail address; their clicks are checked separately.
 */
export function unsafeFindings(root: Element, options: { allowStyleIn?: string } = {}): string[] {
  const findings: string[] = [];
  for (const element of Array.from(root.querySelectorAll("*"))) {
    const tag = element.localName.toLowerCase();
    const allowedStyle = tag === "style" && options.allowStyleIn && element.closest(options.allowStyleIn);
    if (FORBIDDEN_TAGS.includes(tag) && !allowedStyle) findings.push(`<${tag}> element`);
    for (const attribute of Array.from(element.attributes)) {
      const name = attribute.name.toLowerCase();
      const value = attribute.value.replace(/[\s\u0000-\u001f]/g, "").toLowerCase();
      if (name.startsWith("on")) findings.push(`${name} handler on <${tag}>`);
      // Titles and labels may quote hostile text; only attributes that load or navigate matter.
      if (!URL_ATTRIBUTES.includes(name) && name !== "style") continue;
      if (value.includes("javascript:") || value.includes("vbscript:") || value.includes("data:text/html")) {
        findings.push(`script address in ${name} of <${tag}>`);
      }
      const link = tag === "a" && name === "href" && /^(?:https?:\/\/|mailto:)/.test(value);
      // A web address in the text is a link the user may click (it opens outside); nothing else may point out.
      if (value.includes("127.0.0.1:9") && !link) findings.push(`${name} points at 127.0.0.1:9 on <${tag}>`);
      if (name === "style") {
        if (/url\((?!['"]?#)/.test(value)) findings.push(`url() in the style of <${tag}>`);
        continue;
      }
      if (!link && !value.startsWith("#")) findings.push(`${name}="${attribute.value}" on <${tag}>`);
    }
  }
  return findings;
}

export interface FakeCanvas {
  /** Sources of the images drawn, and the canvas sizes they were drawn on. */
  drawn: { src: string; width: number; height: number }[];
  fills: string[];
  restore(): void;
}

/**
 * jsdom has no image decoding and no canvas: images "load" at once (or fail
 * when `failLoad`), and a canvas records what is drawn and encodes to a
 * fixed PNG blob.
 */
export function installFakeCanvas(options: { failLoad?: boolean } = {}): FakeCanvas {
  const drawn: FakeCanvas["drawn"] = [];
  const fills: string[] = [];
  class FakeImage extends EventTarget {
    src = "";
    constructor() {
      super();
      queueMicrotask(() => this.dispatchEvent(new Event(options.failLoad ? "error" : "load")));
    }
  }
  vi.stubGlobal("Image", FakeImage);
  const getContext = vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (
    this: HTMLCanvasElement,
  ) {
    const canvas = this;
    return {
      fillStyle: "",
      fillRect() {
        fills.push(String((this as { fillStyle: string }).fillStyle));
      },
      drawImage(image: { src: string }) {
        drawn.push({ src: image.src, width: canvas.width, height: canvas.height });
      },
    } as unknown as CanvasRenderingContext2D;
  } as unknown as typeof HTMLCanvasElement.prototype.getContext);
  const toBlob = vi
    .spyOn(HTMLCanvasElement.prototype, "toBlob")
    .mockImplementation((callback: BlobCallback) => callback(new Blob(["png"], { type: "image/png" })));
  return {
    drawn,
    fills,
    restore() {
      vi.unstubAllGlobals();
      getContext.mockRestore();
      toBlob.mockRestore();
    },
  };
}
