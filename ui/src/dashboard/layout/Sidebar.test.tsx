import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/bus/testing";
import { base64Text, renderApp, settle } from "@/test/render";

const UPDATE_URL = "https://updates.example.org/ostrel/latest.json";

interface CoreSetup {
  version?: string | { error: string };
  document?: unknown;
}

/** A core that answers the version and serves the version document in one chunk. */
function fakeCore({ version = "0.2.0", document }: CoreSetup = {}): FakeBridge {
  const fake = installFakeBridge();
  fake.handle("get_app_version", () => {
    if (typeof version === "object") throw version.error;
    return version;
  });
  fake.handle("http.open", () => 1);
  fake.handle("http.send", () => ({ status: 200, statusText: "OK", url: UPDATE_URL, headers: [] }));
  fake.handle("http.read", () => ({ chunk: base64Text(JSON.stringify(document ?? {})), done: true }));
  fake.handle("http.cancel", () => null);
  fake.handle("opener.open_url", () => null);
  return fake;
}

function sidebar() {
  return screen.getByRole("complementary");
}

describe("sidebar", () => {
  beforeEach(() => {
    vi.stubEnv("VITE_OSTREL_UPDATE_URL", UPDATE_URL);
  });

  it("shows the name and, once loaded, the version", async () => {
    fakeCore();
    renderApp("/chats");
    expect(within(sidebar()).getByText("Ostrel")).toBeInTheDocument();
    expect(screen.queryByTestId("app-version")).not.toBeInTheDocument();
    expect(await screen.findByText("v0.2.0")).toBeInTheDocument();
  });

  it("shows vUnknown when the version cannot be read, logs it, and checks for no update", async () => {
    const fake = fakeCore({ version: { error: "Command get_app_version failed" } });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    renderApp("/chats");

    const version = await screen.findByText("vUnknown");
    expect(version).toHaveAttribute("title", "Failed to load version");
    expect(error).toHaveBeenCalledWith("Failed to fetch version:", "Command get_app_version failed");
    await waitFor(() =>
      expect(error).toHaveBeenCalledWith("Failed to get app version:", "Command get_app_version failed"),
    );
    await settle();
    expect(fake.callsTo("http.open")).toHaveLength(0);
  });

  it("offers a newer version and opens its download page", async () => {
    const fake = fakeCore({ document: { version: "0.3.1", download_url: "https://example.org/get" } });
    renderApp("/chats");

    const button = await screen.findByRole("button", { name: "Update v0.3.1 — Install" });
    expect(fake.callsTo("http.open")[0]!.args).toMatchObject({ url: UPDATE_URL, method: "GET" });
    fireEvent.click(button);
    await waitFor(() =>
      expect(fake.callsTo("opener.open_url").map((c) => c.args)).toEqual([{ url: "https://example.org/get" }]),
    );
  });

  it.each([
    ["without download_url", { version: "9.0.0" }],
    ["with a version that is not newer", { version: "0.2", download_url: "https://example.org/get" }],
    ["with no version", { download_url: "https://example.org/get" }],
  ])("shows no update button for a document %s", async (_, document) => {
    const fake = fakeCore({ document });
    renderApp("/chats");
    await screen.findByText("v0.2.0");
    await waitFor(() => expect(fake.callsTo("http.read")).toHaveLength(1));
    await settle();
    expect(screen.queryByRole("button", { name: /^Update v/ })).not.toBeInTheDocument();
  });

  it("makes no update request when no endpoint is built in", async () => {
    vi.stubEnv("VITE_OSTREL_UPDATE_URL", "");
    const fake = fakeCore({ document: { version: "9.0.0", download_url: "https://example.org/get" } });
    renderApp("/chats");
    await screen.findByText("v0.2.0");
    await settle();
    expect(fake.callsTo("http.open")).toHaveLength(0);
    expect(fake.callsTo("get_app_version")).toHaveLength(1);
  });

  it("lists the menu in its sections and order", async () => {
    fakeCore();
    renderApp("/chats");
    const nav = screen.getByRole("navigation", { name: "Dashboard" });
    expect(within(nav).getAllByRole("link").map((a) => [a.textContent, a.getAttribute("href")])).toEqual([
      ["Setup", "/dashboard"],
      ["Chats", "/chats"],
      ["System prompts", "/system-prompts"],
      ["Responses", "/responses"],
      ["Screenshot", "/screenshot"],
      ["Cursor & Shortcuts", "/shortcuts"],
      ["Voice-to-Text", "/voice-to-text"],
      ["Umbrel", "/umbrel"],
      ["App Settings", "/settings"],
      ["Providers", "/providers"],
      ["Audio", "/audio"],
    ]);
    const labels = ["Preferences", "Features", "Settings"].map((l) => within(nav).getByText(l));
    for (const label of labels) expect(label).toHaveClass("uppercase");
    await screen.findByText("v0.2.0");
  });

  it.each([
    ["/chats/view/abc", "Chats"],
    ["/chats", "Chats"],
    ["/dashboard", "Setup"],
    ["/settings", "App Settings"],
    ["/voice-to-text", "Voice-to-Text"],
  ])("on %s highlights only %s", async (path, label) => {
    fakeCore();
    renderApp(path);
    const current = within(screen.getByRole("navigation")).getAllByRole("link", { current: "page" });
    expect(current.map((a) => a.textContent)).toEqual([label]);
    await screen.findByText("v0.2.0");
  });

  it("follows menu entries and takes the app name to /dashboard", async () => {
    fakeCore();
    renderApp("/chats/view/abc");
    fireEvent.click(screen.getByRole("link", { name: "Providers" }));
    expect(screen.getByTestId("location")).toHaveTextContent("/providers");
    fireEvent.click(within(sidebar()).getByRole("button", { name: /^Ostrel/ }));
    expect(screen.getByTestId("location")).toHaveTextContent("/dashboard");
    await screen.findByText("v0.2.0");
  });

  it("quits through exit_app, and a failure changes nothing", async () => {
    const fake = fakeCore();
    fake.handle("exit_app", () => {
      throw "Failed to exit";
    });
    renderApp("/chats");
    fireEvent.click(screen.getByRole("button", { name: "Quit Ostrel" }));
    await waitFor(() => expect(fake.callsTo("exit_app")).toHaveLength(1));
    await settle();
    expect(screen.getByRole("button", { name: "Quit Ostrel" })).toBeInTheDocument();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });
});
