import { render } from "@testing-library/react";
import { MemoryRouter, useLocation } from "react-router-dom";
import { TestAppProviders } from "@/app/testing";
import { AppRoutes, ROUTER_FUTURE } from "@/overlay/RoutedApp";

/** Shows the current path so tests can see where navigation went. */
function LocationProbe() {
  return <output data-testid="location">{useLocation().pathname}</output>;
}

/** Renders the routed application as a window opened on these paths would, inside its context. */
export function renderApp(...entries: string[]) {
  return render(
    <TestAppProviders>
      <MemoryRouter initialEntries={entries} initialIndex={entries.length - 1} future={ROUTER_FUTURE}>
        <AppRoutes />
        <LocationProbe />
      </MemoryRouter>
    </TestAppProviders>,
  );
}

/** Lets every pending promise callback run. */
export function settle(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

export function base64Text(text: string): string {
  return btoa(String.fromCharCode(...new TextEncoder().encode(text)));
}
