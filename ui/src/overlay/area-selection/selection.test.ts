import { describe, expect, it } from "vitest";
import { boxBetween, isEscape, isLargeEnough, toPhysical, usableRatio } from "./selection";

describe("boxBetween", () => {
  it.each([
    ["top-left to bottom-right", { x: 10, y: 20 }, { x: 110, y: 70 }],
    ["bottom-right to top-left", { x: 110, y: 70 }, { x: 10, y: 20 }],
    ["top-right to bottom-left", { x: 110, y: 20 }, { x: 10, y: 70 }],
    ["bottom-left to top-right", { x: 10, y: 70 }, { x: 110, y: 20 }],
  ])("%s spans the same box", (_name, a, b) => {
    expect(boxBetween(a, b)).toEqual({ left: 10, top: 20, width: 100, height: 50 });
  });

  it("is empty for a click", () => {
    expect(boxBetween({ x: 5, y: 6 }, { x: 5, y: 6 })).toEqual({ left: 5, top: 6, width: 0, height: 0 });
  });
});

describe("isLargeEnough", () => {
  it.each([
    [10, 10, true],
    [9, 200, false],
    [200, 9, false],
    [9.9, 10, false],
    [0, 0, false],
    [1920, 1080, true],
  ])("%d x %d → %s", (width, height, expected) => {
    expect(isLargeEnough({ left: 0, top: 0, width, height })).toBe(expected);
  });
});

describe("toPhysical", () => {
  it.each([
    ["ratio 2", 2, { left: 10, top: 20, width: 100, height: 50 }, { x: 20, y: 40, width: 200, height: 100 }],
    ["ratio 1", 1, { left: 10, top: 20, width: 100, height: 50 }, { x: 10, y: 20, width: 100, height: 50 }],
    ["ratio 1.5 rounds to nearest", 1.5, { left: 1, top: 3, width: 11, height: 10.2 }, { x: 2, y: 5, width: 17, height: 15 }],
    ["fractional page pixels", 1.25, { left: 10.4, top: 0.2, width: 33.3, height: 12 }, { x: 13, y: 0, width: 42, height: 15 }],
    ["unknown ratio counts as 1", undefined, { left: 3, top: 4, width: 50, height: 60 }, { x: 3, y: 4, width: 50, height: 60 }],
    ["zero ratio counts as 1", 0, { left: 3, top: 4, width: 50, height: 60 }, { x: 3, y: 4, width: 50, height: 60 }],
    ["NaN ratio counts as 1", Number.NaN, { left: 3, top: 4, width: 50, height: 60 }, { x: 3, y: 4, width: 50, height: 60 }],
  ])("%s", (_name, ratio, box, expected) => {
    expect(toPhysical(box, ratio)).toEqual(expected);
  });

  it("never sends fractions", () => {
    const coords = toPhysical({ left: 0.3, top: 7.77, width: 10.5, height: 99.49 }, 1.333);
    for (const value of Object.values(coords)) expect(Number.isInteger(value)).toBe(true);
  });

  it.each([[-1], [Number.POSITIVE_INFINITY]])("ratio %d is unusable", (ratio) => {
    expect(usableRatio(ratio)).toBe(1);
  });
});

describe("isEscape", () => {
  it.each([
    [{ key: "Escape" }, true],
    [{ key: "Unidentified", keyCode: 27 }, true],
    [{ keyCode: 27 }, true],
    [{ key: "Esc" }, false],
    [{ key: "Enter", keyCode: 13 }, false],
    [{}, false],
  ])("%o → %s", (event, expected) => {
    expect(isEscape(event)).toBe(expected);
  });
});
