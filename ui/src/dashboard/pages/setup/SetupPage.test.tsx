import { fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { TestAppProviders } from "@/app/testing";
import { installFakeBridge } from "@/bus/testing";
import { STORAGE_KEYS } from "@/engine/settings";
import { ROUTER_FUTURE } from "@/overlay/RoutedApp";
import { SetupPage } from "./SetupPage";

vi.mock("@/store/system-prompts", () => ({
  createSystemPrompt: vi.fn(() => new Promise(() => {})),
  getAllSystemPrompts: vi.fn(() => Promise.resolve([])),
}));

function renderSetup() {
  const bridge = installFakeBridge();
  for (const name of ["set_app_icon_visibility", "set_always_on_top", "set_content_protected", "autostart.enable"]) {
    bridge.handle(name, () => null);
  }
  return render(
    <TestAppProviders>
      <MemoryRouter initialEntries={["/dashboard"]} future={ROUTER_FUTURE}>
        <Routes>
          <Route path="/dashboard" element={<SetupPage />} />
          <Route path="/providers" element={<p>providers page</p>} />
        </Routes>
      </MemoryRouter>
    </TestAppProviders>,
  );
}

const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? "null") as unknown;

beforeEach(() => {
  localStorage.clear();
});

describe("setup page", () => {
  it("chooses the local speech provider when none is, and offers no language model before one is configured", () => {
    renderSetup();
    expect(screen.getByRole("heading", { level: 1, name: "Setup" })).toBeInTheDocument();
    expect(screen.getByText("Configure your speech-to-text and language model providers")).toBeInTheDocument();
    const speech = within(screen.getByRole("region", { name: "Speech-to-Text" }));
    expect(speech.getByText("Choose how Ostrel transcribes your audio")).toBeInTheDocument();
    const [provider, localModel] = speech.getAllByRole("combobox");
    expect(provider).toHaveTextContent("Local Whisper (Recommended)");
    expect(stored(STORAGE_KEYS.SELECTED_STT_PROVIDER)).toEqual({ provider: "local-whisper", variables: {} });
    // The model list has not answered yet.
    expect(within(speech.getByTestId("local-model-choice")).getByRole("combobox")).toBe(localModel);
    expect(localModel).toHaveTextContent("Loading models...");
    expect(speech.queryByRole("alert")).not.toBeInTheDocument();

    const model = within(screen.getByRole("region", { name: "Language Model" }));
    expect(model.getByText("Choose the AI model for generating responses")).toBeInTheDocument();
    expect(model.getByText(/No LLM providers configured/)).toBeInTheDocument();
    expect(model.getByText("Don't see your provider?")).toBeInTheDocument();
    expect(model.getByRole("alert")).toHaveTextContent("Please select a language model provider");
    expect(screen.queryByRole("region", { name: "Image Provider" })).not.toBeInTheDocument();

    fireEvent.click(model.getByRole("link", { name: "Configure providers" }));
    expect(screen.getByText("providers page")).toBeInTheDocument();
  });

  it("offers the configured chat providers and, once one is chosen, the image provider switch", () => {
    localStorage.setItem(
      STORAGE_KEYS.CONFIGURED_PROVIDER_VARIABLES,
      JSON.stringify({ groq: { variables: { MODEL: "" } }, openai: { variables: { MODEL: "gpt" } } }),
    );
    localStorage.setItem(STORAGE_KEYS.SELECTED_STT_PROVIDER, JSON.stringify({ provider: "deepgram-stt", variables: {} }));
    localStorage.setItem(STORAGE_KEYS.SELECTED_AI_PROVIDER, JSON.stringify({ provider: "groq", variables: {} }));
    renderSetup();

    const speech = within(screen.getByRole("region", { name: "Speech-to-Text" }));
    expect(speech.getByRole("combobox")).toHaveTextContent("deepgram-stt");
    expect(speech.queryByTestId("local-model-choice")).not.toBeInTheDocument();
    const model = within(screen.getByRole("region", { name: "Language Model" }));
    expect(model.getByRole("combobox")).toHaveTextContent("Groq");
    expect(model.queryByRole("alert")).not.toBeInTheDocument();

    const image = within(screen.getByRole("region", { name: "Image Provider" }));
    expect(image.getByText("Configure image and screenshot analysis")).toBeInTheDocument();
    expect(image.getByText("Configure a separate AI provider for screenshots and image attachments")).toBeInTheDocument();
    const toggle = image.getByRole("switch", { name: "Use a different provider for images" });
    expect(toggle).toHaveAttribute("aria-checked", "false");
    expect(image.queryByRole("combobox")).not.toBeInTheDocument();
    fireEvent.click(toggle);
    expect(localStorage.getItem(STORAGE_KEYS.USE_DIFFERENT_IMAGE_MODEL)).toBe("true");
    expect(image.getByRole("combobox")).toHaveTextContent("Select an image provider");
  });
});
