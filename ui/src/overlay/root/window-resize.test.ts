import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createWindowResizeController, type WindowResizeController } from "./window-resize";

let heights: number[];
let controller: WindowResizeController;
let stop: () => void;

/** Lets the mutation observer deliver its batch. */
const observed = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

function add(html: string): HTMLElement {
  const holder = document.createElement("div");
  holder.innerHTML = html;
  const element = holder.firstElementChild as HTMLElement;
  document.body.append(element);
  return element;
}

beforeEach(() => {
  document.body.innerHTML = "";
  heights = [];
  controller = createWindowResizeController({
    setHeight: (height) => {
      heights.push(height);
      return Promise.resolve(null);
    },
    document,
  });
  stop = controller.watch();
});

afterEach(() => {
  stop();
  vi.useRealTimers();
});

const PROTECTED = { invisibleMode: true, protectionAvailable: true };
const SHOWN = { invisibleMode: false, protectionAvailable: true };
const UNPROTECTABLE = { invisibleMode: true, protectionAvailable: false };

const FLOATING = `<div data-floating-popover><p>answer</p></div>`;
const SELECTION_LIST = `<div data-radix-popper-content-wrapper><div role="listbox"></div></div>`;

describe("height rule", () => {
  it.each<[string, () => void | Promise<void>, number[]]>([
    ["the bar with invisible mode on", () => controller.setBarHeight(PROTECTED), [54]],
    ["the bar with invisible mode off (room for the strip)", () => controller.setBarHeight(SHOWN), [78]],
    ["the bar where nothing can hide it keeps the strip", () => controller.setBarHeight(UNPROTECTABLE), [78]],
    ["an expand", () => controller.resizeWindow(true), [600]],
    ["an expand while a popover is open", () => (add(FLOATING), controller.resizeWindow(true)), [600]],
    ["a collapse with nothing open", () => controller.resizeWindow(false), [54]],
    ["a collapse with invisible mode off still goes to 54", () => (controller.setBarHeight(SHOWN), controller.resizeWindow(false)), [78, 54]],
    [
      "a collapse where nothing can hide the panel keeps the strip's row",
      () => (controller.setBarHeight(UNPROTECTABLE), controller.resizeWindow(true), controller.resizeWindow(false)),
      [78, 600, 78],
    ],
    ["a collapse while a popover is open is dropped", () => (add(FLOATING), controller.resizeWindow(false)), []],
    ["a collapse while a selection list is open is dropped", () => (add(SELECTION_LIST), controller.resizeWindow(false)), []],
  ])("%s", async (_, act, expected) => {
    await act();
    await observed();
    expect(heights).toEqual(expected);
  });
});

describe("collapsing after document changes", () => {
  it.each<[string, () => void, number[]]>([
    ["an element added, nothing open", () => add("<span>new</span>"), [54]],
    ["an element removed, nothing open", () => document.getElementById("kept")!.remove(), [54]],
    ["a popover added", () => add(FLOATING), []],
    ["the last popover removed", () => document.getElementById("open-popover")!.remove(), [54]],
    ["an open state flipped", () => document.getElementById("kept")!.setAttribute("data-state", "closed"), [54]],
    ["a <details> opened", () => document.getElementById("kept")!.setAttribute("open", ""), [54]],
    ["an attribute other than the open state", () => document.getElementById("kept")!.setAttribute("class", "x"), []],
    ["text typed into an input", () => ((document.getElementById("field") as HTMLInputElement).value = "typed"), []],
  ])("%s", async (name, change, expected) => {
    add(`<div id="kept" data-state="open"><input id="field" /></div>`);
    if (name === "the last popover removed") add(`<div id="open-popover" data-floating-popover></div>`);
    await observed();
    heights.length = 0;
    change();
    await observed();
    expect(heights).toEqual(expected);
  });

  it("sends one collapse for a batch of changes and none once stopped", async () => {
    add("<span>a</span>");
    add("<span>b</span>");
    await observed();
    expect(heights).toEqual([54]);
    stop();
    add("<span>c</span>");
    await observed();
    expect(heights).toEqual([54]);
  });
});

describe("collapsing after a drag", () => {
  it.each<[string, { from: "handle" | "elsewhere"; popover: boolean }, number[]]>([
    ["a drag by the handle", { from: "handle", popover: false }, [54]],
    ["a drag by the handle while a popover is open", { from: "handle", popover: true }, []],
    ["a click elsewhere", { from: "elsewhere", popover: false }, []],
  ])("%s", async (_, { from, popover }, expected) => {
    const bar = add(`<div><button id="elsewhere">x</button><div data-drag-region><svg id="handle"></svg></div></div>`);
    if (popover) add(FLOATING);
    await observed();
    heights.length = 0;
    vi.useFakeTimers();
    bar.querySelector(`#${from}`)!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    document.body.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
    vi.advanceTimersByTime(99);
    expect(heights).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(heights).toEqual(expected);
    // The mark is gone with the release: a second release does nothing.
    document.body.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
    vi.advanceTimersByTime(200);
    expect(heights).toEqual(expected);
  });

  it("forgets a pending collapse when it stops watching", () => {
    const handle = add(`<div data-drag-region></div>`);
    vi.useFakeTimers();
    handle.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    document.body.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
    stop();
    vi.advanceTimersByTime(200);
    expect(heights).toEqual([]);
  });
});

it('logs a refused resize as "Failed to resize window:"', async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  const failing = createWindowResizeController({
    setHeight: () => Promise.reject("Failed to resize window: no such window"),
    document,
  });
  failing.resizeWindow(true);
  await observed();
  expect(error).toHaveBeenCalledWith("Failed to resize window:", "Failed to resize window: no such window");
});
