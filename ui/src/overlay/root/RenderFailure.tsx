import { Component, useEffect, type ErrorInfo, type ReactNode } from "react";
import { RotateCcw, TriangleAlert } from "lucide-react";
import { DragHandle } from "./DragHandle";
import { RELOAD, RENDER_FAILURE_TEXT } from "./texts";
import { setWindowHeight } from "./useWindowResize";
import { COLLAPSED_HEIGHT_PX } from "./window-resize";

/** Behind one object so tests can see the reload. */
export const overlayActions = {
  reload(): void {
    window.location.reload();
  },
};

/** What the bar shows instead of itself once it failed to render. */
export function RenderFailureRow() {
  // Whatever was open went with the view: an empty panel below the row would still catch clicks.
  useEffect(() => {
    setWindowHeight(COLLAPSED_HEIGHT_PX).catch((error: unknown) => console.error("Failed to resize window:", error));
  }, []);
  return (
    <div className="h-[54px] w-[600px] p-1.5" data-testid="render-failure">
      <div
        role="alert"
        className="overlay-surface flex h-full items-center gap-2 rounded-xl border border-red-200 px-3 text-sm text-red-700 dark:border-red-900 dark:text-red-300"
      >
        <TriangleAlert className="h-4 w-4 shrink-0" aria-hidden="true" />
        <span className="flex-1 truncate">{RENDER_FAILURE_TEXT}</span>
        <button
          type="button"
          onClick={() => overlayActions.reload()}
          className="inline-flex h-8 items-center gap-1.5 rounded-md bg-red-600 px-3 text-xs font-medium text-white hover:bg-red-500"
        >
          <RotateCcw className="h-3.5 w-3.5" aria-hidden="true" />
          {RELOAD}
        </button>
        <DragHandle />
      </div>
    </div>
  );
}

interface BoundaryState {
  failed: boolean;
}

// React only catches render failures in class components.
export class OverlayErrorBoundary extends Component<{ children: ReactNode }, BoundaryState> {
  override state: BoundaryState = { failed: false };

  static getDerivedStateFromError(): BoundaryState {
    return { failed: true };
  }

  override componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error("Overlay failed to render:", error, info.componentStack);
  }

  override render(): ReactNode {
    return this.state.failed ? <RenderFailureRow /> : this.props.children;
  }
}
