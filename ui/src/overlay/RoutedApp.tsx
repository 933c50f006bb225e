import { BrowserRouter, useRoutes, type RouteObject } from "react-router-dom";
import { AppProvider, ThemeProvider } from "@/app";
import { dashboardRoute } from "@/dashboard/routes";
import { OverlayRoot } from "./OverlayRoot";

export const APP_ROUTES: RouteObject[] = [{ path: "/", element: <OverlayRoot /> }, dashboardRoute];

// Opt in to the v7 behaviour now; it also keeps the router's console quiet.
export const ROUTER_FUTURE = { v7_startTransition: true, v7_relativeSplatPath: true } as const;

/** The route table, for use inside any router. */
export function AppRoutes() {
  return useRoutes(APP_ROUTES);
}

export interface RoutedAppProps {
  /** The panel paints at once; the dashboard's forms need the secrets first. */
  windowKind?: "panel" | "dashboard";
}

/** Every routed window: its theme and its application context around the routes. */
export function RoutedApp({ windowKind = "panel" }: RoutedAppProps) {
  return (
    <ThemeProvider>
      <AppProvider waitForSecrets={windowKind === "dashboard"}>
        <BrowserRouter future={ROUTER_FUTURE}>
          <AppRoutes />
        </BrowserRouter>
      </AppProvider>
    </ThemeProvider>
  );
}
