import { describe, expect, it } from "vitest";
import { neutraliseFormula, toCsv, toMarkdownTable, toTsv } from "./table-export";

describe("neutraliseFormula", () => {
  it.each([
    { cell: "=1+2", out: "'=1+2" },
    { cell: "+cmd|' /C calc'!A0", out: "'+cmd|' /C calc'!A0" },
    { cell: "-2+3", out: "'-2+3" },
    { cell: "@SUM(A1)", out: "'@SUM(A1)" },
    { cell: "\t=1", out: "'\t=1" },
    { cell: "-5", out: "-5" },
    { cell: "+1,234.50", out: "+1,234.50" },
    { cell: "-1e-3", out: "-1e-3" },
    { cell: "-12%", out: "-12%" },
    { cell: "a=b", out: "a=b" },
    { cell: "", out: "" },
  ])("$cell", ({ cell, out }) => {
    expect(neutraliseFormula(cell)).toBe(out);
  });
});

describe("toCsv and toTsv", () => {
  it("pads ragged rows to the widest", () => {
    expect(toCsv([["a", "b", "c"], ["1"]])).toBe("a,b,c\r\n1,,");
    expect(toTsv([["a"], ["1", "2"]])).toBe("a\t\n1\t2");
  });

  it.each([
    { cell: "a,b", csv: '"a,b"', tsv: "a,b" },
    { cell: "a\tb", csv: "a\tb", tsv: '"a\tb"' },
    { cell: 'say "x"', csv: '"say ""x"""', tsv: '"say ""x"""' },
    { cell: "two\nlines", csv: '"two\nlines"', tsv: '"two\nlines"' },
    { cell: "a|b", csv: "a|b", tsv: "a|b" },
  ])("quotes $cell only where the format needs it", ({ cell, csv, tsv }) => {
    expect(toCsv([[cell]])).toBe(csv);
    expect(toTsv([[cell]])).toBe(tsv);
  });

  it("gives nothing for no rows", () => {
    expect(toCsv([])).toBe("");
    expect(toMarkdownTable({ rows: [], align: [] })).toBe("");
  });
});

describe("toMarkdownTable", () => {
  it("writes a table GFM reads back cell for cell", () => {
    const table = toMarkdownTable({
      rows: [
        ["a|b", "c\\|d"],
        ["line\nbreak", ""],
        ["only one"],
      ],
      align: ["right", null],
    });
    expect(table).toBe(
      ["| a\\|b | c\\\\\\|d |", "| ---: | --- |", "| line<br>break |  |", "| only one |  |", ""].join("\n"),
    );
  });
});
