import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { installFakeBridge } from "@/bus/testing";
import { ROUTER_FUTURE } from "@/overlay/RoutedApp";
import { renderApp } from "@/test/render";
import { DashboardLayout } from "./DashboardLayout";
import { pageActions } from "./pageActions";

function Boom(): never {
  throw new Error("page exploded");
}

function renderFailingPage() {
  return render(
    <MemoryRouter initialEntries={["/boom"]} future={ROUTER_FUTURE}>
      <Routes>
        <Route element={<DashboardLayout />}>
          <Route path="/boom" element={<Boom />} />
        </Route>
      </Routes>
    </MemoryRouter>,
  );
}

describe("error screen", () => {
  it("replaces the whole dashboard when a page throws while rendering", () => {
    installFakeBridge().handle("get_app_version", () => "0.2.0");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    renderFailingPage();

    const screenEl = screen.getByRole("alert");
    expect(screenEl).toHaveTextContent("Ostrel");
    expect(screen.getByRole("heading", { name: "Oops!" })).toBeInTheDocument();
    expect(screen.getByText("Something unexpected happened")).toBeInTheDocument();
    expect(
      screen.getByText("Don't worry! Just click the reload button below to restart the app."),
    ).toBeInTheDocument();
    expect(screen.queryByRole("navigation")).not.toBeInTheDocument();
    expect(error).toHaveBeenCalledWith("Dashboard page failed to render:", expect.any(Error), expect.anything());
  });

  it("reloads the page from its Reload button", () => {
    installFakeBridge().handle("get_app_version", () => "0.2.0");
    vi.spyOn(console, "error").mockImplementation(() => {});
    const reload = vi.spyOn(pageActions, "reload").mockImplementation(() => {});
    renderFailingPage();

    const button = screen.getByRole("button", { name: "Reload" });
    expect(button.textContent).toBe(" Reload");
    expect(button.firstElementChild?.tagName.toLowerCase()).toBe("svg");
    fireEvent.click(button);
    expect(reload).toHaveBeenCalledTimes(1);
  });
});

describe("drag region", () => {
  it("starts a window drag on a primary-button press, and only then", async () => {
    const fake = installFakeBridge();
    fake.handle("get_app_version", () => "0.2.0");
    fake.handle("window.start_drag", () => null);
    renderApp("/settings");
    const strip = screen.getByTestId("drag-region");
    expect(strip).toHaveClass("h-10", "absolute", "top-0");

    fireEvent.mouseDown(strip, { button: 2 });
    fireEvent.mouseDown(strip, { button: 0 });
    await waitFor(() => expect(fake.callsTo("window.start_drag")).toHaveLength(1));
    expect(fake.callsTo("window.start_drag")[0]!.args).toEqual({});
    await screen.findByText("v0.2.0");
  });
});
