import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { fireEvent } from "@testing-library/react";
import type { ReactNode } from "react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { forgetPlatformCapabilities } from "@/app/platform";
import { TestAppProviders } from "@/app/testing";
import { installFakeBridge, type FakeBridge } from "@/bus/testing";
import { ROUTER_FUTURE } from "@/overlay/RoutedApp";
import { AudioPage } from "../audio/AudioPage";
import type { AudioDevice } from "../audio/audio-devices";
import { PrivacyPage } from "../privacy/PrivacyPage";
import { ResponsesPage } from "../responses/ResponsesPage";
import { ScreenshotPage } from "../screenshot/ScreenshotPage";
import { LOGIN_ITEM_FAILED } from "./useSettingsPage";
import { NO_COMPOSITOR_NOTE, SettingsPage } from "./SettingsPage";

let bridge: FakeBridge;
let loginItem = true;

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("initial_prompt_seeded", "true");
  localStorage.setItem("autostart_initialized", "true");
  forgetPlatformCapabilities();
  loginItem = true;
  bridge = installFakeBridge();
  for (const name of ["set_always_on_top", "set_app_icon_visibility", "set_content_protected"]) bridge.handle(name, () => null);
  bridge.handle("autostart.enable", () => ((loginItem = true), null));
  bridge.handle("autostart.disable", () => ((loginItem = false), null));
  bridge.handle("autostart.is_enabled", () => loginItem);
  bridge.handle("platform.compositing", () => true);
  bridge.handle("platform.capabilities", () => ({ contentProtection: false, windowSystem: "x11", drawnCursor: false }));
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  bridge.uninstall();
  localStorage.clear();
  vi.restoreAllMocks();
});

function renderIn(page: ReactNode) {
  const user = userEvent.setup();
  const view = render(
    <TestAppProviders>
      <MemoryRouter future={ROUTER_FUTURE}>{page}</MemoryRouter>
    </TestAppProviders>,
  );
  return { user, view };
}

const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? "null") as Record<string, unknown> | null;

describe("the application settings page", () => {
  it("stores theme and transparency at once and applies them to the document", async () => {
    const { user } = renderIn(<SettingsPage />);
    // "system" reads the dark-theme line whatever the desktop says.
    expect(screen.getByTestId("theme-label")).toHaveTextContent("System");
    expect(screen.getByText("Using dark theme for comfortable viewing in low light")).toBeInTheDocument();

    await user.selectOptions(screen.getByRole("combobox", { name: "Theme" }), "light");
    expect(localStorage.getItem("theme")).toBe("light");
    expect(screen.getByTestId("theme-label")).toHaveTextContent("Light Mode");
    expect(screen.getByText("Using light theme for better visibility in bright environments")).toBeInTheDocument();
    expect(document.documentElement.classList.contains("light")).toBe(true);

    const slider = screen.getByRole("slider", { name: "Window Transparency" });
    fireEvent.change(slider, { target: { value: "0" } });
    expect(localStorage.getItem("transparency")).toBe("0");
    expect(document.documentElement.style.getPropertyValue("--surface-blur")).toBe("0px");
    fireEvent.change(slider, { target: { value: "100" } });
    expect(document.documentElement.style.getPropertyValue("--surface-alpha")).toBe("0");
    expect(document.documentElement.style.getPropertyValue("--surface-blur")).toBe("12px");
  });

  it("says when no compositor runs", async () => {
    bridge.handle("platform.compositing", () => false);
    renderIn(<SettingsPage />);
    expect(await screen.findByText(NO_COMPOSITOR_NOTE)).toBeInTheDocument();
  });

  it("launch at login tells the core; a refusal flips the switch back, keeps the stored value and says so", async () => {
    const { user } = renderIn(<SettingsPage />);
    const toggle = screen.getByRole("switch", { name: "Open on Start" });
    expect(toggle).toHaveAttribute("aria-checked", "true"); // missing counts as on
    await user.click(toggle);
    await waitFor(() => expect(toggle).toHaveAttribute("aria-checked", "false"));
    expect(bridge.callsTo("autostart.disable")).toHaveLength(1);
    expect(screen.getByText("Ostrel will not launch automatically")).toBeInTheDocument();

    bridge.handle("autostart.enable", () => {
      throw new Error("Failed to write the autostart entry: permission denied");
    });
    await user.click(toggle);
    expect(await screen.findByText(LOGIN_ITEM_FAILED)).toBeInTheDocument();
    expect(toggle).toHaveAttribute("aria-checked", "false");
    expect((stored("customizable")?.["autostart"] as { isEnabled: boolean }).isEnabled).toBe(false);
  });

  it("always on top goes through the context and the core", async () => {
    const { user } = renderIn(<SettingsPage />);
    const toggle = screen.getByRole("switch", { name: "Always On Top" });
    expect(toggle).toHaveAttribute("title", "Toggle to Enabled always on top");
    await user.click(toggle);
    await waitFor(() => expect(screen.getByText("Disable Always On Top")).toBeInTheDocument());
    expect(bridge.callsTo("set_always_on_top").at(-1)!.args).toEqual({ enabled: true });
    expect((stored("customizable")?.["alwaysOnTop"] as { isEnabled: boolean }).isEnabled).toBe(true);
  });
});

describe("the response settings page", () => {
  it("stores every change at once, reading damaged JSON as the defaults", async () => {
    localStorage.setItem("response_settings", "[1,2");
    const { user } = renderIn(<ResponsesPage />);
    expect(screen.getByTestId("length-auto")).toHaveAttribute("aria-pressed", "true");
    await user.click(screen.getByTestId("length-short"));
    expect(stored("response_settings")).toEqual({ responseLength: "short", language: "auto", autoScroll: true });
    await user.selectOptions(screen.getByRole("combobox", { name: "Select a language" }), "spanish");
    expect(stored("response_settings")?.["language"]).toBe("spanish");
    const toggle = screen.getByRole("switch", { name: "Auto-Scroll" });
    expect(toggle).toHaveAttribute("title", "Toggle to disable auto-scroll");
    await user.click(toggle);
    expect(screen.getByText("Auto-Scroll Disabled")).toBeInTheDocument();
    expect(stored("response_settings")).toEqual({ responseLength: "short", language: "spanish", autoScroll: false });
  });
});

describe("the screenshot page", () => {
  it("stores the whole record on each change; the auto prompt is hidden in manual mode but kept", async () => {
    const { user } = renderIn(<ScreenshotPage />);
    await user.selectOptions(screen.getByRole("combobox", { name: "Capture Method" }), "selection");
    expect(stored("screenshot_config")).toEqual({
      mode: "manual",
      autoPrompt: "Analyze this screenshot and provide insights",
      enabled: false,
    });
    expect(screen.getByText("Selection Mode: Click and drag to select a specific area to capture.")).toBeInTheDocument();
    expect(screen.queryByRole("textbox", { name: "Auto Prompt" })).toBeNull();
    await user.selectOptions(screen.getByRole("combobox", { name: "Processing Mode" }), "auto");
    const prompt = screen.getByRole("textbox", { name: "Auto Prompt" });
    await user.clear(prompt);
    await user.type(prompt, "Explain");
    expect(stored("screenshot_config")?.["autoPrompt"]).toBe("Explain");
    await user.selectOptions(screen.getByRole("combobox", { name: "Processing Mode" }), "manual");
    expect(screen.queryByRole("textbox", { name: "Auto Prompt" })).toBeNull();
    expect(stored("screenshot_config")).toEqual({ mode: "manual", autoPrompt: "Explain", enabled: false });
  });
});

const mic = (id: string, name: string, isDefault = false): AudioDevice => ({ id, name, is_default: isDefault });

describe("the audio page", () => {
  it.each([
    {
      name: "an unplugged microphone and sink are replaced by the defaults and stored",
      stored: { input: { id: "usb-gone", name: "USB" }, output: { id: "sink-gone", name: "Old" } },
      inputs: [mic("a", "Built-in"), mic("default", "Default", true)],
      outputs: [mic("null1", "Null one"), mic("null2", "Null two", true)],
      expected: { input: { id: "default", name: "Default" }, output: { id: "null2", name: "Null two" } },
    },
    {
      name: "without a default the first device is taken",
      stored: { input: { id: "", name: "" }, output: { id: "null1", name: "Null one" } },
      inputs: [mic("a", "Built-in"), mic("b", "Headset")],
      outputs: [mic("null1", "Null one")],
      expected: { input: { id: "a", name: "Built-in" }, output: { id: "null1", name: "Null one" } },
    },
    {
      name: "no devices at all leave empty ids",
      stored: { input: { id: "a", name: "A" }, output: { id: "b", name: "B" } },
      inputs: [],
      outputs: [],
      expected: { input: { id: "", name: "" }, output: { id: "", name: "" } },
    },
  ])("$name", async (c) => {
    localStorage.setItem("selected_audio_devices", JSON.stringify(c.stored));
    renderIn(<AudioPage sources={{ microphones: async () => c.inputs, outputs: async () => c.outputs }} />);
    await waitFor(() => expect(stored("selected_audio_devices")).toEqual(c.expected));
    if (c.inputs.length === 0) {
      expect(screen.getByRole("combobox", { name: "Microphone" })).toBeDisabled();
      expect(screen.getByRole("combobox", { name: "System Audio" })).toBeDisabled();
      expect(screen.getByText("No microphones found")).toBeInTheDocument();
      expect(screen.getByText("⚠️ Click the refresh button to load your system audio devices.")).toBeInTheDocument();
    }
  });

  it("stores a choice and shows the note for three seconds", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
      render(
        <TestAppProviders>
          <MemoryRouter future={ROUTER_FUTURE}>
            <AudioPage
            sources={{
              microphones: async () => [mic("default", "Default", true), mic("hs", "Headset")],
              outputs: async () => [mic("null1", "Null one", true)],
            }}
            />
          </MemoryRouter>
        </TestAppProviders>,
      );
      const select = screen.getByRole("combobox", { name: "Microphone" });
      await waitFor(() => expect(select).toBeEnabled());
      expect(screen.getByRole("option", { name: "Default (Default)" })).toBeInTheDocument();
      await user.selectOptions(select, "hs");
      expect(stored("selected_audio_devices")?.["input"]).toEqual({ id: "hs", name: "Headset" });
      expect(screen.getByText("✓ Microphone changed successfully!")).toBeInTheDocument();
      expect(screen.getByText("Using: Headset")).toBeInTheDocument();
      await act(async () => vi.advanceTimersByTimeAsync(3100));
      expect(screen.queryByText("✓ Microphone changed successfully!")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("a list that fails leaves the stored choice alone and says so", async () => {
    const before = { input: { id: "hs", name: "Headset" }, output: { id: "null1", name: "Null one" } };
    localStorage.setItem("selected_audio_devices", JSON.stringify(before));
    renderIn(
      <AudioPage
        sources={{
          microphones: async () => [mic("hs", "Headset")],
          outputs: async () => Promise.reject(new Error("Failed to list output devices: no server")),
        }}
      />,
    );
    expect(await screen.findByText("The audio devices could not be listed.")).toBeInTheDocument();
    expect(stored("selected_audio_devices")).toEqual(before);
    expect(screen.getByText("⚠️ Click the refresh button to load your microphone devices.")).toBeInTheDocument();
    expect(console.error).toHaveBeenCalledWith("Error loading audio devices:", expect.any(Error));
  });

  it("names the desktop's sound settings", () => {
    renderIn(<AudioPage sources={{ microphones: async () => [], outputs: async () => [] }} />);
    expect(screen.getByText("Sound Settings → Input Devices")).toBeInTheDocument();
    expect(screen.getByText("Sound Settings → Output Devices")).toBeInTheDocument();
    expect(screen.getByText(/pavucontrol/)).toBeInTheDocument();
  });
});

describe("the privacy page", () => {
  it("on X11 Invisible Mode is disabled and explained; the icon switch hides from the taskbar", async () => {
    const { user } = renderIn(<PrivacyPage />);
    expect(await screen.findByTestId("no-capture-protection")).toHaveTextContent("VISIBLE");
    const invisible = screen.getByRole("switch", { name: "Invisible Mode" });
    expect(invisible).toBeDisabled();
    expect(invisible).toHaveAttribute("aria-checked", "false");

    const icon = screen.getByRole("switch", { name: "App Icon Stealth" });
    expect(icon).toHaveAttribute("aria-checked", "true");
    await user.click(icon);
    await waitFor(() => expect(icon).toHaveAttribute("aria-checked", "false"));
    expect(bridge.callsTo("set_app_icon_visibility").at(-1)!.args).toEqual({ visible: false });
    // Nothing claims a protection X11 does not have.
    expect(bridge.callsTo("set_content_protected")).toHaveLength(0);
  });

  it("where capture protection exists the switch works", async () => {
    bridge.handle("platform.capabilities", () => ({ contentProtection: true, windowSystem: "other", drawnCursor: true }));
    const { user } = renderIn(<PrivacyPage />);
    const invisible = screen.getByRole("switch", { name: "Invisible Mode" });
    await waitFor(() => expect(invisible).toBeEnabled());
    await user.click(invisible);
    await waitFor(() => expect(bridge.callsTo("set_content_protected").at(-1)?.args).toEqual({ enabled: false }));
  });
});
