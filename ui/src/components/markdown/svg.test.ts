import { afterEach, describe, expect, it } from "vitest";
import { HOSTILE_SVG } from "./hostile-corpus";
import { prepareSvg, scrubCss, svgToPng } from "./svg";
import { installFakeCanvas, unsafeFindings, type FakeCanvas } from "./test-utils";

describe("prepareSvg", () => {
  it("removes whatever could run code or load a resource, and keeps the picture", () => {
    const { element } = prepareSvg(HOSTILE_SVG);
    const holder = document.createElement("div");
    holder.append(element);
    const findings = unsafeFindings(holder, { allowStyleIn: "svg" }).filter((f) => f !== "<foreignobject> element");
    expect(findings).toEqual([]);
    expect(holder.querySelectorAll("script, image, set, animate, img, iframe")).toHaveLength(0);
    expect(holder.textContent).toContain("Label");
    expect(holder.querySelector("rect")?.getAttribute("fill")).toBe("url(#g)");
    expect(holder.querySelector("use")?.getAttribute("href")).toBe("#arrow");
    const css = holder.querySelector("style")?.textContent ?? "";
    expect(css).not.toMatch(/@import|127\.0\.0\.1|image-set/);
    expect(css).toContain("marker-end:url(#arrow)");
  });

  it.each([
    { svg: '<svg viewBox="0 0 320.5 200"></svg>', width: 320.5, height: 200 },
    { svg: '<svg viewBox="-8,-8,100,50" width="100%"></svg>', width: 100, height: 50 },
    { svg: '<svg width="64" height="32"></svg>', width: 64, height: 32 },
    { svg: "<svg></svg>", width: 300, height: 150 },
  ])("sizes $svg", ({ svg, width, height }) => {
    const prepared = prepareSvg(svg);
    expect([prepared.width, prepared.height]).toEqual([width, height]);
    const file = new DOMParser().parseFromString(prepared.markup, "image/svg+xml").documentElement;
    expect(file.getAttribute("width")).toBe(String(width));
    expect(file.getAttribute("height")).toBe(String(height));
  });

  it("makes a standalone file without the page's width limit", () => {
    const { markup } = prepareSvg(HOSTILE_SVG);
    expect(markup).toMatch(/^<svg[^>]*xmlns="http:\/\/www\.w3\.org\/2000\/svg"/);
    expect(markup).not.toContain("max-width");
    expect(markup).not.toMatch(/<script|onload|onclick|javascript:/);
  });

  it("fails on output without a picture", () => {
    expect(() => prepareSvg("<p>no</p>")).toThrow("The diagram produced no picture");
  });
});

describe("scrubCss", () => {
  it.each([
    { css: "a{background:url(http://x/y)}", clean: "a{background:none}" },
    { css: "a{background:url( 'http://x/y' )}", clean: "a{background:none}" },
    { css: 'a{fill:url("#g")}', clean: 'a{fill:url("#g")}' },
    { css: '@import "http://x/a.css";a{}', clean: "a{}" },
    { css: "a{b:-webkit-image-set(url(x.png) 1x)}", clean: "a{b:none}" },
    { css: "a{width:expression(alert(1))}", clean: "a{width:(alert(1))}" },
  ])("$css", ({ css, clean }) => {
    expect(scrubCss(css)).toBe(clean);
  });
});

describe("svgToPng", () => {
  let canvas: FakeCanvas;
  afterEach(() => canvas.restore());

  it("draws the file at twice its size over the background", async () => {
    canvas = installFakeCanvas();
    const svg = prepareSvg('<svg viewBox="0 0 120 40"><text>x</text></svg>');
    const png = await svgToPng(svg, "#171717");
    expect(png.type).toBe("image/png");
    expect(canvas.fills).toEqual(["#171717"]);
    expect(canvas.drawn).toHaveLength(1);
    expect(canvas.drawn[0]!.width).toBe(240);
    expect(canvas.drawn[0]!.height).toBe(80);
    expect(decodeURIComponent(canvas.drawn[0]!.src)).toBe(`data:image/svg+xml;charset=utf-8,${svg.markup}`);
  });

  it("fails when the picture cannot be decoded", async () => {
    canvas = installFakeCanvas({ failLoad: true });
    await expect(svgToPng(prepareSvg("<svg></svg>"), "#fff")).rejects.toThrow("The diagram could not be drawn");
  });
});
