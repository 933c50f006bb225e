import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { listen } from "@/bus";
import { forgetPlatformCapabilities } from "@/app/platform";
import { TestAppProviders, resetSecretsForTests } from "@/app/testing";
import { OTHER_STORAGE_KEYS, STORAGE_KEYS } from "@/engine/settings";
import { ERROR_NOT_AVAILABLE, ERROR_STOPPED_UNEXPECTEDLY } from "@/listen/texts";
import { installSqliteBridge, type SqliteBridge } from "@/store/testing/sqlite-bridge";
import { OverlayRoot } from "../OverlayRoot";

let sqlite: SqliteBridge;
let available: boolean;

beforeEach(() => {
  localStorage.clear();
  forgetPlatformCapabilities();
  sqlite = installSqliteBridge();
  const bridge = sqlite.bridge;
  for (const name of [
    "set_window_height",
    "set_app_icon_visibility",
    "set_always_on_top",
    "set_content_protected",
    "stop_system_audio_capture",
    "start_system_audio_capture",
    "update_vad_config",
  ]) {
    bridge.handle(name, () => null);
  }
  available = false;
  bridge.handle("check_system_audio_access", () => available);
  bridge.handle("platform.capabilities", () => ({ contentProtection: true, windowSystem: "x11", drawnCursor: false }));
  localStorage.setItem(STORAGE_KEYS.AUTOSTART_INITIALIZED, "true");
  localStorage.setItem(STORAGE_KEYS.INITIAL_PROMPT_SEEDED, "true");
  localStorage.setItem(OTHER_STORAGE_KEYS.CHAT_HISTORY_MIGRATED, "true");
});

afterEach(async () => {
  resetSecretsForTests();
  await sqlite.dispose();
});

async function renderOverlay() {
  render(
    <TestAppProviders>
      <OverlayRoot />
    </TestAppProviders>,
  );
  await act(async () => (await listen("bridge-up", () => {}))());
}

describe("the system-audio panel", () => {
  it("without a sound server says why, and Try again starts the capture once it is there", async () => {
    await renderOverlay();
    fireEvent.click(await screen.findByTestId("system-audio-button"));
    expect(await screen.findByText(ERROR_NOT_AVAILABLE)).toBeInTheDocument();
    expect(screen.getByText("Setup Required")).toBeInTheDocument();
    expect(screen.getByTestId("system-audio-button")).toHaveAttribute("aria-label", "Setup required - Click for instructions");

    available = true;
    fireEvent.click(screen.getByTestId("try-again"));
    await waitFor(() => expect(screen.getByTestId("system-audio-button")).toHaveAttribute("data-capturing", "true"));
    expect(screen.queryByText(ERROR_NOT_AVAILABLE)).toBeNull();
    expect(screen.getByTestId("mode-live")).toHaveAttribute("aria-checked", "true");
    // While capturing the bar shows the status instead of the question field, and there is no close button.
    expect(screen.getByTestId("capture-status")).toHaveTextContent("Listening...");
    expect(screen.queryByTestId("overlay-input")).toBeNull();
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
    expect(sqlite.bridge.callsTo("set_window_height").at(-1)!.args["height"]).toBe(600);
  });

  it("an Auto capture that the sound server ends shows it in the panel and in the bar's button", async () => {
    available = true;
    await renderOverlay();
    fireEvent.click(await screen.findByTestId("system-audio-button"));
    fireEvent.click(await screen.findByTestId("mode-auto"));
    await waitFor(() => expect(sqlite.bridge.callsTo("start_system_audio_capture")).toHaveLength(1));
    await act(async () => {
      sqlite.bridge.fire("capture-stopped", null);
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(await screen.findByTestId("panel-error")).toHaveTextContent(ERROR_STOPPED_UNEXPECTEDLY);
    expect(screen.getByTestId("system-audio-button")).toHaveAttribute("data-capturing", "false");
    expect(screen.getByTestId("system-audio-button")).toHaveAttribute("aria-label", `Error: ${ERROR_STOPPED_UNEXPECTEDLY}`);
  });
});
