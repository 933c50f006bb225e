import { describe, expect, it } from "vitest";
import { nestsTooDeep } from "./limits";

describe("nestsTooDeep", () => {
  it.each([
    { name: "16 quote levels", text: ">".repeat(16) + " x", deep: false },
    { name: "17 quote levels", text: ">".repeat(17) + " x", deep: true },
    { name: "spaced quote markers", text: "> ".repeat(17) + "x", deep: true },
    { name: "80 columns of indentation", text: " ".repeat(80) + "- x", deep: false },
    { name: "81 columns of indentation", text: " ".repeat(81) + "- x", deep: true },
    { name: "tabs count four columns", text: "\t".repeat(21) + "x", deep: true },
    { name: "16 open brackets", text: "[".repeat(16) + "a", deep: false },
    { name: "17 nested pairs of brackets across lines", text: "[[[[[[[[[\n[[[[[[[[ a" + "]".repeat(17), deep: true },
    { name: "brackets left open", text: "[".repeat(5000) + "a", deep: false },
    { name: "16 list markers on a line", text: "- ".repeat(16) + "x", deep: false },
    { name: "17 list markers on a line", text: "- ".repeat(17) + "x", deep: true },
    { name: "thousands of list markers", text: "- ".repeat(8000) + "x", deep: true },
    { name: "ordered markers", text: "1. ".repeat(4000) + "x", deep: true },
    { name: "list and quote markers mixed", text: "- > ".repeat(4000) + "x", deep: true },
    { name: "a spaced thematic break", text: "- ".repeat(40) + "-", deep: false },
    {
      name: "list items with intervals in math",
      text: Array.from({ length: 18 }, (_, i) => `${i + 1}. **Range** $[0, 10)$ of x`).join("\n"),
      deep: false,
    },
    {
      name: "open brackets in inline code",
      text: Array.from({ length: 18 }, (_, i) => `- step ${i}: slice \`xs[${i}:\` then **stop**`).join("\n"),
      deep: false,
    },
    { name: "inline triple backticks open no fence", text: "```x```\n" + ">".repeat(20), deep: true },
    { name: "an indented fence is code, not a fence", text: "    ```\n" + ">".repeat(20), deep: true },
    { name: "a fence ends with its list item", text: "- ```\n  code\n" + ">".repeat(20), deep: true },
    { name: "a closing fence indented four columns closes nothing", text: "```\n    ```\n" + ">".repeat(20), deep: false },
    { name: "many closed brackets", text: "[a](x) ".repeat(500), deep: false },
    { name: "escaped brackets", text: "\\[".repeat(40), deep: false },
    { name: "deep code inside a fence", text: "```json\n" + " ".repeat(200) + "[".repeat(40) + "\n```", deep: false },
    { name: "deep lines after the fence closes", text: "```\ncode\n```\n" + ">".repeat(20), deep: true },
    { name: "an unclosed fence hides the rest", text: "```\n" + ">".repeat(20), deep: false },
  ])("$name", ({ text, deep }) => {
    expect(nestsTooDeep(text)).toBe(deep);
  });
});
