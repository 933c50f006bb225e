import { render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { describe, expect, it } from "vitest";
import { TestAppProviders } from "@/app/testing";
import { installFakeBridge } from "@/bus/testing";
import { DASHBOARD_PAGES } from "@/dashboard/routes";
import { renderApp } from "@/test/render";
import { AppRoutes, ROUTER_FUTURE } from "./RoutedApp";
import { WindowRoot } from "./WindowRoot";

function coreWithVersion() {
  installFakeBridge().handle("get_app_version", () => "0.2.0");
}

describe("routed application", () => {
  it("shows the overlay bar alone on /", () => {
    coreWithVersion();
    render(
      <TestAppProviders>
        <MemoryRouter future={ROUTER_FUTURE}>
          <AppRoutes />
        </MemoryRouter>
      </TestAppProviders>,
    );
    expect(screen.getByTestId("overlay-root")).toBeInTheDocument();
    expect(screen.getByPlaceholderText("Ask me anything...")).toBeInTheDocument();
    expect(screen.queryByRole("complementary")).not.toBeInTheDocument();
  });

  it.each([
    ["/dashboard", "Setup"],
    ["/chats", "All conversations"],
    ["/system-prompts", "System Prompts"],
    ["/shortcuts", "Cursor & Keyboard Shortcuts"],
    ["/screenshot", "Screenshot"],
    ["/settings", "Settings"],
    ["/providers", "Providers"],
    ["/audio", "Audio Settings"],
    ["/responses", "Response Settings"],
    ["/voice-to-text", "Voice-to-Text"],
    ["/umbrel", "Umbrel"],
  ])("shows %s as %s inside the dashboard layout", async (path, title) => {
    coreWithVersion();
    renderApp(path);
    expect(screen.getByRole("heading", { level: 1, name: title })).toBeInTheDocument();
    expect(screen.getByRole("complementary")).toBeInTheDocument();
    expect(screen.getByTestId("page-content")).toBeInTheDocument();
    await screen.findByText("v0.2.0");
  });

  it("covers every route of the table", () => {
    expect(DASHBOARD_PAGES.map((p) => p.path)).toEqual([
      "/dashboard",
      "/chats",
      "/chats/view/:conversationId",
      "/system-prompts",
      "/shortcuts",
      "/screenshot",
      "/settings",
      "/providers",
      "/audio",
      "/responses",
      "/voice-to-text",
      "/umbrel",
    ]);
  });

  it("shows a stored conversation's page with a back button that returns", async () => {
    coreWithVersion();
    renderApp("/chats", "/chats/view/conv_1_abc");
    expect(screen.getByTestId("location")).toHaveTextContent("/chats/view/conv_1_abc");
    screen.getByRole("button", { name: "Go back" }).click();
    expect(await screen.findByRole("heading", { name: "All conversations" })).toBeInTheDocument();
  });
});

describe("window root", () => {
  it.each([0, 3])("renders only the area selection for capture overlay %i", (monitorIndex) => {
    render(<WindowRoot kind={{ kind: "capture-overlay", monitorIndex }} />);
    expect(screen.getByTestId("area-selection")).toHaveAttribute("data-monitor-index", String(monitorIndex));
    expect(screen.queryByTestId("overlay-root")).not.toBeInTheDocument();
  });
});
