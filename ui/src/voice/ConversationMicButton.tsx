import { Mic } from "lucide-react";
import { useState } from "react";
import { cn } from "@/components/ui/cn";
import { findSpeechProvider } from "./dictation";

export interface ConversationMicButtonProps {
  isRecording: boolean;
  /** Shows or closes the recorder. */
  onToggle: () => void;
}

/** The conversation view's microphone: the recorder, or where to configure a speech provider. */
export function ConversationMicButton({ isRecording, onToggle }: ConversationMicButtonProps) {
  const [missingOpen, setMissingOpen] = useState(false);
  const label = isRecording ? "Recording..." : "Voice input";
  return (
    <div className="relative">
      <button
        type="button"
        data-testid="conversation-mic-button"
        aria-label={label}
        title={label}
        onClick={() => {
          // Closing the recorder needs no provider; opening it closes the popover.
          if (!isRecording && findSpeechProvider() === null) {
            setMissingOpen((o) => !o);
            return;
          }
          setMissingOpen(false);
          onToggle();
        }}
        className="rounded p-1.5 hover:bg-neutral-100 dark:hover:bg-neutral-800"
      >
        <Mic className={cn("h-4 w-4", isRecording && "animate-pulse text-red-600")} aria-hidden="true" />
      </button>
      {missingOpen && (
        <div role="dialog" className="absolute bottom-full right-0 z-10 mb-2 w-64 rounded-lg border border-neutral-200 bg-white p-3 text-sm shadow dark:border-neutral-800 dark:bg-neutral-900">
          <p className="font-medium">Speech Provider Required</p>
          <p className="text-xs font-semibold text-red-600">Provider not configured</p>
          <p className="text-xs text-neutral-500">Configure a speech provider in settings to enable voice input.</p>
        </div>
      )}
    </div>
  );
}
