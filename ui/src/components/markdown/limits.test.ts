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
    { name: "17 open brackets across lines", text: "[[[[[[[[[\n[[[[[[[[ a", deep: true },
    { name: "many closed brackets", text: "[a](x) ".repeat(500), deep: false },
    { name: "escaped brackets", text: "\\[".repeat(40), deep: false },
    { name: "deep code inside a fence", text: "```json\n" + " ".repeat(200) + "[".repeat(40) + "\n```", deep: false },
    { name: "deep lines after the fence closes", text: "```\ncode\n```\n" + ">".repeat(20), deep: true },
    { name: "an unclosed fence hides the rest", text: "```\n" + ">".repeat(20), deep: false },
  ])("$name", ({ text, deep }) => {
    expect(nestsTooDeep(text)).toBe(deep);
  });
});
