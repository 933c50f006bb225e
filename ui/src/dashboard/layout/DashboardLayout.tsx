import { Outlet } from "react-router-dom";
import { DownloadProvider, DownloadToast } from "../downloads";
import { DragRegion } from "./DragRegion";
import { ErrorBoundary } from "./ErrorBoundary";
import { ErrorScreen } from "./ErrorScreen";
import { Sidebar } from "./Sidebar";

/** The dashboard frame. A page that fails to render replaces it with the error screen. */
export function DashboardLayout() {
  return (
    <ErrorBoundary fallback={<ErrorScreen />}>
      <DownloadProvider>
        <div className="relative flex h-screen w-screen overflow-hidden bg-white text-neutral-900">
          <DragRegion />
          <Sidebar />
          <main className="flex min-w-0 flex-1 flex-col overflow-hidden px-6 pt-10">
            <Outlet />
          </main>
        </div>
        <DownloadToast />
      </DownloadProvider>
    </ErrorBoundary>
  );
}
