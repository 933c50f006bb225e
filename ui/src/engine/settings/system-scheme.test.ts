import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createThemeController } from "@/app/theme";
import { installFakeBridge, type FakeBridge } from "@/bus/testing";
import { forgetSystemScheme } from "./system-scheme";

let bridge: FakeBridge;

beforeEach(() => {
  localStorage.clear();
  forgetSystemScheme();
  bridge = installFakeBridge();
});

afterEach(() => {
  bridge.uninstall();
  localStorage.clear();
});

const root = () => document.documentElement.classList;

describe("the System theme follows the desktop's colour scheme as the core reads it", () => {
  it("applies the core's answer and its changes, and stops following when stopped", async () => {
    bridge.handle("appearance.color_scheme", () => "dark");
    localStorage.setItem("theme", "system");
    const controller = createThemeController();
    const stop = controller.start();
    await expect.poll(() => controller.getState().resolvedTheme).toBe("dark");
    expect(root().contains("dark")).toBe(true);

    bridge.fire("system-color-scheme-changed", { scheme: "light" });
    await expect.poll(() => root().contains("light")).toBe(true);
    // A payload of another shape changes nothing.
    bridge.fire("system-color-scheme-changed", { scheme: 1 });
    expect(controller.getState().resolvedTheme).toBe("light");

    // A chosen theme is not overridden by the desktop.
    controller.setTheme("dark");
    bridge.fire("system-color-scheme-changed", { scheme: "light" });
    expect(controller.getState().resolvedTheme).toBe("dark");

    controller.setTheme("system");
    stop();
    bridge.fire("system-color-scheme-changed", { scheme: "dark" });
    await new Promise((r) => setTimeout(r, 20));
    expect(controller.getState().resolvedTheme).toBe("light");
  });

  it("without an answer from the core the web view's preference stands", async () => {
    bridge.handle("appearance.color_scheme", () => {
      throw new Error("Unknown command");
    });
    localStorage.setItem("theme", "system");
    const controller = createThemeController();
    const stop = controller.start();
    await new Promise((r) => setTimeout(r, 20));
    // jsdom has no dark preference.
    expect(controller.getState().resolvedTheme).toBe("light");
    stop();
  });
});
