import { CompletionView } from "../root/CompletionView";
import { CaptureStatus, SystemAudioButton, SystemAudioPanel } from "./SystemAudioPanel";
import { useSystemAudio } from "./useSystemAudio";

/** The overlay bar with the system-audio button first, its status while capturing, and its panel. */
export function SystemAudioBar() {
  const sa = useSystemAudio();
  return (
    <CompletionView
      slots={{
        systemAudio: <SystemAudioButton sa={sa} />,
        capture: sa.state.capturing ? <CaptureStatus sa={sa} /> : undefined,
        panel: <SystemAudioPanel sa={sa} />,
      }}
    />
  );
}
