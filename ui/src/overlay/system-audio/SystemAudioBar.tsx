import { CompletionView } from "../root/CompletionView";
import { CaptureStatus, SystemAudioButton, SystemAudioPanel } from "./SystemAudioPanel";
import { useSystemAudio } from "./useSystemAudio";
import { VoiceInputButton } from "@/voice/VoiceInputButton";
import { VoiceToTextButton } from "@/voice/VoiceToTextButton";

/** The overlay bar with the system-audio button first, its status while capturing, and its panel. */
export function SystemAudioBar() {
  const sa = useSystemAudio();
  return (
    <CompletionView
      slots={{
        systemAudio: <SystemAudioButton sa={sa} />,
        voiceToText: <VoiceToTextButton />,
        microphone: (completion) => <VoiceInputButton completion={completion} />,
        capture: sa.state.capturing ? <CaptureStatus sa={sa} /> : undefined,
        panel: <SystemAudioPanel sa={sa} />,
      }}
    />
  );
}
