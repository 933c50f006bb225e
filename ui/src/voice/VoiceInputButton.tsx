import { Mic, MicOff } from "lucide-react";
import { Spinner } from "@/components/ui/spinner";
import { FLOATING_POPOVER_ATTRIBUTE } from "@/overlay/root/window-resize";
import type { DetectorFactory } from "./speech-detector";
import { useVoiceInput, type VoiceInputCompletion } from "./useVoiceInput";

export const VOICE_INPUT_TOOLTIP = "Toggle voice input";
export const VOICE_INPUT_PROVIDER_TEXTS = {
  title: "Speech Provider Configuration Required",
  alert: "PROVIDER IS MISSING",
  body: "Please go to settings and configure your speech provider to enable voice input.",
} as const;
const ICON_LABELS = {
  microphone: VOICE_INPUT_TOOLTIP,
  listening: "Listening... click to stop voice input",
  speaking: "Hearing speech",
  transcribing: "Transcribing...",
} as const;

const ICON_BUTTON =
  "relative inline-flex h-9 w-9 shrink-0 items-center justify-center rounded-lg text-neutral-700 transition-colors hover:bg-neutral-100 dark:text-neutral-200 dark:hover:bg-neutral-800";

export interface VoiceInputButtonProps {
  completion: VoiceInputCompletion;
  /** Tests put a fake detector here. */
  createDetector?: DetectorFactory;
}

/** The bar's hands-free microphone and the small popover it opens. */
export function VoiceInputButton({ completion, createDetector }: VoiceInputButtonProps) {
  const v = useVoiceInput(completion, createDetector);
  const label = ICON_LABELS[v.icon];
  return (
    <div className="relative shrink-0">
      <button
        type="button"
        data-testid="voice-input-button"
        data-state={v.enabled ? v.state.phase : "off"}
        data-icon={v.icon}
        data-timings={v.state.lastTimings ? JSON.stringify(v.state.lastTimings) : undefined}
        aria-label={label}
        title={label}
        aria-expanded={v.popoverOpen}
        onClick={v.click}
        className={ICON_BUTTON}
      >
        {v.icon === "transcribing" ? (
          <Spinner className="text-green-600" label={label} />
        ) : v.icon === "speaking" ? (
          <Spinner label={label} />
        ) : v.icon === "listening" ? (
          <MicOff className="h-4 w-4 animate-pulse" aria-hidden="true" />
        ) : (
          <Mic className="h-4 w-4" aria-hidden="true" />
        )}
      </button>
      {v.popoverOpen ? (
        <div
          data-testid="voice-input-popover"
          {...{ [FLOATING_POPOVER_ATTRIBUTE]: "" }}
          className="absolute left-0 top-full z-20 mt-2 w-72 empty:hidden"
        >
          {v.providerMissing ? (
            <div
              role="dialog"
              className="rounded-lg border border-neutral-200 bg-white p-3 text-sm shadow dark:border-neutral-800 dark:bg-neutral-900"
            >
              <p className="font-medium">{VOICE_INPUT_PROVIDER_TEXTS.title}</p>
              <p role="alert" className="text-xs font-semibold text-red-600">
                {VOICE_INPUT_PROVIDER_TEXTS.alert}
              </p>
              <p className="text-xs text-neutral-500">{VOICE_INPUT_PROVIDER_TEXTS.body}</p>
            </div>
          ) : v.state.notice && v.enabled ? (
            <p
              role="status"
              data-testid="voice-input-notice"
              className="rounded-lg border border-neutral-200 bg-white p-3 text-xs text-neutral-600 shadow dark:border-neutral-800 dark:bg-neutral-900 dark:text-neutral-300"
            >
              {v.state.notice}
            </p>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
