import { describe, expect, it } from "vitest";
import { isNewerVersion, parseUpdateInfo } from "./version";

describe("isNewerVersion", () => {
  it.each([
    // published, running, newer
    ["1.2.0", "1.2", false],
    ["1.2", "1.2.0", false],
    ["1.2.1", "1.2", true],
    ["1.10.0", "1.9.9", true],
    ["1.9.9", "1.10.0", false],
    ["0.2.0", "0.2.0", false],
    ["0.1.9", "0.2.0", false],
    ["2", "1.99.99", true],
    ["0.2.0.1", "0.2.0", true],
    ["1.2.x", "1.2.y", false],
    ["1.2.y", "1.2.x", false],
    ["1.a.3", "1.b.2", true],
    ["1.a.2", "1.b.3", false],
    ["1.x.0", "1.0.0", false],
    ["1.3.x", "1.2.9", true],
    ["v2.0.0", "1.0.0", false],
    ["", "0.2.0", false],
  ])("%s against running %s → %s", (published, running, newer) => {
    expect(isNewerVersion(published, running)).toBe(newer);
  });
});

describe("parseUpdateInfo", () => {
  const url = "https://example.org/download";
  it.each([
    [{ version: "1.0.0", download_url: url, notes: "x" }, { version: "1.0.0", download_url: url }],
    [{ version: "1.0.0", download_url: "http://example.org/d" }, { version: "1.0.0", download_url: "http://example.org/d" }],
    [{ version: "1.0.0" }, null],
    [{ download_url: url }, null],
    [{ version: "", download_url: url }, null],
    [{ version: 1, download_url: url }, null],
    [{ version: "1.0.0", download_url: "" }, null],
    [{ version: "1.0.0", download_url: "file:///tmp/x" }, null],
    [{ version: "1.0.0", download_url: "javascript:alert(1)" }, null],
    [{ version: "1.0.0", download_url: "not a url" }, null],
    [null, null],
    ["1.0.0", null],
    [[], null],
  ])("%o → %o", (doc, info) => {
    expect(parseUpdateInfo(doc)).toEqual(info);
  });
});
