import { describe, expect, it } from "vitest";
import { correctSelection, readDeviceList, type AudioDevice } from "./audio-devices";

const dev = (id: string, isDefault = false): AudioDevice => ({ id, name: `Name ${id}`, is_default: isDefault });
const choice = (id: string) => ({ id, name: `Name ${id}` });

describe("the stored choice against the page's lists", () => {
  const lists = { inputs: [dev("a1"), dev("default", true)], outputs: [dev("o1"), dev("o2")] };
  it.each([
    { name: "both present", input: "a1", output: "o2", expected: { input: "a1", output: "o2" }, changed: false },
    { name: "a gone microphone becomes the default", input: "gone", output: "o2", expected: { input: "default", output: "o2" }, changed: true },
    { name: "a gone output without a default becomes the first", input: "a1", output: "gone", expected: { input: "a1", output: "o1" }, changed: true },
  ])("$name", ({ input, output, expected, changed }) => {
    const result = correctSelection({ input: choice(input), output: choice(output) }, lists);
    expect(result.changed).toBe(changed);
    expect({ input: result.selection.input.id, output: result.selection.output.id }).toEqual(expected);
  });

  it("empties a choice whose list is empty", () => {
    const result = correctSelection({ input: choice("a1"), output: choice("o1") }, { inputs: [], outputs: [dev("o1")] });
    expect(result.selection.input).toEqual({ id: "", name: "" });
  });
});

describe("readDeviceList", () => {
  it("keeps only well-formed records and refuses anything but a list", () => {
    expect(readDeviceList([{ id: "x", name: "X", is_default: true }, { id: 3 }, null])).toEqual([{ id: "x", name: "X", is_default: true }]);
    expect(() => readDeviceList({})).toThrow();
  });
});
