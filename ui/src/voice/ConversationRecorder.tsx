import { Send, Square } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { Spinner } from "@/components/ui/spinner";
import {
  CLOCK_INTERVAL_MS,
  MAX_DURATION,
  formatElapsed,
  openConversationRecording,
  transcribeRecording,
} from "./conversation-recorder";
import { LevelMeter } from "./LevelMeter";
import type { Recording } from "./recorder";

export interface ConversationRecorderProps {
  onTranscriptionComplete: (text: string) => void;
  onCancel: () => void;
  /** Tests and benchmarks replace the microphone and the speech service. */
  open?: (onInterrupted: () => void, onNotice: (notice: string) => void) => Promise<Recording>;
  transcribe?: (recording: Blob) => Promise<string>;
}

/** Shown in place of the message field while recording in the conversation view. */
export function ConversationRecorder({
  onTranscriptionComplete,
  onCancel,
  open = openConversationRecording,
  transcribe = transcribeRecording,
}: ConversationRecorderProps) {
  const [recording, setRecording] = useState<Recording | null>(null);
  const [elapsedMs, setElapsedMs] = useState(0);
  const [sending, setSending] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const recordingRef = useRef<Recording | null>(null);
  const sentRef = useRef(false);
  const latest = useRef({ onTranscriptionComplete, onCancel, transcribe });
  latest.current = { onTranscriptionComplete, onCancel, transcribe };

  // Cleared when the recorder goes away: a transcription that ends after the user closed the
  // recorder is dropped, else it would be asked anyway and close the next recorder opened.
  const mountedRef = useRef(true);

  const send = useCallback(async () => {
    const active = recordingRef.current;
    if (!active || sentRef.current) return;
    sentRef.current = true;
    setSending(true);
    try {
      const file = await active.stop();
      recordingRef.current = null;
      const text = await latest.current.transcribe(file);
      if (mountedRef.current) latest.current.onTranscriptionComplete(text);
    } catch (e) {
      console.error("Transcription failed:", e);
      if (mountedRef.current) latest.current.onCancel();
    }
  }, []);

  useEffect(() => {
    mountedRef.current = true;
    let gone = false;
    open(
      () => void send(),
      (text) => {
        if (!gone) setNotice(text);
      },
    )
      .then((r) => {
        if (gone) {
          r.cancel();
          return;
        }
        recordingRef.current = r;
        setRecording(r);
      })
      .catch((e: unknown) => {
        if (gone) return;
        console.error("Failed to start recording:", e);
        latest.current.onCancel();
      });
    return () => {
      gone = true;
      mountedRef.current = false;
      if (!sentRef.current) recordingRef.current?.cancel();
      recordingRef.current = null;
    };
    // Opens once per appearance.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (!recording) return;
    const started = Date.now();
    const timer = setInterval(() => {
      const ms = Date.now() - started;
      setElapsedMs(ms);
      if (ms >= MAX_DURATION) {
        clearInterval(timer);
        void send();
      }
    }, CLOCK_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [recording, send]);

  const discard = () => {
    sentRef.current = true;
    recordingRef.current?.cancel();
    recordingRef.current = null;
    onCancel();
  };

  return (
    <div className="flex w-full items-center gap-3 rounded-lg border border-neutral-200 p-2 dark:border-neutral-800" data-testid="conversation-recorder">
      <div className="min-w-0 flex-1">
        {recording ? (
          <LevelMeter stream={recording.stream} isRecording={!sending} />
        ) : (
          <p className="text-xs text-neutral-500">Initializing...</p>
        )}
        {notice !== null && (
          <p role="status" className="text-xs text-amber-700 dark:text-amber-400">
            {notice}
          </p>
        )}
      </div>
      <span className="h-2 w-2 animate-pulse rounded-full bg-red-500" aria-hidden="true" />
      <span className="font-mono text-xs tabular-nums" data-testid="recorder-clock">
        {formatElapsed(elapsedMs)} <span className="text-neutral-500">/ 3:00</span>
      </span>
      <button type="button" aria-label="Stop recording" title="Stop recording" disabled={sending} onClick={discard} className="rounded p-1.5 hover:bg-neutral-100 disabled:opacity-40 dark:hover:bg-neutral-800">
        <Square className="h-4 w-4" aria-hidden="true" />
      </button>
      <button
        type="button"
        aria-label={sending ? "Sending..." : "Send to AI"}
        title={sending ? "Sending..." : "Send to AI"}
        disabled={sending || !recording}
        onClick={() => void send()}
        className="rounded p-1.5 hover:bg-neutral-100 disabled:opacity-40 dark:hover:bg-neutral-800"
      >
        {sending ? <Spinner label="Sending..." /> : <Send className="h-4 w-4" aria-hidden="true" />}
      </button>
    </div>
  );
}
