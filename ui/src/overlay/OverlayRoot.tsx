import { OverlayErrorBoundary } from "./root/RenderFailure";
import { useOverlayStart } from "./root/useOverlayStart";
import "./root/overlay.css";
import { SystemAudioBar } from "./system-audio/SystemAudioBar";

/** The overlay panel's view: the bar, its popovers, and a compact row if they fail. */
export function OverlayRoot() {
  useOverlayStart();
  return (
    <div className="overlay-root w-[600px] bg-transparent" data-testid="overlay-root">
      <OverlayErrorBoundary>
        <SystemAudioBar />
      </OverlayErrorBoundary>
    </div>
  );
}
