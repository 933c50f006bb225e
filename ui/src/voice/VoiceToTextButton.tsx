import { AlertCircle, Check, ClipboardPen } from "lucide-react";
import { cn } from "@/components/ui/cn";
import { Spinner } from "@/components/ui/spinner";
import { VOICE_TO_TEXT_TOOLTIPS } from "./texts";
import { useVoiceToText, type VoiceToText } from "./useVoiceToText";

const ICON_BUTTON =
  "relative inline-flex h-9 w-9 shrink-0 items-center justify-center rounded-lg text-neutral-700 transition-colors hover:bg-neutral-100 dark:text-neutral-200 dark:hover:bg-neutral-800";

/** The bar's voice-to-text button; its controller lives (and hears the shortcut) even while hidden. */
export function VoiceToTextButton({ voice }: { voice?: VoiceToText }) {
  const own = useVoiceToText();
  const v = voice ?? own;
  if (!v.enabled) return null;
  const tooltip = v.iconState === "error" && v.lastError ? v.lastError : VOICE_TO_TEXT_TOOLTIPS[v.iconState];
  return (
    <button
      type="button"
      data-testid="voice-to-text-button"
      data-state={v.iconState}
      data-timings={v.lastTimings ? JSON.stringify(v.lastTimings) : undefined}
      aria-label={tooltip}
      title={tooltip}
      onClick={v.toggleRecording}
      className={ICON_BUTTON}
    >
      {v.iconState === "transcribing" ? (
        <Spinner label={VOICE_TO_TEXT_TOOLTIPS.transcribing} />
      ) : v.iconState === "success" ? (
        <Check className="h-4 w-4 text-green-600" aria-hidden="true" />
      ) : v.iconState === "error" ? (
        <AlertCircle className="h-4 w-4 text-red-600" aria-hidden="true" />
      ) : (
        <ClipboardPen
          className={cn("h-4 w-4", v.iconState === "recording" && "animate-pulse text-red-600")}
          aria-hidden="true"
        />
      )}
    </button>
  );
}
