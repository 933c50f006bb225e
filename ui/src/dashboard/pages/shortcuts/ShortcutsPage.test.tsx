import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/bus/testing";
import { TestAppProviders } from "@/app/testing";
import { ROUTER_FUTURE } from "@/overlay/RoutedApp";
import { getDefaultShortcutsConfig } from "@/shortcuts";
import { ShortcutsPage } from "./ShortcutsPage";

let bridge: FakeBridge;

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("initial_prompt_seeded", "true");
  localStorage.setItem("autostart_initialized", "true");
  bridge = installFakeBridge();
  bridge.handle("validate_shortcut_key", () => true);
  bridge.handle("update_shortcuts", () => null);
  bridge.handle("shortcuts.suspend_grabs", () => null);
  bridge.handle("shortcuts.resume_grabs", () => null);
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  bridge.uninstall();
  localStorage.clear();
  vi.restoreAllMocks();
});

function renderPage() {
  const user = userEvent.setup();
  const view = render(
    <TestAppProviders>
      <MemoryRouter future={ROUTER_FUTURE}>
        <ShortcutsPage />
      </MemoryRouter>
    </TestAppProviders>,
  );
  return { user, view };
}

const stored = () => JSON.parse(localStorage.getItem("shortcuts") ?? "null") as ReturnType<typeof getDefaultShortcutsConfig> | null;
const keyButton = (id: string) => screen.getByTestId(`key-${id}`);
const applyButton = () => screen.getByRole("button", { name: /^Apply/ });

function pressKeys(code: string, key: string, mods: Partial<KeyboardEventInit> = {}) {
  fireEvent.keyDown(window, { code, key, ...mods });
  fireEvent.keyUp(window, { code, key, ...mods });
}

async function record(user: ReturnType<typeof userEvent.setup>, id: string, code: string, key: string, mods: Partial<KeyboardEventInit>) {
  await user.click(keyButton(id));
  pressKeys(code, key, mods);
  await user.click(within(screen.getByTestId("shortcut-recorder")).getByRole("button", { name: "Save" }));
  await waitFor(() => expect(screen.queryByTestId("shortcut-recorder")).toBeNull());
}

describe("the shortcuts page", () => {
  it("records Super+Shift+1 as cmd+shift+1, shown as Super, asks the core, and stores only after Apply succeeds", async () => {
    const { user } = renderPage();
    expect(keyButton("toggle_window")).toHaveTextContent("Ctrl + Backslash");
    await user.click(keyButton("toggle_window"));
    expect(screen.getByTestId("recorder-keys")).toHaveTextContent("⌨️ Waiting for keys...");
    expect(screen.getByText("Press a key combination now (e.g., Cmd+Shift+K)")).toBeInTheDocument();
    pressKeys("Digit1", "!", { metaKey: true, shiftKey: true });
    expect(screen.getByTestId("recorder-keys")).toHaveTextContent("⌨️ Super + Shift + 1");
    expect(screen.getByText('✓ Shortcut captured! Click "Save" to apply.')).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(keyButton("toggle_window")).toHaveTextContent("Super + Shift + 1"));
    expect(bridge.callsTo("validate_shortcut_key").map((c) => c.args)).toEqual([{ key: "cmd+shift+1" }]);
    expect(stored()).toBeNull(); // nothing stored before Apply

    await user.click(applyButton());
    await waitFor(() => expect(stored()?.bindings["toggle_window"]?.key).toBe("cmd+shift+1"));
    const sent = bridge.callsTo("update_shortcuts")[0]!.args["config"] as ReturnType<typeof getDefaultShortcutsConfig>;
    expect(sent.customActions).toEqual([]);
    expect(sent.bindings["toggle_window"]).toEqual({ action: "toggle_window", key: "cmd+shift+1", enabled: true });
  });

  it("shows a conflict inside the working copy and keeps Apply disabled until it is gone", async () => {
    const { user } = renderPage();
    await record(user, "screenshot", "KeyD", "D", { ctrlKey: true, shiftKey: true });
    // The key goes into the working copy even though toggle_dashboard holds it.
    expect(keyButton("screenshot")).toHaveTextContent("Ctrl + Shift + D");
    const box = screen.getByTestId("conflicts");
    expect(box).toHaveTextContent("Shortcut Conflicts");
    expect(box).toHaveTextContent("ctrl+shift+d is already used by: toggle_dashboard");
    expect(applyButton()).toBeDisabled();

    // Two edits that clash only with each other, never with the stored configuration.
    await record(user, "screenshot", "KeyY", "y", { ctrlKey: true, altKey: true });
    expect(screen.queryByTestId("conflicts")).toBeNull();
    await record(user, "voice_to_text", "KeyY", "y", { ctrlKey: true, altKey: true });
    expect(screen.getByTestId("conflicts")).toHaveTextContent("ctrl+alt+y is already used by: screenshot");
    expect(applyButton()).toBeDisabled();

    // Switching one of them off ends the conflict.
    await user.click(screen.getByRole("switch", { name: "Screenshot enabled" }));
    expect(screen.queryByTestId("conflicts")).toBeNull();
    expect(applyButton()).toBeEnabled();
    expect(bridge.callsTo("update_shortcuts")).toHaveLength(0);
  });

  it("a refused update keeps the stored configuration and the working copy, and says why", async () => {
    const before = getDefaultShortcutsConfig();
    before.bindings["toggle_window"] = { action: "toggle_window", key: "ctrl+alt+w", enabled: true };
    localStorage.setItem("shortcuts", JSON.stringify(before));
    bridge.handle("update_shortcuts", () => {
      throw new Error("Some shortcuts could not be registered: toggle_window (ctrl+k) - taken");
    });
    const { user } = renderPage();
    await record(user, "toggle_window", "KeyK", "k", { ctrlKey: true });
    await user.click(applyButton());
    expect(await screen.findByRole("alert")).toHaveTextContent("Failed to apply shortcuts:");
    expect(stored()).toEqual(before);
    expect(keyButton("toggle_window")).toHaveTextContent("Ctrl + K");
    expect(applyButton()).toHaveTextContent("Apply");
    expect(console.error).toHaveBeenCalledWith("Failed to apply shortcuts:", expect.anything());
  });

  it("Reset stores the defaults at once without telling the core", async () => {
    const changed = getDefaultShortcutsConfig();
    changed.bindings["screenshot"] = { action: "screenshot", key: "ctrl+alt+p", enabled: false };
    localStorage.setItem("shortcuts", JSON.stringify(changed));
    const { user } = renderPage();
    expect(keyButton("screenshot")).toHaveTextContent("Ctrl + Alt + P");
    await user.click(screen.getByRole("button", { name: "Reset" }));
    expect(stored()).toEqual(getDefaultShortcutsConfig());
    expect(keyButton("screenshot")).toHaveTextContent("Ctrl + Shift + S");
    expect(screen.getByRole("switch", { name: "Screenshot enabled" })).toHaveAttribute("aria-checked", "true");
    expect(bridge.callsTo("update_shortcuts")).toHaveLength(0);
  });

  it("reads damaged stored JSON as the defaults", () => {
    localStorage.setItem("shortcuts", "{not json");
    renderPage();
    expect(keyButton("toggle_dashboard")).toHaveTextContent("Ctrl + Shift + D");
    expect(applyButton()).toBeEnabled();
  });

  it("validation messages stay in the open recorder", async () => {
    bridge.handle("validate_shortcut_key", () => false);
    const { user } = renderPage();
    await user.click(keyButton("focus_input"));
    pressKeys("Escape", "Escape");
    expect(screen.getByTestId("recorder-message")).toHaveTextContent(
      "Must include at least one modifier (Cmd/Ctrl/Alt/Shift) and one key",
    );
    pressKeys("KeyA", "A", { shiftKey: true });
    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByText("This shortcut combination is not supported")).toBeInTheDocument();
    expect(screen.getByTestId("shortcut-recorder")).toBeInTheDocument();
  });

  it("move_window takes modifiers only and explains arrows", async () => {
    const { user } = renderPage();
    await user.click(keyButton("move_window"));
    expect(screen.getByText("Press modifier keys (e.g., Cmd+Shift). Arrow keys work automatically.")).toBeInTheDocument();
    pressKeys("ArrowUp", "ArrowUp", { ctrlKey: true });
    expect(screen.getByText("Arrow keys are automatic for Move Window. Only set modifiers.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Save" })).toBeDisabled();
    pressKeys("KeyM", "m", { altKey: true, shiftKey: true });
    await user.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(keyButton("move_window")).toHaveTextContent("Alt + Shift"));
    expect(bridge.callsTo("validate_shortcut_key")).toHaveLength(0);
  });

  it("holds the core's grabs off while a recorder is open and gives them back however it closes", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const { user, view } = renderPage();
      const counts = () => [bridge.callsTo("shortcuts.suspend_grabs").length, bridge.callsTo("shortcuts.resume_grabs").length];
      await user.click(keyButton("toggle_window"));
      expect(counts()).toEqual([1, 0]);
      await act(async () => vi.advanceTimersByTimeAsync(2100));
      expect(counts()[0]).toBeGreaterThanOrEqual(3); // renewed while open

      // Cancel.
      await user.click(screen.getByRole("button", { name: "Cancel" }));
      expect(counts()[1]).toBe(1);
      // Switching to another action's recorder keeps one hold.
      await user.click(keyButton("screenshot"));
      await user.click(keyButton("focus_input"));
      expect(counts()[1]).toBe(1);
      // Save.
      pressKeys("KeyK", "k", { ctrlKey: true, altKey: true });
      await user.click(screen.getByRole("button", { name: "Save" }));
      await waitFor(() => expect(counts()[1]).toBe(2));
      // The page goes away (reload, close, another route).
      await user.click(keyButton("toggle_window"));
      window.dispatchEvent(new Event("pagehide"));
      view.unmount();
      expect(counts()[1]).toBe(3); // once, not once per way out
      const suspends = counts()[0]!;
      await act(async () => vi.advanceTimersByTimeAsync(3000));
      expect(counts()[0]).toBe(suspends); // no renewals after the end
    } finally {
      vi.useRealTimers();
    }
  });
});
