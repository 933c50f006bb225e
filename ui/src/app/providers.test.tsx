import { act, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/bus/testing";
import { getConfiguredVariables } from "@/engine/settings";
import { resetSecretsForTests } from "@/engine/settings/secrets";
import { RoutedApp } from "@/overlay/RoutedApp";
import { AppProvider, SECRETS_WAIT_MS, useApp, whenSecretsReady } from "./AppContext";
import { ThemeProvider, useTheme } from "./ThemeProvider";
import { TestAppProviders } from "./testing";

vi.mock("@/store/system-prompts", () => ({
  createSystemPrompt: vi.fn(() => new Promise(() => {})),
  getAllSystemPrompts: vi.fn(() => Promise.resolve([])),
}));

/** A controllable "prefers dark" media query. */
function stubSystemTheme(dark: boolean) {
  const listeners = new Set<() => void>();
  const media = {
    get matches() {
      return dark;
    },
    addEventListener: (_: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
  };
  vi.stubGlobal("matchMedia", () => media);
  return (next: boolean) => {
    dark = next;
    act(() => listeners.forEach((l) => l()));
  };
}

function otherWindowWrote(key: string, value: string) {
  localStorage.setItem(key, value);
  act(() => {
    window.dispatchEvent(new StorageEvent("storage", { key, newValue: value, storageArea: localStorage }));
  });
}

function quietCore(): FakeBridge {
  const bridge = installFakeBridge();
  for (const name of ["set_app_icon_visibility", "set_always_on_top", "set_content_protected", "autostart.enable"]) {
    bridge.handle(name, () => null);
  }
  return bridge;
}

const root = document.documentElement;

beforeEach(() => {
  localStorage.clear();
  resetSecretsForTests();
  root.className = "";
  root.removeAttribute("style");
});

afterEach(() => {
  vi.unstubAllGlobals();
  resetSecretsForTests();
});

function SecretProbe() {
  const app = useApp();
  return (
    <output data-testid="probe">
      {getConfiguredVariables("openai")?.["API_KEY"] ?? "none"}|{app.secretsInMemoryOnly ? "memory" : "keyring"}|
      {app.systemPrompt}
    </output>
  );
}

describe("application context", () => {
  it.each<[string, boolean]>([
    ["waits for the secrets before rendering views that read them", true],
    ["renders at once and follows the secrets when they arrive", false],
  ])("%s", async (_, waitForSecrets) => {
    const bridge = quietCore();
    render(
      <AppProvider waitForSecrets={waitForSecrets}>
        <SecretProbe />
      </AppProvider>,
    );
    const call = await bridge.waitForCall("secrets.get_all");
    if (waitForSecrets) expect(screen.queryByTestId("probe")).not.toBeInTheDocument();
    else expect(screen.getByTestId("probe")).toHaveTextContent(/^none\|/);
    act(() => bridge.resolve(call, { backend: "keyring", values: { "openai/API_KEY": "sk-1" } }));
    await waitFor(() => expect(screen.getByTestId("probe")).toHaveTextContent(/^sk-1\|keyring\|/));
  });

  it("lets a request wait for the secrets, but not beyond SECRETS_WAIT_MS", async () => {
    vi.useFakeTimers();
    try {
      const bridge = quietCore();
      const settled: string[] = [];
      const first = whenSecretsReady();
      expect(first).not.toBeNull();
      void first!.then(() => settled.push("first"));
      await vi.advanceTimersByTimeAsync(SECRETS_WAIT_MS - 1);
      expect(settled).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(settled).toEqual(["first"]);

      // The keyring answering ends the wait at once, and later asks need none.
      void whenSecretsReady()!.then(() => settled.push("second"));
      bridge.resolve("secrets.get_all", { backend: "keyring", values: {} });
      await vi.advanceTimersByTimeAsync(0);
      expect(settled).toEqual(["first", "second"]);
      expect(whenSecretsReady()).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("tells its views when secrets live in memory only", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const bridge = quietCore();
    bridge.handle("secrets.get_all", () => {
      throw "Command secrets.get_all not found";
    });
    render(
      <AppProvider>
        <SecretProbe />
      </AppProvider>,
    );
    expect(await screen.findByTestId("probe")).toHaveTextContent(/^none\|memory\|/);
  });

  it("follows another window's change of the system prompt", async () => {
    quietCore();
    render(
      <TestAppProviders>
        <SecretProbe />
      </TestAppProviders>,
    );
    otherWindowWrote("system_prompt", "Reply in one line");
    expect(screen.getByTestId("probe")).toHaveTextContent("Reply in one line");
  });

  it("refuses to be used outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<SecretProbe />)).toThrow("useApp must be used inside AppProvider");
  });
});

function ThemeProbe() {
  const { theme, resolvedTheme, transparency, setTheme, setTransparency } = useTheme();
  return (
    <div>
      <output data-testid="theme">{`${theme}/${resolvedTheme}/${transparency}`}</output>
      <button onClick={() => setTheme("dark")}>dark</button>
      <button onClick={() => setTransparency(0)}>opaque</button>
    </div>
  );
}

describe("theme", () => {
  it("applies the defaults: system theme and transparency 10", () => {
    stubSystemTheme(false);
    render(
      <ThemeProvider>
        <ThemeProbe />
      </ThemeProvider>,
    );
    expect(screen.getByTestId("theme")).toHaveTextContent("system/light/10");
    expect(root).toHaveClass("light");
    expect(root.style.getPropertyValue("--surface-alpha")).toBe("0.9");
    expect(root.style.getPropertyValue("--surface-blur")).toBe("12px");
  });

  it("follows the system's preference while on system", () => {
    const setSystemDark = stubSystemTheme(false);
    render(
      <ThemeProvider>
        <ThemeProbe />
      </ThemeProvider>,
    );
    setSystemDark(true);
    expect(root).toHaveClass("dark");
    expect(root).not.toHaveClass("light");
    expect(screen.getByTestId("theme")).toHaveTextContent("system/dark/10");
  });

  it("follows theme and transparency changes made in another window", () => {
    stubSystemTheme(false);
    localStorage.setItem("theme", "light");
    render(
      <ThemeProvider>
        <ThemeProbe />
      </ThemeProvider>,
    );
    otherWindowWrote("theme", "dark");
    otherWindowWrote("transparency", "0");
    expect(root).toHaveClass("dark");
    expect(screen.getByTestId("theme")).toHaveTextContent("dark/dark/0");
    expect(root.style.getPropertyValue("--surface-alpha")).toBe("1");
    expect(root.style.getPropertyValue("--surface-blur")).toBe("0px");
  });

  it("stores the window's own changes for the others", () => {
    stubSystemTheme(false);
    render(
      <ThemeProvider>
        <ThemeProbe />
      </ThemeProvider>,
    );
    act(() => screen.getByText("dark").click());
    act(() => screen.getByText("opaque").click());
    expect(localStorage.getItem("theme")).toBe("dark");
    expect(localStorage.getItem("transparency")).toBe("0");
    expect(root).toHaveClass("dark");
  });
});

describe("routed application", () => {
  it("shows the overlay inside theme and application context", async () => {
    stubSystemTheme(true);
    const bridge = quietCore();
    bridge.handle("secrets.get_all", () => ({ backend: "keyring", values: {} }));
    render(<RoutedApp />);
    expect(await screen.findByTestId("overlay-root")).toBeInTheDocument();
    expect(root).toHaveClass("dark");
    expect(localStorage.getItem("customizable")).not.toBeNull();
  });
});
