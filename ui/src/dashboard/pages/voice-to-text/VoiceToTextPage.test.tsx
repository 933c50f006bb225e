import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TestAppProviders } from "@/app/testing";
import { installFakeBridge, type FakeBridge } from "@/bus/testing";
import { ROUTER_FUTURE } from "@/overlay/RoutedApp";
import { KEEP_CLIPBOARD_KEY } from "@/voice/settings";
import { VoiceToTextPage } from "./VoiceToTextPage";

let bridge: FakeBridge;

beforeEach(() => {
  localStorage.clear();
  bridge = installFakeBridge();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  bridge.uninstall();
  localStorage.clear();
  vi.restoreAllMocks();
});

function renderPage() {
  const user = userEvent.setup();
  render(
    <TestAppProviders>
      <MemoryRouter future={ROUTER_FUTURE}>
        <VoiceToTextPage />
      </MemoryRouter>
    </TestAppProviders>,
  );
  return user;
}

const storedConfig = () => JSON.parse(localStorage.getItem("voice_to_text_config") ?? "null") as unknown;

describe("the voice-to-text page", () => {
  it("stores each switch at once and shows the matching texts", async () => {
    const user = renderPage();
    expect(screen.getByText("Voice-to-Text Disabled")).toBeInTheDocument();
    expect(screen.getByText("Toggle Mode")).toBeInTheDocument();
    expect(screen.getByText("Copy to Clipboard")).toBeInTheDocument();
    expect(screen.getByTestId("voice-recording-switch")).toHaveAttribute(
      "title",
      "Toggle recording mode (currently: toggle)",
    );

    await user.click(screen.getByTestId("voice-enabled-switch"));
    expect(storedConfig()).toEqual({ enabled: true, pasteMode: "clipboard", recordingMode: "toggle" });
    expect(screen.getByText("Voice transcription is active. Shortcut and toolbar icon are available.")).toBeInTheDocument();

    await user.click(screen.getByTestId("voice-recording-switch"));
    expect(screen.getByText("Hold to Talk")).toBeInTheDocument();
    expect(screen.getByTestId("voice-recording-switch")).toHaveAttribute(
      "title",
      "Toggle recording mode (currently: hold to talk)",
    );

    expect(screen.queryByTestId("voice-keep-clipboard-switch")).toBeNull();
    await user.click(screen.getByTestId("voice-paste-switch"));
    expect(storedConfig()).toEqual({ enabled: true, pasteMode: "auto-paste", recordingMode: "hold-to-talk" });
    expect(screen.getByText("Auto-Paste")).toBeInTheDocument();
    expect(screen.getByTestId("voice-wayland-note")).toHaveTextContent("XWayland");
    expect(screen.getByTestId("voice-paste-switch")).toHaveAttribute("title", "Toggle paste mode (currently: auto-paste)");

    // Keeping the earlier clipboard is on by default and stored apart from the config.
    expect(screen.getByTestId("voice-keep-clipboard-switch")).toHaveAttribute("aria-checked", "true");
    await user.click(screen.getByTestId("voice-keep-clipboard-switch"));
    expect(localStorage.getItem(KEEP_CLIPBOARD_KEY)).toBe("false");
    expect(storedConfig()).toEqual({ enabled: true, pasteMode: "auto-paste", recordingMode: "hold-to-talk" });
  });

  it.each([
    ["nothing stored", null, "Ctrl + Shift + T"],
    ["a changed binding", { key: "ctrl+alt+d", enabled: true }, "Ctrl + Alt + D"],
    ["a disabled binding", { key: "ctrl+alt+d", enabled: false }, "Ctrl + Shift + T"],
  ])("shows the shortcut with %s", (_name, binding, shown) => {
    if (binding) {
      localStorage.setItem(
        "shortcuts",
        JSON.stringify({ bindings: { voice_to_text: { action: "voice_to_text", ...binding } }, customActions: [] }),
      );
    }
    renderPage();
    expect(screen.getByTestId("voice-shortcut")).toHaveTextContent(shown);
  });

  it("reads a stored record with missing fields over the defaults", () => {
    localStorage.setItem("voice_to_text_config", JSON.stringify({ enabled: true, pasteMode: "auto-paste" }));
    renderPage();
    expect(screen.getByText("Voice-to-Text Enabled")).toBeInTheDocument();
    expect(screen.getByText("Auto-Paste")).toBeInTheDocument();
    expect(screen.getByText("Toggle Mode")).toBeInTheDocument();
  });
});
