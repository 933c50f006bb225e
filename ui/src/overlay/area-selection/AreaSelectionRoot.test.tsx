import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/bus/testing";
import { settle } from "@/test/render";
import { AreaSelectionRoot } from "./AreaSelectionRoot";

function layer() {
  return screen.getByTestId("area-selection");
}

function drag(from: { x: number; y: number }, to: { x: number; y: number }) {
  fireEvent.mouseDown(layer(), { clientX: from.x, clientY: from.y });
  fireEvent.mouseMove(layer(), { clientX: to.x, clientY: to.y });
  fireEvent.mouseUp(layer(), { clientX: to.x, clientY: to.y });
}

function setPixelRatio(ratio: number) {
  Object.defineProperty(window, "devicePixelRatio", { value: ratio, configurable: true });
}

describe("area-selection view", () => {
  let core: FakeBridge;

  beforeEach(() => {
    core = installFakeBridge();
    core.handle("capture_selected_area", () => "iVBORw0KGgo=");
    core.handle("close_overlay_window", () => null);
    setPixelRatio(1);
  });

  afterEach(() => {
    setPixelRatio(1);
  });

  it("shows the banner and the cancel button, and hides the system pointer", () => {
    render(<AreaSelectionRoot monitorIndex={0} />);
    expect(screen.getByText("Screen Capture:")).toHaveClass("font-bold");
    expect(screen.getByText("Click and drag to select area · Press ESC to cancel")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Cancel (ESC)" })).toBeInTheDocument();
    expect(layer()).toHaveClass("cursor-none");
    expect(screen.queryByTestId("selection-rect")).not.toBeInTheDocument();
  });

  it("draws its pointer 2 pixels up and left of the mouse once the mouse moves", () => {
    render(<AreaSelectionRoot monitorIndex={0} />);
    const pointer = screen.getByTestId("drawn-pointer");
    expect(pointer).toHaveClass("opacity-0");
    fireEvent.mouseMove(layer(), { clientX: 300, clientY: 200 });
    expect(pointer).toHaveClass("opacity-100");
    expect(pointer).toHaveStyle({ left: "298px", top: "198px" });
  });

  it.each([
    ["ratio 1, forward", 1, { x: 10, y: 20 }, { x: 110, y: 70 }, { x: 10, y: 20, width: 100, height: 50 }],
    ["ratio 1, backward", 1, { x: 110, y: 70 }, { x: 10, y: 20 }, { x: 10, y: 20, width: 100, height: 50 }],
    ["ratio 2", 2, { x: 10, y: 20 }, { x: 110, y: 70 }, { x: 20, y: 40, width: 200, height: 100 }],
    ["the 10 x 10 minimum", 1, { x: 50, y: 50 }, { x: 60, y: 60 }, { x: 50, y: 50, width: 10, height: 10 }],
  ])("a drag sends capture_selected_area in physical pixels (%s)", async (_name, ratio, from, to, coords) => {
    setPixelRatio(ratio);
    render(<AreaSelectionRoot monitorIndex={3} />);
    drag(from, to);
    await settle();
    expect(core.callsTo("capture_selected_area").map((c) => c.args)).toEqual([{ coords, monitorIndex: 3 }]);
    expect(core.callsTo("close_overlay_window")).toHaveLength(0);
    // The rectangle stays until the core closes the window.
    expect(screen.getByTestId("selection-rect")).toHaveStyle({ width: `${coords.width / ratio}px` });
  });

  it("follows the mouse while the button is held", () => {
    render(<AreaSelectionRoot monitorIndex={0} />);
    fireEvent.mouseDown(layer(), { clientX: 200, clientY: 200 });
    expect(screen.getByTestId("selection-rect")).toHaveStyle({ left: "200px", top: "200px", width: "0px", height: "0px" });
    fireEvent.mouseMove(layer(), { clientX: 150, clientY: 260 });
    expect(screen.getByTestId("selection-rect")).toHaveStyle({ left: "150px", top: "200px", width: "50px", height: "60px" });
  });

  it.each([
    ["9 x 200", { x: 10, y: 10 }, { x: 19, y: 210 }],
    ["200 x 9", { x: 10, y: 10 }, { x: 210, y: 19 }],
    ["a plain click", { x: 40, y: 40 }, { x: 40, y: 40 }],
  ])("a drag of %s cancels instead", async (_name, from, to) => {
    render(<AreaSelectionRoot monitorIndex={0} />);
    drag(from, to);
    await settle();
    expect(core.callsTo("capture_selected_area")).toHaveLength(0);
    expect(core.callsTo("close_overlay_window").map((c) => c.args)).toEqual([{ reason: "User cancelled" }]);
  });

  it.each([
    ["by key name", { key: "Escape" }],
    ["by key code 27", { key: "Unidentified", keyCode: 27 }],
  ])("Escape cancels %s, even with the button held, and goes no further", async (_name, init) => {
    const heardByPage = vi.fn();
    document.addEventListener("keydown", heardByPage);
    render(<AreaSelectionRoot monitorIndex={0} />);
    fireEvent.mouseDown(layer(), { clientX: 10, clientY: 10 });
    fireEvent.mouseMove(layer(), { clientX: 100, clientY: 100 });
    fireEvent.keyDown(document.body, init);
    fireEvent.mouseUp(layer(), { clientX: 100, clientY: 100 });
    await settle();
    document.removeEventListener("keydown", heardByPage);
    expect(core.callsTo("close_overlay_window").map((c) => c.args)).toEqual([{ reason: "User cancelled" }]);
    expect(core.callsTo("capture_selected_area")).toHaveLength(0);
    expect(heardByPage).not.toHaveBeenCalled();
  });

  it("ignores other keys", async () => {
    render(<AreaSelectionRoot monitorIndex={0} />);
    fireEvent.keyDown(window, { key: "Enter", keyCode: 13 });
    await settle();
    expect(core.calls).toHaveLength(0);
  });

  it("the cancel button cancels on press without starting a rectangle, and again on click", async () => {
    render(<AreaSelectionRoot monitorIndex={1} />);
    const button = screen.getByRole("button", { name: "Cancel (ESC)" });
    fireEvent.mouseDown(button, { clientX: 5, clientY: 5 });
    expect(screen.queryByTestId("selection-rect")).not.toBeInTheDocument();
    fireEvent.mouseUp(button, { clientX: 5, clientY: 5 });
    fireEvent.click(button);
    await settle();
    expect(core.callsTo("close_overlay_window").map((c) => c.args)).toEqual([
      { reason: "User cancelled" },
      { reason: "User cancelled" },
    ]);
    expect(core.callsTo("capture_selected_area")).toHaveLength(0);
  });

  it("logs a failed capture and keeps the window usable for cancelling", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    core.handle("capture_selected_area", () => {
      throw "No captured image found for monitor 0";
    });
    render(<AreaSelectionRoot monitorIndex={0} />);
    drag({ x: 0, y: 0 }, { x: 50, y: 50 });
    await settle();
    await settle();
    expect(logged).toHaveBeenCalledWith("Error capturing selected area", "No captured image found for monitor 0");
    fireEvent.keyDown(window, { key: "Escape" });
    await settle();
    expect(core.callsTo("close_overlay_window")).toHaveLength(1);
  });

  it("ignores a failed cancel", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    core.handle("close_overlay_window", () => {
      throw "gone";
    });
    render(<AreaSelectionRoot monitorIndex={0} />);
    fireEvent.keyDown(window, { key: "Escape" });
    await settle();
    await settle();
    expect(core.callsTo("close_overlay_window")).toHaveLength(1);
    expect(logged).not.toHaveBeenCalled();
  });
});
