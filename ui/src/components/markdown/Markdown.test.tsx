import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/bus/testing";
import { Markdown } from ".";
import { blobText, captureDownloads, type Download } from "./test-utils";

let bridge: FakeBridge;
let downloads: Download[];
let restoreDownloads: () => void;

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.handle("clipboard.write_text", () => null);
  bridge.handle("opener.open_url", () => null);
  ({ downloads, restore: restoreDownloads } = captureDownloads());
});

afterEach(() => {
  restoreDownloads();
  vi.useRealTimers();
});

function renderAnswer(content: string, props: { theme?: "light" | "dark" } = {}) {
  return render(<Markdown content={content} {...props} />).container.firstElementChild as HTMLElement;
}

async function copied(): Promise<string> {
  await waitFor(() => expect(bridge.callsTo("clipboard.write_text")).toHaveLength(1));
  return String(bridge.callsTo("clipboard.write_text")[0]!.args["text"]);
}

describe("text", () => {
  it("renders Markdown and GFM structure", () => {
    const root = renderAnswer(
      [
        "# Title",
        "Some *em*, **strong**, ~~gone~~ and `code`.",
        "",
        "- one",
        "- [x] done",
        "",
        "1. first",
        "2. second",
        "",
        "> quoted",
        "",
        "---",
        "Visit www.example.com today.",
      ].join("\n"),
    );
    expect(root.querySelector("h1")).toHaveTextContent("Title");
    expect(root.querySelector("em")).toHaveTextContent("em");
    expect(root.querySelector("strong")).toHaveTextContent("strong");
    expect(root.querySelector("del")).toHaveTextContent("gone");
    expect(root.querySelector(":not(pre) > code")).toHaveTextContent("code");
    expect(root.querySelectorAll("ul > li")).toHaveLength(2);
    expect(root.querySelector("input[type=checkbox]")).toBeChecked();
    expect(root.querySelector("input[type=checkbox]")).toBeDisabled();
    expect(root.querySelectorAll("ol > li")).toHaveLength(2);
    expect(root.querySelector("blockquote")).toHaveTextContent("quoted");
    expect(root.querySelector("hr")).not.toBeNull();
    expect(screen.getByRole("link", { name: "www.example.com" })).toHaveAttribute("href", "http://www.example.com/");
  });

  it.each([
    { content: "a <b>bold</b> claim", text: "a <b>bold</b> claim" },
    { content: "<div>\n<p>block</p>\n</div>", text: "<div>\n<p>block</p>\n</div>" },
    { content: "<!-- hidden? -->", text: "<!-- hidden? -->" },
  ])("shows raw HTML as text: $content", ({ content, text }) => {
    const root = renderAnswer(content);
    expect(root.textContent).toBe(text);
    expect(root.querySelector("b, div div, p p")).toBeNull();
  });

  it("renders long lists of intervals and code slices as lists, not as plain text", () => {
    const items = Array.from({ length: 18 }, (_, i) => `${i + 1}. **x** in $[0, 10)$ or \`xs[${i}:\``);
    const root = renderAnswer(items.join("\n"));
    expect(root.querySelector(".md-plain")).toBeNull();
    expect(root.querySelectorAll("ol > li")).toHaveLength(18);
    expect(root.querySelectorAll("li strong")).toHaveLength(18);
    expect(root.querySelectorAll("li .katex")).toHaveLength(18);
  });

  it("turns <br> into a line break", () => {
    const root = renderAnswer("one<br>two<br/>three");
    expect(root.querySelectorAll("br")).toHaveLength(2);
    expect(root.textContent).not.toContain("<br");
  });

  it("resolves reference links and footnotes defined in other blocks", () => {
    const root = renderAnswer(
      "See [the docs][docs] and a note[^n].\n\nMore text.\n\n[docs]: https://example.com/docs\n[^n]: The *note*.",
    );
    expect(screen.getByRole("link", { name: "the docs" })).toHaveAttribute("href", "https://example.com/docs");
    expect(root.querySelector("sup.md-footnote-ref")).toHaveTextContent("n");
    const notes = root.querySelectorAll(".md-footnote");
    expect(notes).toHaveLength(1);
    expect(notes[0]!.querySelector(".md-footnote-label")).toHaveTextContent("n");
    expect(notes[0]!.querySelector(".md-footnote-body")).toHaveTextContent("The note.");
    expect(notes[0]!.querySelector("em")).toHaveTextContent("note");
  });

  it("runs an unclosed HTML comment to the end, as in the whole text, with no definition appended in it", () => {
    const root = renderAnswer("[r]: https://example.com/\n\nsee [a][r]\n<!-- open [r]\n\nText");
    expect(root.textContent).toBe("see a\n<!-- open [r]\n\nText");
    expect(screen.getByRole("link", { name: "a" })).toHaveAttribute("href", "https://example.com/");
  });

  it("sets the theme it is given", () => {
    expect(renderAnswer("x", { theme: "dark" })).toHaveAttribute("data-theme", "dark");
    expect(renderAnswer("x")).not.toHaveAttribute("data-theme");
  });
});

describe("links", () => {
  it.each([
    { href: "https://example.com/a?b=c", opened: "https://example.com/a?b=c" },
    { href: "http://example.com", opened: "http://example.com/" },
    { href: "mailto:someone@example.com", opened: "mailto:someone@example.com" },
  ])("opens $href in the system browser, never in the page", async ({ href, opened }) => {
    renderAnswer(`[go](${href})`);
    const link = screen.getByRole("link", { name: "go" });
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    fireEvent(link, click);
    expect(click.defaultPrevented).toBe(true);
    await waitFor(() => expect(bridge.callsTo("opener.open_url")).toHaveLength(1));
    expect(bridge.callsTo("opener.open_url")[0]!.args).toEqual({ url: opened });
  });

  it("opens a middle click outside too", async () => {
    renderAnswer("[go](https://example.com/)");
    const middle = new MouseEvent("auxclick", { bubbles: true, cancelable: true, button: 1 });
    fireEvent(screen.getByRole("link", { name: "go" }), middle);
    expect(middle.defaultPrevented).toBe(true);
    await waitFor(() => expect(bridge.callsTo("opener.open_url")).toHaveLength(1));
  });

  it.each([
    "javascript:alert(1)",
    "JaVaScRiPt:alert(1)",
    "java%0ascript:alert(1)",
    "&#106;avascript:alert(1)",
    "data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==",
    "vbscript:msgbox(1)",
    "file:///etc/passwd",
    "ostrel://app/settings",
    "/relative/path",
    "#fragment",
  ])("leaves %s as inert text", async (href) => {
    const root = renderAnswer(`[label](${href}) and <${href}>`);
    expect(root.querySelector("a")).toBeNull();
    expect(root).toHaveTextContent("label");
    fireEvent.click(screen.getByText("label"));
    await Promise.resolve();
    expect(bridge.callsTo("opener.open_url")).toHaveLength(0);
  });
});

describe("images", () => {
  it.each([
    { content: "![a chart](http://127.0.0.1:9/x.png)", name: "a chart" },
    { content: "![](https://example.com/x.png)", name: "Image" },
    { content: "![pixel](data:image/png;base64,iVBORw0KGgo=)", name: "pixel" },
  ])("shows $content as its description, never loading it", ({ content, name }) => {
    const root = renderAnswer(content);
    expect(root.querySelector("img")).toBeNull();
    expect(screen.getByRole("img", { name })).toHaveTextContent(name);
    expect(root.innerHTML).not.toMatch(/example\.com|127\.0\.0\.1|data:image/);
  });
});

describe("code blocks", () => {
  const code = 'def greet(name):\n    return f"hi {name}"\n\n\nprint(greet("x"))';

  it("shows the language, highlights, and copies the code as written", async () => {
    const root = renderAnswer(`Intro\n\n\`\`\`python\n${code}\n\`\`\``);
    expect(root.querySelector(".md-code-language")).toHaveTextContent("python");
    expect(root.querySelector("pre code .hljs-keyword")).toHaveTextContent("def");
    await userEvent.click(screen.getByRole("button", { name: "Copy code" }));
    expect(await copied()).toBe(code);
  });

  it("shows a check mark on the copy button for two seconds", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    renderAnswer("```\nx\n```");
    const button = () => screen.getByRole("button", { name: "Copy code" });
    fireEvent.click(button());
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(button()).toHaveAttribute("data-done");
    await act(() => vi.advanceTimersByTimeAsync(1999));
    expect(button()).toHaveAttribute("data-done");
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(button()).not.toHaveAttribute("data-done");
  });

  it("logs a copy that fails and shows no check mark", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.handle("clipboard.write_text", () => {
      throw "no clipboard";
    });
    renderAnswer("```\nx\n```");
    fireEvent.click(screen.getByRole("button", { name: "Copy code" }));
    await waitFor(() => expect(error).toHaveBeenCalledWith("Failed to copy:", expect.anything()));
    expect(screen.getByRole("button", { name: "Copy code" })).not.toHaveAttribute("data-done");
  });

  it.each([
    { language: "python", file: "code.py" },
    { language: "TypeScript", file: "code.ts" },
    { language: "", file: "code.txt" },
    { language: "no-such-language", file: "code.txt" },
  ])("downloads a $language block as $file", async ({ language, file }) => {
    const root = renderAnswer(`\`\`\`${language}\n${code}\n\`\`\``);
    expect(root.querySelector(".md-code-language")).toHaveTextContent(language || "text");
    fireEvent.click(screen.getByRole("button", { name: "Download code" }));
    expect(downloads).toHaveLength(1);
    expect(downloads[0]!.name).toBe(file);
    expect(downloads[0]!.blob.type).toBe("text/plain");
    expect(await blobText(downloads[0]!.blob)).toBe(code);
  });

  it("keeps an unclosed fence as code to the end", () => {
    const root = renderAnswer("```js\nconst a = 1;\n\nconst b = 2;");
    expect(root.querySelector("pre code")).toHaveTextContent("const a = 1; const b = 2;");
  });
});

describe("tables", () => {
  const table = [
    "| Name | Note | Amount |",
    "|:-----|:----:|-------:|",
    '| Pipe \\| inside | say "hi", then <br> go | -5 |',
    "| `code` | $x^2$ | =HYPERLINK(\"http://x\") |",
  ].join("\n");
  it("renders the table with its alignment", () => {
    const root = renderAnswer(table);
    expect(root.querySelectorAll("tbody tr")).toHaveLength(2);
    expect(root.querySelector("th:nth-child(2)")).toHaveStyle({ textAlign: "center" });
    expect(root.querySelector("td .katex")).not.toBeNull();
    expect(root.querySelector("td:nth-child(2) br")).not.toBeNull();
  });

  // A pipe needs no quotes; quotes, commas and line breaks do; a formula is made text; -5 stays a number.
  it.each([
    {
      label: "Copy table as CSV",
      text: 'Name,Note,Amount\r\nPipe | inside,"say ""hi"", then\ngo",-5\r\ncode,$x^2$,"\'=HYPERLINK(""http://x"")"',
    },
    {
      label: "Copy table as TSV",
      text: 'Name\tNote\tAmount\nPipe | inside\t"say ""hi"", then\ngo"\t-5\ncode\t$x^2$\t"\'=HYPERLINK(""http://x"")"',
    },
  ])("$label", async ({ label, text }) => {
    renderAnswer(table);
    fireEvent.click(screen.getByRole("button", { name: label }));
    expect(await copied()).toBe(text);
  });

  it.each([
    {
      label: "Download table as CSV",
      file: "table.csv",
      type: "text/csv",
      text: '\uFEFFName,Note,Amount\r\nPipe | inside,"say ""hi"", then\ngo",-5\r\ncode,$x^2$,"\'=HYPERLINK(""http://x"")"\r\n',
    },
    {
      label: "Download table as Markdown",
      file: "table.md",
      type: "text/markdown",
      text: [
        "| Name | Note | Amount |",
        "| :--- | :---: | ---: |",
        '| Pipe \\| inside | say "hi", then<br>go | -5 |',
        '| code | $x^2$ | =HYPERLINK("http://x") |',
        "",
      ].join("\n"),
    },
  ])("$label", async ({ label, file, type, text }) => {
    renderAnswer(table);
    fireEvent.click(screen.getByRole("button", { name: label }));
    expect(downloads.map((d) => [d.name, d.blob.type])).toEqual([[file, type]]);
    expect(await blobText(downloads[0]!.blob)).toBe(text);
  });
});

/** Texts KaTeX drew in the error colour. */
function muted(formula: Element): string[] {
  return Array.from(formula.querySelectorAll(".katex-html [style*='--md-muted']:not([style*='--md-muted'] *)")).map(
    (el) => el.textContent ?? "",
  );
}

describe("table round trip", () => {
  it("reads its own Markdown download back cell for cell", async () => {
    const table = "| a \\| b | c\\\\ | d |\n|---|:-:|--:|\n| x<br>y | `p|q` | $z$ |";
    const first = render(<Markdown content={table} />);
    fireEvent.click(screen.getByRole("button", { name: "Download table as Markdown" }));
    fireEvent.click(screen.getByRole("button", { name: "Copy table as TSV" }));
    const markdown = await blobText(downloads[0]!.blob);
    first.unmount();
    render(<Markdown content={markdown} />);
    fireEvent.click(screen.getByRole("button", { name: "Copy table as TSV" }));
    await waitFor(() => expect(bridge.callsTo("clipboard.write_text")).toHaveLength(2));
    const [before, after] = bridge.callsTo("clipboard.write_text").map((call) => call.args["text"]);
    expect(after).toBe(before);
  });
});

describe("math", () => {
  it.each([
    { content: "Inline $x^2$ here", inline: ["x^2"], display: [] },
    { content: "Inline $$\\alpha$$ too", inline: ["\\alpha"], display: [] },
    { content: "$$\\int_0^1 x\\,dx$$", inline: [], display: ["\\int_0^1 x\\,dx"] },
    { content: "$$\n\\frac{a}{b}\n\n= c\n$$", inline: [], display: ["\\frac{a}{b}\n\n= c"] },
    { content: "$$ E = mc^2\n$$", inline: [], display: ["E = mc^2"] },
    { content: "costs $5 and $10, or $ x $", inline: [], display: [] },
  ])("typesets $content", ({ content, inline, display }) => {
    const root = renderAnswer(content);
    const tex = (selector: string) =>
      Array.from(root.querySelectorAll(selector)).map((el) => el.querySelector("annotation")?.textContent);
    expect(tex(".katex:not(.katex-display .katex)")).toEqual(inline);
    expect(tex(".katex-display")).toEqual(display);
  });

  it("keeps money as text", () => {
    expect(renderAnswer("costs $5 and $10").textContent).toBe("costs $5 and $10");
  });

  it("shows a formula that fails in the muted colour, and the rest of the answer", () => {
    const root = renderAnswer("Before $\\frac{1}{$ after\n\n$$\\undefinedmacro{x}$$\n\nNext paragraph.");
    const error = root.querySelector(".katex-error");
    expect(error).toHaveTextContent("\\frac{1}{");
    expect(error?.getAttribute("style")).toContain("var(--md-muted)");
    // An unknown command is shown in the same colour inside a formula that otherwise typesets.
    expect(muted(root.querySelector(".katex-display")!)).toEqual(["\\undefinedmacro"]);
    expect(root).toHaveTextContent("Before");
    expect(root).toHaveTextContent("Next paragraph.");
  });

  it.each([
    { tex: "\\raisebox{-99999em}{x}", sent: "\\raisebox{-20em}{x}" },
    { tex: "\\rule[- 800pt]{1em}{1em}", sent: "\\rule[- 100pt]{1em}{1em}" },
    { tex: "a\\kern-0.5em b - 3", sent: "a\\kern-0.5em b - 3" },
    { tex: "\\begin{aligned}a\\\\[-1em]b\\end{aligned}", sent: "\\begin{aligned}a\\\\[-1em]b\\end{aligned}" },
  ])("caps the negative sizes of $tex as KaTeX caps positive ones", ({ tex, sent }) => {
    const root = renderAnswer(`$${tex}$`);
    expect(root.querySelector(".katex-error")).toBeNull();
    expect(root.querySelector("annotation")).toHaveTextContent(sent, { normalizeWhitespace: false });
  });

  it.each(["\\def\\n{-99999}\\raisebox{\\n em}{x}", "\\def\\arraystretch{9999}\\begin{array}{c}a\\\\b\\end{array}"])(
    "shows %s, which builds a size beyond the cap, as its source",
    (tex) => {
      const root = renderAnswer(`Before $${tex}$ after`);
      expect(root.querySelector(".katex")).toBeNull();
      expect(root.querySelector(".katex-error")).toHaveTextContent(tex, { normalizeWhitespace: false });
      expect(root.querySelector(".katex-error")?.getAttribute("style")).toContain("var(--md-muted)");
    },
  );

  it("keeps macros from leaking between formulas", () => {
    const root = renderAnswer("$\\gdef\\leak{X}\\leak$ then $\\leak$");
    const [first, second] = Array.from(root.querySelectorAll(".katex"));
    expect(muted(first!)).toEqual([]);
    expect(muted(second!)).toEqual(["\\leak"]);
  });
});
