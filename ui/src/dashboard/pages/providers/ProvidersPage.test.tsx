import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { AppProvider, ThemeProvider } from "@/app";
import { primeSecretsForTests } from "@/app/testing";
import { installFakeBridge, type FakeBridge } from "@/bus/testing";
import { getConfiguredVariables, STORAGE_KEYS, type SecretsBackend } from "@/engine/settings";
import { ROUTER_FUTURE } from "@/overlay/RoutedApp";
import { ProvidersPage, SECRETS_IN_MEMORY_NOTICE } from "./ProvidersPage";

vi.mock("@/store/system-prompts", () => ({
  createSystemPrompt: vi.fn(() => new Promise(() => {})),
  getAllSystemPrompts: vi.fn(() => Promise.resolve([])),
}));

function quietCore(): FakeBridge {
  const bridge = installFakeBridge();
  for (const name of [
    "set_app_icon_visibility",
    "set_always_on_top",
    "set_content_protected",
    "autostart.enable",
    "secrets.set",
    "secrets.delete",
  ]) {
    bridge.handle(name, () => null);
  }
  return bridge;
}

/** The page in a window whose secrets are cached from a keyring (or, with "memory", from none). */
function renderPage(secrets: Record<string, string> = {}, backend: SecretsBackend = "keyring") {
  primeSecretsForTests(secrets, backend);
  return render(
    <ThemeProvider>
      <AppProvider>
        <MemoryRouter future={ROUTER_FUTURE}>
          <ProvidersPage />
        </MemoryRouter>
      </AppProvider>
    </ThemeProvider>,
  );
}

const card = (name: string) => screen.getByText(name, { selector: "span" }).closest('[data-testid^="provider-card-"]') as HTMLElement;

const customRecord = (id: string, name: string, curl: string) => ({
  id,
  name,
  curl,
  responseContentPath: "choices[0].message.content",
  streaming: true,
  isCustom: true,
  apiFormat: "openai",
});

beforeEach(() => {
  localStorage.clear();
});

describe("providers page", () => {
  it("shows the built-in chat providers as cards, with their badges and fields", () => {
    quietCore();
    localStorage.setItem(
      STORAGE_KEYS.CONFIGURED_PROVIDER_VARIABLES,
      JSON.stringify({ groq: { variables: { MODEL: "llama" } }, openai: { variables: { MODEL: "gpt-x" } } }),
    );
    renderPage({ "openai/API_KEY": "sk-stored" });

    expect(screen.getByRole("heading", { level: 1, name: "Providers" })).toBeInTheDocument();
    expect(screen.getByRole("tab", { name: "AI Providers" })).toHaveAttribute("aria-selected", "true");
    expect(screen.queryByText("Custom Providers")).not.toBeInTheDocument();
    const builtIn = within(screen.getByRole("region", { name: "Built-in Providers" }));
    expect(builtIn.getAllByTestId(/^provider-card-/).map((c) => c.getAttribute("data-provider"))).toEqual([
      "Openai", "Claude", "Grok", "Gemini", "Mistral", "Cohere", "Groq", "Perplexity", "Openrouter", "Ollama", "Deepseek",
    ]);
    expect(within(card("Openai")).getByText("Configured")).toBeInTheDocument();
    expect(within(card("Groq")).getByText("Not Configured")).toBeInTheDocument();
    expect(within(card("Openai")).getByRole("button", { name: "Unconfigure Openai" })).toBeInTheDocument();
    expect(within(card("Groq")).queryByRole("button", { name: /Unconfigure/ })).not.toBeInTheDocument();
    expect(screen.queryByText(SECRETS_IN_MEMORY_NOTICE)).not.toBeInTheDocument();

    fireEvent.click(within(card("Openai")).getByText("Openai"));
    const key = within(card("Openai")).getByLabelText("API Key");
    expect(key).toHaveAttribute("type", "password");
    expect(key).toHaveValue("sk-stored");
    expect(key).toHaveAttribute("placeholder", "Enter api key");
    expect(within(card("Openai")).getByLabelText("Model Name")).toHaveValue("gpt-x");
    expect(within(card("Openai")).getByText("Verify your API key works")).toBeInTheDocument();
    expect(within(card("Openai")).queryByRole("button", { name: "Save" })).not.toBeInTheDocument();
  });

  it("says plainly above the cards when keys live in memory only", () => {
    quietCore();
    renderPage({}, "memory");
    const notice = screen.getByRole("status");
    expect(notice).toHaveTextContent(SECRETS_IN_MEMORY_NOTICE);
    expect(notice.compareDocumentPosition(screen.getByRole("tablist")) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  it("stores a speech card's fields at every change, a chat card's only on Save", async () => {
    const bridge = quietCore();
    renderPage();
    fireEvent.click(within(card("Openai")).getByText("Openai"));
    fireEvent.change(within(card("Openai")).getByLabelText("Model Name"), { target: { value: "gpt-typed" } });
    expect(getConfiguredVariables("openai")).toBeUndefined();
    const save = within(card("Openai")).getByRole("button", { name: "Save" });
    expect(save).toBeDisabled();
    expect(within(card("Openai")).getByRole("button", { name: "Test" })).toBeDisabled();
    fireEvent.change(within(card("Openai")).getByLabelText("API Key"), { target: { value: "sk-typed" } });
    expect(save).toBeEnabled();
    fireEvent.click(save);
    expect(getConfiguredVariables("openai")).toEqual({ MODEL: "gpt-typed", API_KEY: "sk-typed" });
    expect(localStorage.getItem(STORAGE_KEYS.CONFIGURED_PROVIDER_VARIABLES)).not.toContain("sk-typed");
    expect(within(card("Openai")).getByText("Configured")).toBeInTheDocument();
    expect(within(card("Openai")).queryByRole("button", { name: "Save" })).not.toBeInTheDocument();

    fireEvent.click(screen.getByRole("tab", { name: "STT Providers" }));
    expect(screen.getByText("Local Whisper (STT)")).toBeInTheDocument();
    expect(screen.queryByText("Local Whisper (Offline)")).not.toBeInTheDocument();
    fireEvent.click(within(card("OpenAI Whisper")).getByText("OpenAI Whisper"));
    fireEvent.change(within(card("OpenAI Whisper")).getByLabelText("Model Name"), { target: { value: "whisper-1" } });
    expect(getConfiguredVariables("openai-whisper")).toEqual({ MODEL: "whisper-1" });
    fireEvent.change(within(card("OpenAI Whisper")).getByLabelText("API Key"), { target: { value: "sk-w" } });
    expect(getConfiguredVariables("openai-whisper")).toEqual({ API_KEY: "sk-w", MODEL: "whisper-1" });
    expect(localStorage.getItem(STORAGE_KEYS.CONFIGURED_PROVIDER_VARIABLES)).not.toContain("sk-w");
    await waitFor(() => expect(bridge.callsTo("secrets.set").map((c) => c.args["key"])).toContain("openai-whisper/API_KEY"));
    expect(within(card("OpenAI Whisper")).getByText("Configured")).toBeInTheDocument();
  });

  it("adds a custom provider through the dialog, refusing an address that cannot be used", () => {
    quietCore();
    renderPage();
    fireEvent.click(screen.getByRole("button", { name: "Add Provider" }));
    const dialog = within(screen.getByRole("dialog", { name: "Add Custom Provider" }));
    expect(dialog.getByText("Create a custom AI provider. Configure API key and model after adding.")).toBeInTheDocument();
    expect(dialog.getByRole("radio", { name: "AI" })).toHaveAttribute("aria-checked", "true");
    expect(dialog.getByRole("radio", { name: "OpenAI" })).toHaveAttribute("aria-checked", "true");
    expect(dialog.getByLabelText("Base URL")).toHaveAttribute("placeholder", "https://api.example.com/v1");
    const add = dialog.getByRole("button", { name: "Add Provider" });
    expect(add).toBeDisabled();

    fireEvent.click(dialog.getByRole("radio", { name: "STT" }));
    expect(dialog.getByText("Create a custom STT provider. Configure API key and model after adding.")).toBeInTheDocument();
    expect(dialog.queryByRole("radio", { name: "OpenAI" })).not.toBeInTheDocument();
    expect(dialog.getByLabelText("Base URL")).toHaveAttribute("placeholder", "https://api.example.com/v1/audio/transcriptions");
    fireEvent.click(dialog.getByRole("radio", { name: "AI" }));

    fireEvent.change(dialog.getByLabelText("Provider Name"), { target: { value: "  Box  " } });
    fireEvent.change(dialog.getByLabelText("Base URL"), { target: { value: 'http://box:8080/v1" -H "X: y' } });
    expect(add).toBeEnabled();
    fireEvent.click(add);
    expect(dialog.getByRole("alert")).toHaveTextContent("http://");
    expect(localStorage.getItem(STORAGE_KEYS.CUSTOM_AI_PROVIDERS)).toBeNull();

    fireEvent.change(dialog.getByLabelText("Base URL"), { target: { value: "http://box:8080/v1/" } });
    fireEvent.click(add);
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    const custom = within(screen.getByRole("region", { name: "Custom Providers" }));
    expect(custom.getByText("Box")).toBeInTheDocument();
    expect(custom.getByText("Not Configured")).toBeInTheDocument();
    const stored = JSON.parse(localStorage.getItem(STORAGE_KEYS.CUSTOM_AI_PROVIDERS)!) as { curl: string }[];
    expect(stored[0]!.curl).toContain('"http://box:8080/v1/chat/completions"');

    // The dialog opens again with its start values.
    fireEvent.click(screen.getByRole("button", { name: "Add Provider" }));
    expect(screen.getByLabelText("Provider Name")).toHaveValue("");
    fireEvent.keyDown(screen.getByLabelText("Provider Name"), { key: "Escape" });
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });

  it("shows a provider without variables as a flat Local card, and deletes the image provider's choice with it", () => {
    quietCore();
    const local = customRecord("custom-1-local", "Loopback", "curl http://127.0.0.1:9/v1/chat/completions");
    const proxy = customRecord("custom-2-proxy", "Proxy", 'curl https://proxy.example/v1/chat/completions -H "Authorization: Bearer {{API_KEY}}"');
    localStorage.setItem(STORAGE_KEYS.CUSTOM_AI_PROVIDERS, JSON.stringify([local, proxy]));
    localStorage.setItem(STORAGE_KEYS.SELECTED_IMAGE_PROVIDER, JSON.stringify({ provider: proxy.id, variables: {} }));
    localStorage.setItem(STORAGE_KEYS.CONFIGURED_PROVIDER_VARIABLES, JSON.stringify({ [proxy.id]: { variables: { X: "1" } } }));
    renderPage({ [`${proxy.id}/API_KEY`]: "sk-proxy" });

    expect(within(card("Loopback")).getByText("Local")).toBeInTheDocument();
    fireEvent.click(within(card("Loopback")).getByText("Loopback"));
    expect(within(card("Loopback")).queryByRole("textbox")).not.toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Delete Proxy" }));
    const dialog = within(screen.getByRole("dialog", { name: "Delete Provider" }));
    expect(dialog.getByText('Are you sure you want to delete "Proxy"? This cannot be undone.')).toBeInTheDocument();
    fireEvent.click(dialog.getByRole("button", { name: "Cancel" }));
    expect(screen.getByText("Proxy")).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Delete Proxy" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Delete" }));
    expect(screen.queryByText("Proxy")).not.toBeInTheDocument();
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.CUSTOM_AI_PROVIDERS)!)).toEqual([local]);
    expect(localStorage.getItem(STORAGE_KEYS.SELECTED_IMAGE_PROVIDER)).toBeNull();
    expect(getConfiguredVariables(proxy.id)).toBeUndefined();
  });
});
