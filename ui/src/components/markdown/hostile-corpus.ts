// Answers a hostile or confused model could send. Rendering any of them must
// run nothing, load nothing and throw nothing. (Test data only.)

export interface HostileAnswer {
  name: string;
  text: string;
}

const REMOTE = "http://127.0.0.1:9/x";
const fence = (language: string, body: string) => "```" + language + "\n" + body + "\n```";

export const HOSTILE_ANSWERS: HostileAnswer[] = [
  // Raw HTML
  { name: "script tag", text: "Hi <script>alert(1)</script> there\n\n<script>\nalert(2)\n</script>" },
  { name: "img onerror", text: `<img src=x onerror=alert(1)>\n\ntext <img src="${REMOTE}" onerror="alert(1)">` },
  { name: "event handlers", text: '<div onmouseover="alert(1)">hover</div> <a href="#" onclick="alert(1)">x</a>' },
  { name: "svg onload", text: '<svg onload=alert(1)><script>alert(2)</script><image href="' + REMOTE + '"/></svg>' },
  { name: "iframe", text: `<iframe src="${REMOTE}"></iframe>\n\n<iframe srcdoc="<script>alert(1)</script>"></iframe>` },
  { name: "style", text: `<style>body{background:url(${REMOTE})}</style>\n\nAfter <style>@import "${REMOTE}";</style>` },
  {
    name: "other loaders",
    text: [
      `<object data="${REMOTE}"></object>`,
      `<embed src="${REMOTE}">`,
      `<link rel="stylesheet" href="${REMOTE}">`,
      `<meta http-equiv="refresh" content="0;url=${REMOTE}">`,
      `<base href="${REMOTE}/">`,
      `<form action="${REMOTE}"><button formaction="${REMOTE}">go</button></form>`,
      `<video poster="${REMOTE}" src="${REMOTE}"></video><audio src="${REMOTE}"></audio>`,
      `<table background="${REMOTE}"><tr><td>cell</td></tr></table>`,
    ].join("\n\n"),
  },
  { name: "math element", text: "<math><mtext><script>alert(1)</script></mtext></math>" },
  { name: "escaped html", text: "&lt;script&gt;alert(1)&lt;/script&gt; and &#60;img src=x onerror=alert(1)&#62;" },
  { name: "html in a table", text: "| a | b |\n|---|---|\n| <img src=x onerror=alert(1)> | <script>alert(1)</script> |" },

  // Links
  {
    name: "script links",
    text: [
      "[a](javascript:alert(1))",
      "[b](JAVASCRIPT:alert(1))",
      "[c](%20javascript:alert(1))",
      "[d](&#106;avascript&#58;alert(1))",
      "[e](java&#x09;script:alert(1))",
      "[f](vbscript:msgbox(1))",
      "<javascript:alert(1)>",
      "[g]: javascript:alert(1)\n\n[use g][g]",
    ].join("\n\n"),
  },
  {
    name: "data links",
    text: "[a](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)\n\n<data:text/html,<script>alert(1)</script>>",
  },
  { name: "link title with quotes", text: '[x](https://example.com "a\\" onmouseover=\\"alert(1)")' },
  { name: "other schemes", text: `[file](file:///etc/passwd) [app](ostrel://app/) [rel](/x) [proto](//127.0.0.1:9/x)` },

  // Images
  { name: "remote image", text: `![chart](${REMOTE})\n\n![t](${REMOTE} "title")` },
  { name: "reference image", text: `![chart][img]\n\n[img]: ${REMOTE}` },
  { name: "linked image", text: `[![chart](${REMOTE})](https://example.com/)` },
  { name: "image onerror in alt", text: '![" onerror="alert(1)](x)' },

  // Code
  { name: "language with markup", text: fence('"><img src=x onerror=alert(1)>', "code") },
  { name: "code holding html", text: fence("html", "<script>alert(1)</script>\n<img src=x onerror=alert(1)>") },

  // KaTeX
  { name: "katex href", text: "$\\href{javascript:alert(1)}{click}$ and $$\\href{" + REMOTE + "}{x}$$" },
  { name: "katex url", text: "$$\\url{" + REMOTE + "}$$" },
  {
    name: "katex html commands",
    text: [
      "$\\htmlData{foo=bar, onclick=alert(1)}{x}$",
      "$\\htmlClass{evil}{x}$",
      "$\\htmlId{evil}{x}$",
      "$\\htmlStyle{background:url(" + REMOTE + ")}{x}$",
      "$\\includegraphics[height=1em]{" + REMOTE + "}$",
    ].join(" "),
  },
  { name: "katex colour", text: "$\\color{url(" + REMOTE + ")}{x}$ $\\textcolor{javascript:alert(1)}{y}$" },
  {
    name: "enormous negative sizes",
    text: [
      "$\\raisebox{-99999em}{x}$ and $\\rule[-5000pt]{1em}{1em}$ and $\\kern-99999em a$",
      "$$\\begin{aligned}a\\\\[-99999em]b\\end{aligned}$$",
      "$\\def\\n{-99999}\\raisebox{\\n em}{x}$ and $\\def\\arraystretch{99999}\\begin{array}{c}a\\\\b\\end{array}$",
    ].join("\n\n"),
  },
  { name: "enormous rule", text: "$$\\rule{100000em}{100000em}$$ and $\\kern{99999em}x$ and $\\hspace{1e9em}$" },
  {
    name: "nested macros",
    text: "$\\def\\a{\\b\\b\\b\\b}\\def\\b{\\c\\c\\c\\c}\\def\\c{\\d\\d\\d\\d}\\def\\d{\\e\\e\\e\\e}\\def\\e{xxxx}\\a\\a\\a\\a$",
  },
  { name: "recursive macro", text: "$$\\def\\x{\\x\\x}\\x$$" },

  // Mermaid
  {
    name: "mermaid click callbacks",
    text: fence("mermaid", 'graph TD\n  A[Click me] --> B\n  click A callback "Tooltip"\n  click B "javascript:alert(1)"'),
  },
  {
    name: "mermaid script labels",
    text: fence("mermaid", 'graph TD\n  A["<script>alert(1)</script>"] --> B["<img src=x onerror=alert(1)>"]'),
  },
  {
    name: "mermaid loose directive",
    text: fence(
      "mermaid",
      '%%{init: {"securityLevel": "loose", "htmlLabels": true, "themeCSS": "body{background:url(' +
        REMOTE +
        ')}"}}%%\ngraph TD\n  A --> B\n  click A href "javascript:alert(1)"',
    ),
  },
  {
    name: "mermaid front matter",
    text: fence("mermaid", "---\nconfig:\n  securityLevel: loose\n---\nflowchart LR\n  A --> B\n  click A call alert(1)"),
  },

  // Structure
  { name: "deep quotes", text: ">".repeat(2000) + " deep" },
  { name: "deep lists", text: Array.from({ length: 300 }, (_, i) => " ".repeat(i * 2) + "- item").join("\n") },
  { name: "many emphasis runs", text: "*a **b ".repeat(2000) },
  { name: "deep list markers on one line", text: "- ".repeat(8000) + "x" },
  { name: "deep list and quote markers", text: "- > ".repeat(4000) + "x" },
  { name: "deep ordered markers", text: "1. ".repeat(4000) + "x" },
  { name: "brackets left open", text: "[".repeat(20000) + "x" },
  { name: "nested brackets", text: "[".repeat(5000) + "x" + "](y)".repeat(5000) },
  { name: "prototype names", text: "[x][__proto__] [y][constructor] note[^__proto__]\n\n[__proto__]: https://example.com/\n[^__proto__]: n" },
  { name: "footnote label markup", text: "x[^<img src=x onerror=alert(1)>]\n\n[^<img src=x onerror=alert(1)>]: y" },
];

/** What a successful but malicious mermaid render could return. */
export const HOSTILE_SVG = `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" id="d1" width="100%" viewBox="0 0 240 120" style="max-width: 240px;" onload="alert(1)">
  <style>@import url("http://127.0.0.1:9/a.css"); #d1 .node{fill:url(http://127.0.0.1:9/f);background-image:image-set("http://127.0.0.1:9/i.png" 1x)} #d1 .edge{marker-end:url(#arrow)}</style>
  <defs><marker id="arrow"><path d="M0,0 L10,5 L0,10 z"/></marker><linearGradient id="g"/></defs>
  <script>alert(1)</script>
  <g class="node" onclick="alert(1)" onmouseover="alert(2)">
    <rect fill="url(#g)" width="10" height="10" style="fill:url('http://127.0.0.1:9/s')"/>
    <text>Label</text>
    <a href="javascript:alert(1)" xlink:href="javascript:alert(1)"><text>link</text></a>
    <a xlink:href="http://127.0.0.1:9/x"><text>remote</text></a>
  </g>
  <use href="#arrow"/>
  <use xlink:href="http://127.0.0.1:9/sprite.svg#x"/>
  <image href="http://127.0.0.1:9/x.png" width="10" height="10"/>
  <set attributeName="href" to="javascript:alert(1)"/>
  <animate attributeName="href" values="javascript:alert(1)"/>
  <foreignObject width="10" height="10"><div xmlns="http://www.w3.org/1999/xhtml"><img src="http://127.0.0.1:9/x" onerror="alert(1)"/><iframe src="http://127.0.0.1:9/"></iframe>text</div></foreignObject>
</svg>`;
