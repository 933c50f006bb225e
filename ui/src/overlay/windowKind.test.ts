import { describe, expect, it } from "vitest";
import { resolveWindowKind } from "./windowKind";

describe("resolveWindowKind", () => {
  it.each([
    ["main", { kind: "panel" }],
    ["anything-else", { kind: "panel" }],
    ["dashboard", { kind: "dashboard" }],
    ["Dashboard", { kind: "panel" }],
    ["capture-overlay-0", { kind: "capture-overlay", monitorIndex: 0 }],
    ["capture-overlay-2", { kind: "capture-overlay", monitorIndex: 2 }],
    ["capture-overlay-12", { kind: "capture-overlay", monitorIndex: 12 }],
    ["capture-overlay-007", { kind: "capture-overlay", monitorIndex: 7 }],
    ["capture-overlay-3-extra", { kind: "capture-overlay", monitorIndex: 3 }],
    ["capture-overlay-", { kind: "capture-overlay", monitorIndex: 0 }],
    ["capture-overlay-x", { kind: "capture-overlay", monitorIndex: 0 }],
    ["capture-overlay-1.5", { kind: "capture-overlay", monitorIndex: 0 }],
    ["capture-overlay- 1", { kind: "capture-overlay", monitorIndex: 0 }],
    ["capture-overlay--1", { kind: "capture-overlay", monitorIndex: 0 }],
    ["capture-overlay-99999999999999999999", { kind: "capture-overlay", monitorIndex: 0 }],
    ["capture-overlay", { kind: "panel" }],
  ])("%s → %o", (label, kind) => {
    expect(resolveWindowKind(label)).toEqual(kind);
  });
});
