import { BrowserRouter, useRoutes, type RouteObject } from "react-router-dom";
import { dashboardRoute } from "@/dashboard/routes";
import { OverlayRoot } from "./OverlayRoot";

export const APP_ROUTES: RouteObject[] = [{ path: "/", element: <OverlayRoot /> }, dashboardRoute];

// Opt in to the v7 behaviour now; it also keeps the router's console quiet.
export const ROUTER_FUTURE = { v7_startTransition: true, v7_relativeSplatPath: true } as const;

/** The route table, for use inside any router. */
export function AppRoutes() {
  return useRoutes(APP_ROUTES);
}

export function RoutedApp() {
  return (
    <BrowserRouter future={ROUTER_FUTURE}>
      <AppRoutes />
    </BrowserRouter>
  );
}
