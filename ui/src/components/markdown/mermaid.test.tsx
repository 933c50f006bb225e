import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/bus/testing";
import { Markdown } from ".";
import { HOSTILE_SVG } from "./hostile-corpus";
import { ensureUrlCanParse, LOCKED_KEYS } from "./mermaid";
import { blobText, captureDownloads, installFakeCanvas, unsafeFindings, type Download, type FakeCanvas } from "./test-utils";

const fake = vi.hoisted(() => ({
  imports: 0,
  initialize: (_config: unknown) => {},
  render: async (_id: string, _source: string): Promise<{ svg: string }> => ({ svg: "" }),
}));
vi.mock("mermaid", () => {
  fake.imports += 1;
  return {
    default: {
      initialize: (config: unknown) => fake.initialize(config),
      render: (id: string, source: string) => fake.render(id, source),
    },
  };
});

const SOURCE = "graph TD\n  A[Start] --> B[End]";
const DIAGRAM = "Before\n\n```mermaid\n" + SOURCE + "\n```\n\nAfter";
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100" width="100%"><text>Start</text></svg>';

let bridge: FakeBridge;
let downloads: Download[];
let restoreDownloads: () => void;
let initialize: ReturnType<typeof vi.fn>;
let renderSvg: ReturnType<typeof vi.fn>;

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.handle("clipboard.write_text", () => null);
  ({ downloads, restore: restoreDownloads } = captureDownloads());
  initialize = vi.fn();
  renderSvg = vi.fn(async () => ({ svg: SVG }));
  fake.initialize = initialize;
  fake.render = renderSvg as typeof fake.render;
});

afterEach(() => {
  restoreDownloads();
  document.documentElement.classList.remove("dark");
  vi.useRealTimers();
});

async function drawn(container: HTMLElement): Promise<HTMLElement> {
  return waitFor(() => {
    const block = container.querySelector<HTMLElement>('[data-diagram="drawn"]');
    expect(block).not.toBeNull();
    return block!;
  });
}

describe("loading", () => {
  // First in the file: nothing has imported mermaid yet.
  it("loads mermaid only when an answer has a diagram", async () => {
    render(<Markdown content={"```js\nconst a = 1;\n```\n\n| a |\n|---|\n| 1 |"} />);
    await act(() => Promise.resolve());
    expect(fake.imports).toBe(0);
    const { container } = render(<Markdown content={DIAGRAM} />);
    await drawn(container);
    expect(fake.imports).toBe(1);
  });
});

describe("configuration", () => {
  it("renders strictly, never on load, with plain SVG labels and its errors thrown", async () => {
    const { container } = render(<Markdown content={DIAGRAM} />);
    await drawn(container);
    expect(initialize).toHaveBeenCalledTimes(1);
    expect(initialize.mock.calls[0]![0]).toMatchObject({
      startOnLoad: false,
      securityLevel: "strict",
      htmlLabels: false,
      flowchart: { htmlLabels: false },
      suppressErrorRendering: true,
      theme: "default",
    });
    expect(renderSvg).toHaveBeenCalledWith(expect.stringMatching(/^ostrel-diagram-\d+$/), SOURCE);
  });

  it("locks what a diagram's own directives could use to lift its restrictions", async () => {
    const { container } = render(<Markdown content={DIAGRAM} />);
    await drawn(container);
    const { secure } = initialize.mock.calls[0]![0] as { secure: string[] };
    expect(secure).toEqual(expect.arrayContaining([...LOCKED_KEYS]));
    expect(secure).toEqual(
      expect.arrayContaining(["securityLevel", "startOnLoad", "htmlLabels", "themeCSS", "themeVariables", "fontFamily"]),
    );
  });

  it.each([
    { given: "dark" as const, pageDark: false, theme: "dark" },
    { given: "light" as const, pageDark: true, theme: "default" },
    { given: undefined, pageDark: true, theme: "dark" },
    { given: undefined, pageDark: false, theme: "default" },
  ])("draws in the $theme theme (given $given, dark page $pageDark)", async ({ given, pageDark, theme }) => {
    document.documentElement.classList.toggle("dark", pageDark);
    const { container } = render(<Markdown content={DIAGRAM} theme={given} />);
    await drawn(container);
    expect(initialize).toHaveBeenLastCalledWith(expect.objectContaining({ theme, darkMode: theme === "dark" }));
  });

  it("redraws when the page turns dark", async () => {
    const { container } = render(<Markdown content={DIAGRAM} />);
    await drawn(container);
    act(() => document.documentElement.classList.add("dark"));
    await waitFor(() => expect(initialize).toHaveBeenLastCalledWith(expect.objectContaining({ theme: "dark" })));
    expect(renderSvg).toHaveBeenCalledTimes(2);
  });
});

describe("streaming", () => {
  it("waits for the diagram's block to finish before drawing it", async () => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
    const frame = () => act(() => vi.advanceTimersToNextFrame());
    const open = "Before\n\n```mermaid\n" + SOURCE + "\n```";
    const { container, rerender } = render(<Markdown content={open} streaming />);
    frame();
    await act(() => Promise.resolve());
    expect(renderSvg).not.toHaveBeenCalled();
    expect(container.querySelector('[data-diagram="waiting"] pre code')).toHaveTextContent("A[Start] --> B[End]");

    rerender(<Markdown content={open + "\n\nAfter"} streaming />);
    frame();
    vi.useRealTimers();
    await drawn(container);
    expect(renderSvg).toHaveBeenCalledTimes(1);
    rerender(<Markdown content={open + "\n\nAfter, done."} streaming={false} />);
    await act(() => Promise.resolve());
    expect(renderSvg).toHaveBeenCalledTimes(1);
  });

  it("draws a diagram at the very end once the stream ends", async () => {
    const open = "```mermaid\n" + SOURCE + "\n```";
    const { container, rerender } = render(<Markdown content={open} streaming />);
    await act(() => Promise.resolve());
    expect(renderSvg).not.toHaveBeenCalled();
    rerender(<Markdown content={open} streaming={false} />);
    await drawn(container);
  });
});

describe("drawn diagram", () => {
  it("shows the picture without anything that runs or loads", async () => {
    renderSvg.mockResolvedValue({ svg: HOSTILE_SVG });
    const { container } = render(<Markdown content={DIAGRAM} />);
    const block = await drawn(container);
    expect(block.querySelector(".md-diagram-picture svg")).toHaveTextContent("Label");
    const findings = unsafeFindings(container, { allowStyleIn: ".md-diagram-picture svg" });
    expect(findings.filter((f) => f !== "<foreignobject> element")).toEqual([]);
  });

  it.each([
    { label: "Copy diagram as SVG", expected: (text: string) => expect(text).toMatch(/^<svg[^>]* width="200" height="100"/) },
    { label: "Copy diagram source", expected: (text: string) => expect(text).toBe(SOURCE) },
  ])("$label", async ({ label, expected }) => {
    const { container } = render(<Markdown content={DIAGRAM} />);
    await drawn(container);
    fireEvent.click(screen.getByRole("button", { name: label }));
    await waitFor(() => expect(bridge.callsTo("clipboard.write_text")).toHaveLength(1));
    expected(String(bridge.callsTo("clipboard.write_text")[0]!.args["text"]));
  });

  it.each([
    { label: "Download diagram as SVG", file: "diagram.svg", type: "image/svg+xml", start: "<svg" },
    { label: "Download diagram source", file: "diagram.mmd", type: "text/plain", start: "graph TD" },
  ])("$label", async ({ label, file, type, start }) => {
    const { container } = render(<Markdown content={DIAGRAM} />);
    await drawn(container);
    fireEvent.click(screen.getByRole("button", { name: label }));
    expect(downloads.map((d) => [d.name, d.blob.type])).toEqual([[file, type]]);
    expect(await blobText(downloads[0]!.blob)).toMatch(new RegExp("^" + start));
  });

  describe("as PNG", () => {
    let canvas: FakeCanvas;
    afterEach(() => canvas.restore());

    it("downloads the picture drawn at twice its size over the theme's background", async () => {
      canvas = installFakeCanvas();
      const { container } = render(<Markdown content={DIAGRAM} theme="dark" />);
      await drawn(container);
      fireEvent.click(screen.getByRole("button", { name: "Download diagram as PNG" }));
      await waitFor(() => expect(downloads).toHaveLength(1));
      expect([downloads[0]!.name, downloads[0]!.blob.type]).toEqual(["diagram.png", "image/png"]);
      expect(canvas.drawn.map((d) => [d.width, d.height])).toEqual([[400, 200]]);
      expect(canvas.fills).toEqual(["#171717"]);
    });

    it("logs a picture that cannot be drawn", async () => {
      canvas = installFakeCanvas({ failLoad: true });
      const error = vi.spyOn(console, "error").mockImplementation(() => {});
      const { container } = render(<Markdown content={DIAGRAM} />);
      await drawn(container);
      fireEvent.click(screen.getByRole("button", { name: "Download diagram as PNG" }));
      await waitFor(() => expect(error).toHaveBeenCalledWith("Failed to download the diagram:", expect.any(Error)));
      expect(downloads).toHaveLength(0);
    });
  });
});

describe("a diagram that cannot be drawn", () => {
  it.each([
    { failure: new Error("Parse error on line 2:\ngraph TD  A-->\n--------^\nExpecting 'NODE_STRING'"), reason: "Parse error on line 2:" },
    { failure: "No diagram type detected", reason: "No diagram type detected" },
    { failure: new TypeError("getBBox is not a function"), reason: "getBBox is not a function" },
  ])("shows its source and why: $reason", async ({ failure, reason }) => {
    renderSvg.mockRejectedValue(failure);
    const { container } = render(<Markdown content={DIAGRAM} />);
    const block = await waitFor(() => {
      const found = container.querySelector('[data-diagram="failed"]');
      expect(found).not.toBeNull();
      return found!;
    });
    expect(block.querySelector(".md-diagram-error")).toHaveTextContent(`Diagram could not be drawn: ${reason}`);
    expect(block.querySelector("pre code")).toHaveTextContent("A[Start] --> B[End]");
    expect(container).toHaveTextContent("After");
    fireEvent.click(screen.getByRole("button", { name: "Copy code" }));
    await waitFor(() => expect(bridge.callsTo("clipboard.write_text")[0]?.args["text"]).toBe(SOURCE));
  });

  it("draws the next diagram after one fails", async () => {
    renderSvg.mockRejectedValueOnce(new Error("bad")).mockResolvedValueOnce({ svg: SVG });
    const { container } = render(<Markdown content={DIAGRAM + "\n\n```mermaid\ngraph LR\n  X --> Y\n```"} />);
    await waitFor(() => expect(container.querySelector('[data-diagram="failed"]')).not.toBeNull());
    await drawn(container);
  });
});

describe("ensureUrlCanParse", () => {
  it("adds URL.canParse where the browser lacks it, and keeps a native one", () => {
    const Lacking = class extends URL {} as typeof URL & { canParse?: unknown };
    Object.defineProperty(Lacking, "canParse", { value: undefined, writable: true });
    ensureUrlCanParse(Lacking as never);
    const canParse = (Lacking as unknown as { canParse: (url: string, base?: string) => boolean }).canParse;
    expect(canParse("https://example.com/a")).toBe(true);
    expect(canParse("/a", "https://example.com")).toBe(true);
    expect(canParse("not a url")).toBe(false);

    const native = () => true;
    const Having = class extends URL {} as typeof URL & { canParse?: unknown };
    Object.defineProperty(Having, "canParse", { value: native, writable: true });
    ensureUrlCanParse(Having as never);
    expect(Having.canParse).toBe(native);
  });
});
