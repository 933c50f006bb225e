import { useEffect, useRef, useState } from "react";
import { ChevronDown } from "lucide-react";
import { cn } from "@/components/ui/cn";
import { Spinner } from "@/components/ui/spinner";
import { MAX_CHUNK_INTERVAL_SECS, MIN_CHUNK_INTERVAL_SECS } from "@/engine/settings/listen-settings";
import { isMacPlatform } from "../root/format";
import { RichText } from "../root/RichText";
import { clock } from "./texts";
import type { SystemAudio } from "./useSystemAudio";

const BUTTON =
  "inline-flex h-8 items-center gap-1.5 rounded-md px-3 text-xs font-medium disabled:opacity-40 border border-neutral-200 dark:border-neutral-700";

/** The Live mode's box: start and stop, Ask AI, the answer, the transcript and its settings. */
export function LiveBox({ sa }: { sa: SystemAudio }) {
  const { live, liveController: controller } = sa;
  const unsent = live.transcript.filter((e) => !e.isProcessed).length;
  const canAsk = live.capturing && !live.isProcessing && unsent > 0;
  const listRef = useRef<HTMLDivElement>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const hint = isMacPlatform() ? "⌘⇧↵ ask AI" : "Ctrl+Shift+Enter ask AI";

  const count = live.transcript.length;
  const hasAnswer = live.aiResponse !== "";
  useEffect(() => {
    if (!hasAnswer && listRef.current) listRef.current.scrollTop = listRef.current.scrollHeight;
  }, [count, hasAnswer]);

  const empty = !live.capturing && count === 0 && !hasAnswer && !live.isProcessing;
  return (
    <div className="space-y-2 text-xs" data-testid="live-box" data-pending={live.pendingChunks}>
      <div className="flex items-center gap-2">
        {live.capturing ? (
          <button type="button" data-testid="live-stop" className={BUTTON} onClick={() => void controller.stopCapture()}>
            Stop
          </button>
        ) : (
          <button type="button" data-testid="live-start" className={cn(BUTTON, "bg-neutral-900 text-white dark:bg-neutral-100 dark:text-neutral-900")} onClick={() => void controller.startCapture()}>
            Start Capture
          </button>
        )}
        {live.isProcessing ? (
          <span className="flex items-center gap-1.5">
            <Spinner /> Generating...
          </span>
        ) : (
          <button
            type="button"
            data-testid="live-ask"
            disabled={!canAsk}
            className={cn(BUTTON, unsent > 0 && "border-blue-500 font-semibold text-blue-700 dark:text-blue-300")}
            onClick={() => void controller.askAI()}
          >
            Ask AI{unsent > 0 ? ` (${unsent})` : ""}
          </button>
        )}
        {live.capturing ? (
          <span className="ml-auto flex items-center gap-1.5 text-neutral-500">
            <span className="h-2 w-2 animate-pulse rounded-full bg-red-500" aria-hidden="true" />
            <span data-testid="live-duration">{clock(live.recordingDuration)}</span>
            <span>{hint}</span>
          </span>
        ) : null}
      </div>
      {live.error ? (
        <p role="alert" data-testid="live-error" className="text-red-600">
          {live.error}
        </p>
      ) : null}
      {hasAnswer || live.isProcessing ? (
        <div className="rounded-lg border border-neutral-200 p-2 dark:border-neutral-700">
          <div className="mb-1 font-semibold">AI Response</div>
          <div data-testid="live-answer">
            <RichText content={live.aiResponse} streaming={live.isProcessing} />
          </div>
        </div>
      ) : null}
      {count > 0 ? (
        <div>
          <div className="mb-1 font-semibold">Transcript ({count} segments)</div>
          <div ref={listRef} className="h-[200px] space-y-1 overflow-y-auto" data-testid="live-transcript">
            {live.transcript.map((entry) => (
              <div key={entry.id} data-testid="live-entry" className={cn(entry.isProcessed && "opacity-50")}>
                <span className="text-neutral-500">
                  {new Date(entry.timestamp).toLocaleTimeString()}
                  {entry.isProcessed ? " ✓ sent to AI" : ""}
                </span>
                <p className="whitespace-pre-wrap">{entry.text}</p>
              </div>
            ))}
          </div>
        </div>
      ) : null}
      {live.contextSummary ? (
        <div>
          <div className="font-semibold">Stored Context</div>
          <p className="line-clamp-3 text-neutral-500">{live.contextSummary}</p>
        </div>
      ) : null}
      {empty ? <p className="text-neutral-500">Capture system audio for transcription</p> : null}
      <div className="rounded-lg border border-neutral-200 p-2 dark:border-neutral-700">
        <button type="button" aria-expanded={settingsOpen} onClick={() => setSettingsOpen(!settingsOpen)} className="flex w-full items-center justify-between font-semibold">
          Listen Mode Settings
          <ChevronDown className={cn("h-3.5 w-3.5", settingsOpen && "rotate-180")} aria-hidden="true" />
        </button>
        {settingsOpen ? (
          <div className="mt-2 space-y-2">
            <label className="block">
              <span className="flex justify-between">
                <span>Transcription Interval</span>
                <span>{live.config.chunkIntervalSecs}s</span>
              </span>
              <input
                type="range"
                className="w-full"
                min={MIN_CHUNK_INTERVAL_SECS}
                max={MAX_CHUNK_INTERVAL_SECS}
                step={1}
                value={live.config.chunkIntervalSecs}
                onChange={(e) => controller.updateConfig({ chunkIntervalSecs: Number(e.target.value) })}
              />
              <span className="text-neutral-500">How often to transcribe audio chunks</span>
            </label>
            <label className="block">
              <span>Answer Prompt</span>
              <textarea
                className="mt-1 h-16 w-full rounded border border-neutral-200 bg-transparent p-1 dark:border-neutral-700"
                placeholder="Help me respond to the conversation..."
                value={live.config.answerPrompt}
                onChange={(e) => controller.updateConfig({ answerPrompt: e.target.value })}
              />
            </label>
            <label className="block">
              <span>Context Summary Prompt</span>
              <textarea
                className="mt-1 h-16 w-full rounded border border-neutral-200 bg-transparent p-1 dark:border-neutral-700"
                placeholder="Summarize the key points..."
                value={live.config.contextPrompt}
                onChange={(e) => controller.updateConfig({ contextPrompt: e.target.value })}
              />
            </label>
            <div className="flex items-center justify-between">
              <div>
                <div>Stored Context</div>
                <div className="text-neutral-500">Clear accumulated context summary</div>
              </div>
              <button type="button" className={BUTTON} onClick={() => controller.clearContext()}>
                Clear
              </button>
            </div>
          </div>
        ) : null}
      </div>
    </div>
  );
}
