import { useState, type ReactNode } from "react";
import {
  AlertCircle,
  AudioLines,
  Camera,
  ChevronDown,
  Copy,
  Eye,
  EyeOff,
  Plus,
  RotateCcw,
  SquarePen,
  Trash2,
  Volume2,
  X,
} from "lucide-react";
import { writeClipboardText } from "@/bus";
import { cn } from "@/components/ui/cn";
import { Spinner } from "@/components/ui/spinner";
import { modeSwitchDisabled, type PanelMode } from "@/listen/system-audio-controller";
import {
  activePreset,
  CUSTOM_SENSITIVITY,
  ERROR_NOT_AVAILABLE,
  HELP_TIPS,
  PROMPT_TEMPLATES,
  SENSITIVITY_PRESETS,
} from "@/listen/texts";
import { isMacPlatform } from "../root/format";
import { RichText } from "../root/RichText";
import { Switch } from "../root/Switch";
import { FLOATING_POPOVER_ATTRIBUTE } from "../root/window-resize";
import { LiveBox } from "./LiveBox";
import {
  AUTO_HELP,
  AUTO_TITLE,
  MANUAL_HELP,
  MANUAL_TITLE,
  MODE_LABELS,
  NEW_TOOLTIP,
  SCREENSHOT_HELP,
  SCREENSHOT_TOOLTIP,
  seconds,
  TOOLTIP_ERROR_PREFIX,
  TOOLTIP_SETUP,
  TOOLTIP_START,
  TOOLTIP_STOP,
  TOOLTIP_TRANSCRIBING,
} from "./texts";
import type { SystemAudio } from "./useSystemAudio";

const ICON_BUTTON =
  "relative inline-flex h-9 w-9 shrink-0 items-center justify-center rounded-lg text-neutral-700 transition-colors hover:bg-neutral-100 disabled:pointer-events-none disabled:opacity-40 dark:text-neutral-200 dark:hover:bg-neutral-800";
const SMALL_BUTTON =
  "inline-flex h-7 items-center gap-1 rounded-md px-2 text-xs font-medium text-neutral-700 hover:bg-neutral-100 disabled:opacity-40 dark:text-neutral-200 dark:hover:bg-neutral-800";
const PRIMARY_BUTTON =
  "inline-flex h-8 items-center gap-1.5 rounded-md bg-neutral-900 px-3 text-xs font-medium text-white hover:bg-neutral-700 disabled:opacity-40 dark:bg-neutral-100 dark:text-neutral-900";
const BOX = "rounded-lg border border-neutral-200 p-3 dark:border-neutral-700";

const keyName = () => (isMacPlatform() ? "⌘" : "Ctrl");

/** The first button of the bar. */
export function SystemAudioButton({ sa }: { sa: SystemAudio }) {
  const { state } = sa;
  const transcribing = state.isProcessing && !state.isAIProcessing;
  const title = state.setupRequired
    ? TOOLTIP_SETUP
    : state.error
      ? TOOLTIP_ERROR_PREFIX + state.error
      : transcribing
        ? TOOLTIP_TRANSCRIBING
        : state.capturing
          ? TOOLTIP_STOP
          : TOOLTIP_START;
  return (
    <button
      type="button"
      data-testid="system-audio-button"
      data-capturing={state.capturing}
      aria-label={title}
      title={title}
      onClick={() => void sa.toggle()}
      className={ICON_BUTTON}
    >
      {state.setupRequired ? (
        <AlertCircle className="h-4 w-4 text-orange-500" aria-hidden="true" />
      ) : state.error ? (
        <AlertCircle className="h-4 w-4 text-red-500" aria-hidden="true" />
      ) : transcribing ? (
        <Spinner label="Transcribing" />
      ) : state.capturing ? (
        <AudioLines className="h-4 w-4 animate-pulse text-green-600" aria-hidden="true" />
      ) : (
        <Volume2 className="h-4 w-4" aria-hidden="true" />
      )}
    </button>
  );
}

/** In the bar while capturing, in place of the question controls. */
export function CaptureStatus({ sa }: { sa: SystemAudio }) {
  const { state } = sa;
  let status: ReactNode;
  if (state.error && !state.setupRequired) {
    status = (
      <span className="flex min-w-0 items-center gap-1 text-red-600">
        <AlertCircle className="h-3.5 w-3.5 shrink-0" aria-hidden="true" />
        <span className="truncate">{state.error}</span>
      </span>
    );
  } else if (state.isAIProcessing) status = "Generating response...";
  else if (state.isProcessing) status = "Transcribing...";
  else
    status = (
      <span className="flex items-center gap-1.5">
        <span className="h-2 w-2 rounded-full bg-green-500" aria-hidden="true" />
        Listening...
      </span>
    );
  return (
    <div data-testid="capture-status" className="flex min-w-0 flex-1 items-center gap-2 px-2 text-xs text-neutral-600 dark:text-neutral-300">
      <span className="flex h-4 items-end gap-0.5" aria-hidden="true">
        {[3, 6, 9, 5, 8].map((h, i) => (
          <span key={i} className="w-0.5 animate-pulse rounded bg-neutral-400" style={{ height: `${h + 4}px` }} />
        ))}
      </span>
      {status}
    </div>
  );
}

function Collapsible({ title, children, testId }: { title: string; children: ReactNode; testId?: string }) {
  const [open, setOpen] = useState(false);
  return (
    <div className={BOX} data-testid={testId}>
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="flex w-full items-center justify-between text-xs font-semibold"
      >
        {title}
        <ChevronDown className={cn("h-3.5 w-3.5 transition-transform", open && "rotate-180")} aria-hidden="true" />
      </button>
      {open ? <div className="mt-2 space-y-3 text-xs">{children}</div> : null}
    </div>
  );
}

function ModeSwitch({ sa }: { sa: SystemAudio }) {
  const disabled = modeSwitchDisabled(sa.state);
  return (
    <div role="radiogroup" aria-label="Mode" className="inline-flex rounded-md bg-neutral-100 p-0.5 dark:bg-neutral-800">
      {(["live", "manual", "auto"] as PanelMode[]).map((mode) => (
        <button
          key={mode}
          type="button"
          role="radio"
          aria-checked={sa.state.mode === mode}
          data-testid={`mode-${mode}`}
          disabled={disabled}
          onClick={() => void sa.setMode(mode)}
          className={cn(
            "h-6 rounded px-2.5 text-xs font-medium disabled:opacity-50",
            sa.state.mode === mode ? "bg-white shadow-sm dark:bg-neutral-700" : "text-neutral-600 dark:text-neutral-300",
          )}
        >
          {MODE_LABELS[mode]}
        </button>
      ))}
    </div>
  );
}

function SetupBox({ sa }: { sa: SystemAudio }) {
  return (
    <div className={BOX} data-testid="setup-box">
      <p className="text-sm">{ERROR_NOT_AVAILABLE}</p>
      <button
        type="button"
        data-testid="try-again"
        className={cn(PRIMARY_BUTTON, "mt-3")}
        disabled={sa.state.isCheckingAccess}
        onClick={() => void sa.controller.retryAccess()}
      >
        {sa.state.isCheckingAccess ? <Spinner label="Checking" /> : <RotateCcw className="h-3.5 w-3.5" aria-hidden="true" />}
        Try again
      </button>
    </div>
  );
}

function RecordingBox({ sa }: { sa: SystemAudio }) {
  const { state, controller } = sa;
  if (!state.isContinuousMode) return null;
  if (state.isProcessing || state.isAIProcessing) {
    return (
      <div className={cn(BOX, "flex items-center gap-2 text-sm")} data-testid="recording-box">
        <Spinner />
        {state.isAIProcessing ? "Generating..." : "Transcribing..."}
      </div>
    );
  }
  const max = state.vadConfig.max_recording_duration_secs;
  return (
    <div className={BOX} data-testid="recording-box">
      {state.isRecordingInContinuousMode ? (
        <>
          <div className="flex items-center gap-2 text-xs">
            <span className="h-2 w-2 animate-pulse rounded-full bg-red-500" aria-hidden="true" />
            <span data-testid="recording-progress">Recording {state.recordingProgress}s</span>
            <span className="ml-auto text-neutral-500">{max}s max</span>
          </div>
          <div className="mt-2 h-1.5 w-full rounded bg-neutral-200 dark:bg-neutral-700">
            <div className="h-full rounded bg-red-500" style={{ width: `${Math.min(100, (state.recordingProgress / max) * 100)}%` }} />
          </div>
          <div className="mt-3 flex gap-2">
            <button type="button" className={SMALL_BUTTON} onClick={() => void controller.discardRecording()}>
              Discard
            </button>
            <button type="button" data-testid="stop-and-send" className={PRIMARY_BUTTON} onClick={() => void controller.stopAndSend()}>
              Stop &amp; Send
            </button>
          </div>
          <p className="mt-2 text-[11px] text-neutral-500">Enter send · Esc discard</p>
        </>
      ) : (
        <>
          <button type="button" data-testid="start-recording" className={PRIMARY_BUTTON} onClick={() => void controller.startRecording()}>
            Start Recording
          </button>
          <p className="mt-2 text-[11px] text-neutral-500">Space / Enter start</p>
        </>
      )}
    </div>
  );
}

function ResultsBox({ sa }: { sa: SystemAudio }) {
  const { state, conversationView } = sa;
  if (!state.lastTranscription && !state.lastAIResponse && !state.isAIProcessing) return null;
  const messages = state.conversation.messages;
  const previous = messages.slice(0, Math.max(0, messages.length - 2)).reverse();
  const streaming = state.isAIProcessing;
  return (
    <div className={BOX} data-testid="results-box">
      <div className="mb-2 flex items-center gap-2 text-xs">
        <span className="font-semibold">{conversationView ? "Conversation" : "AI Response"}</span>
        <span className="text-neutral-500">{keyName()}+K</span>
        <Switch checked={conversationView} onCheckedChange={sa.setConversationView} label="Conversation view" />
        <button
          type="button"
          aria-label="Copy answer"
          title="Copy answer"
          className={cn(SMALL_BUTTON, "ml-auto")}
          onClick={() => void writeClipboardText(state.lastAIResponse).catch(() => undefined)}
        >
          <Copy className="h-3.5 w-3.5" aria-hidden="true" />
        </button>
      </div>
      {conversationView ? (
        <div className="space-y-2">
          <div className="rounded-md bg-neutral-50 p-2 dark:bg-neutral-800/60">
            <div className="mb-1 text-[11px] font-semibold text-neutral-500">AI</div>
            <div data-testid="ai-answer">
              {state.lastAIResponse ? <RichText content={state.lastAIResponse} streaming={streaming} /> : streaming ? "Generating..." : null}
            </div>
          </div>
          <div className="rounded-md bg-neutral-50 p-2 dark:bg-neutral-800/60">
            <div className="mb-1 text-[11px] font-semibold text-neutral-500">System</div>
            <p data-testid="transcription" className="whitespace-pre-wrap text-sm">{state.lastTranscription}</p>
          </div>
          {previous.length > 0 ? (
            <div>
              <div className="mb-1 text-[11px] font-semibold text-neutral-500">Previous</div>
              <ul data-testid="previous-messages" className="max-h-[10rem] space-y-1 overflow-y-auto text-xs">
                {previous.map((m) => (
                  <li key={m.id}>
                    <span className="font-semibold">{m.role === "user" ? "System" : "AI"}:</span> {m.content}
                  </li>
                ))}
              </ul>
            </div>
          ) : null}
        </div>
      ) : (
        <div className="space-y-2">
          <p className="text-xs text-neutral-500">
            System: <span data-testid="transcription">{state.lastTranscription}</span>
          </p>
          <div data-testid="ai-answer">
            {state.lastAIResponse ? (
              <RichText content={state.lastAIResponse + (streaming ? " ▌" : "")} streaming={streaming} />
            ) : streaming ? (
              <span className="flex items-center gap-2 text-sm">
                <Spinner /> Generating response...
              </span>
            ) : null}
          </div>
        </div>
      )}
      {state.latency ? (
        <p data-testid="latency" className="mt-2 text-[10px] text-neutral-400" title="From the end of speech to the first word of the answer">
          First word after {seconds(state.latency.totalMs)} (transcription {seconds(state.latency.transcriptionMs)}, answer{" "}
          {seconds(state.latency.answerMs)})
        </p>
      ) : null}
    </div>
  );
}

function Slider(props: { label: string; value: number; min: number; max: number; step: number; shown: string; onChange(v: number): void; hint?: string }) {
  return (
    <label className="block">
      <span className="flex justify-between">
        <span>{props.label}</span>
        <span className="text-neutral-500">{props.shown}</span>
      </span>
      <input
        type="range"
        className="w-full"
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        onChange={(e) => props.onChange(Number(e.target.value))}
      />
      {props.hint ? <span className="text-neutral-500">{props.hint}</span> : null}
    </label>
  );
}

function SettingsBox({ sa }: { sa: SystemAudio }) {
  const { state, controller } = sa;
  const config = state.vadConfig;
  const preset = activePreset(config);
  const auto = state.mode === "auto";
  const maxMinutes = config.max_recording_duration_secs / 60;
  return (
    <Collapsible title="Settings" testId="settings-box">
      <section>
        <h4 className="mb-1 font-semibold">Recording</h4>
        {auto ? (
          <>
            <div className="mb-1">Speech Sensitivity</div>
            <div className="flex gap-1">
              {SENSITIVITY_PRESETS.map((p) => (
                <button
                  key={p.key}
                  type="button"
                  aria-pressed={preset === p.key}
                  className={cn(SMALL_BUTTON, "border border-neutral-200 dark:border-neutral-700", preset === p.key && "bg-neutral-900 text-white dark:bg-neutral-100 dark:text-neutral-900")}
                  onClick={() => void controller.applyPreset(p.key)}
                >
                  {p.label}
                </button>
              ))}
            </div>
            <p className="mt-1 text-neutral-500">
              {preset === "custom" ? CUSTOM_SENSITIVITY : SENSITIVITY_PRESETS.find((p) => p.key === preset)!.description}
            </p>
          </>
        ) : (
          <Slider
            label="Max Recording Duration"
            min={1}
            max={3}
            step={0.5}
            value={maxMinutes}
            shown={`${Math.round(maxMinutes)} min`}
            onChange={(v) => void controller.updateVadConfig({ max_recording_duration_secs: Math.round(v * 60) })}
          />
        )}
      </section>
      <section>
        <h4 className="mb-1 font-semibold">AI Context</h4>
        <div className="flex items-center gap-2">
          <Switch checked={state.useSystemPrompt} onCheckedChange={(on) => controller.setUseSystemPrompt(on)} label="Use System Prompt" />
          <span>Use System Prompt</span>
        </div>
        <p className="text-neutral-500">{state.useSystemPrompt ? "Using default prompt from settings" : "Using custom context below"}</p>
        {!state.useSystemPrompt ? (
          <>
            <label className="mt-2 block">
              <span className="text-neutral-500">Quick-fill a template</span>
              <select
                aria-label="Templates"
                className="mt-1 block w-full rounded border border-neutral-200 bg-transparent p-1 dark:border-neutral-700"
                value=""
                onChange={(e) => controller.applyTemplate(e.target.value)}
              >
                <option value="">Templates</option>
                {PROMPT_TEMPLATES.map((t) => (
                  <option key={t.id} value={t.id}>
                    {t.name}
                  </option>
                ))}
              </select>
            </label>
            <textarea
              className="mt-2 h-24 w-full rounded border border-neutral-200 bg-transparent p-1.5 dark:border-neutral-700"
              placeholder="Enter custom system prompt and context..."
              value={state.contextContent}
              onChange={(e) => controller.setContextContent(e.target.value)}
            />
          </>
        ) : null}
      </section>
      <Collapsible title="Advanced Settings">
        {auto ? (
          <>
            <Slider
              label="Speech Sensitivity (Raw)"
              min={1}
              max={20}
              step={0.5}
              value={config.sensitivity_rms * 1000}
              shown={(config.sensitivity_rms * 1000).toFixed(1)}
              onChange={(v) => void controller.updateVadConfig({ sensitivity_rms: v / 1000 })}
            />
            <Slider
              label="Silence Duration"
              min={20}
              max={180}
              step={5}
              value={config.silence_chunks}
              shown={`${((config.silence_chunks * config.hop_size) / 44100).toFixed(1)}s`}
              hint="How long to wait after speech stops"
              onChange={(v) => void controller.updateVadConfig({ silence_chunks: v })}
            />
          </>
        ) : null}
        <Slider
          label="Noise Gate"
          min={0}
          max={10}
          step={0.1}
          value={config.noise_gate_threshold * 1000}
          shown={(config.noise_gate_threshold * 1000).toFixed(1)}
          hint="Filters background noise"
          onChange={(v) => void controller.updateVadConfig({ noise_gate_threshold: v / 1000 })}
        />
        <button type="button" className={SMALL_BUTTON} onClick={() => void controller.resetVadConfig()}>
          Reset to Defaults
        </button>
      </Collapsible>
    </Collapsible>
  );
}

function HelpBox({ sa }: { sa: SystemAudio }) {
  const manual = sa.state.mode === "manual";
  const rows: [string, string][] = [
    ["Scroll down", "↓"],
    ["Scroll up", "↑"],
    ...(manual ? ([["Start/Stop", "Enter"], ["Start record", "Space"], ["Discard", "Esc"]] as [string, string][]) : []),
    ["Toggle view", `${keyName()}+K`],
  ];
  return (
    <Collapsible title="Help & Keyboard Shortcuts">
      <div>
        <div className="font-semibold">{manual ? MANUAL_TITLE : AUTO_TITLE}</div>
        <p className="text-neutral-500">{manual ? MANUAL_HELP : AUTO_HELP}</p>
      </div>
      <div>
        <div className="font-semibold">Keyboard Shortcuts</div>
        <ul>
          {rows.map(([label, key]) => (
            <li key={label} className="flex justify-between">
              <span>{label}</span>
              <kbd className="rounded bg-neutral-100 px-1 dark:bg-neutral-800">{key}</kbd>
            </li>
          ))}
        </ul>
      </div>
      <div>
        <div className="font-semibold">Screenshot Feature</div>
        {SCREENSHOT_HELP.map((line) => (
          <p key={line} className="text-neutral-500">
            {line}
          </p>
        ))}
      </div>
      {HELP_TIPS.map((tip) => (
        <p key={tip}>
          <span className="font-semibold">Tip:</span> {tip}
        </p>
      ))}
    </Collapsible>
  );
}

function QuickActions({ sa }: { sa: SystemAudio }) {
  const { state, controller } = sa;
  const [draft, setDraft] = useState("");
  const add = () => {
    controller.addQuickAction(draft);
    setDraft("");
  };
  return (
    <div className="border-t border-neutral-200 p-2 dark:border-neutral-700" data-testid="quick-actions">
      <div className="flex items-center gap-1 text-xs font-semibold">
        Quick Actions
        {state.showQuickActions ? (
          <button type="button" className={cn(SMALL_BUTTON, "ml-auto")} onClick={() => controller.setManagingQuickActions(!state.isManagingQuickActions)}>
            {state.isManagingQuickActions ? "Done" : "Edit"}
          </button>
        ) : null}
        <button
          type="button"
          aria-label={state.showQuickActions ? "Hide quick actions" : "Show quick actions"}
          className={cn(SMALL_BUTTON, !state.showQuickActions && "ml-auto")}
          onClick={() => controller.setShowQuickActions(!state.showQuickActions)}
        >
          {state.showQuickActions ? <EyeOff className="h-3.5 w-3.5" /> : <Eye className="h-3.5 w-3.5" />}
        </button>
      </div>
      {state.showQuickActions ? (
        <div className="mt-1 flex flex-wrap gap-1">
          {state.quickActions.map((action) => (
            <span key={action} className="inline-flex items-center rounded-full border border-neutral-200 dark:border-neutral-700">
              <button
                type="button"
                data-testid="quick-action"
                className="px-2 py-0.5 text-xs"
                disabled={state.isManagingQuickActions}
                onClick={() => void controller.askQuickAction(action)}
              >
                {action}
              </button>
              {state.isManagingQuickActions ? (
                <button type="button" aria-label={`Delete ${action}`} className="pr-1.5" onClick={() => controller.removeQuickAction(action)}>
                  <Trash2 className="h-3 w-3" />
                </button>
              ) : null}
            </span>
          ))}
          {state.isManagingQuickActions ? (
            <span className="inline-flex items-center gap-1">
              <input
                className="h-6 rounded border border-neutral-200 bg-transparent px-1.5 text-xs dark:border-neutral-700"
                placeholder="Add action..."
                value={draft}
                onChange={(e) => setDraft(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") add();
                }}
              />
              <button type="button" aria-label="Add action" className={SMALL_BUTTON} onClick={add}>
                <Plus className="h-3.5 w-3.5" />
              </button>
            </span>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

/** The panel under the bar. */
export function SystemAudioPanel({ sa }: { sa: SystemAudio }) {
  const { state, controller } = sa;
  if (!state.isPopoverOpen) return null;
  const showQuick = !state.setupRequired && (state.isAIProcessing || state.lastAIResponse !== "") && state.mode !== "live";
  return (
    <div
      {...{ [FLOATING_POPOVER_ATTRIBUTE]: "" }}
      data-testid="system-audio-panel"
      className="overlay-surface on-window mx-1.5 flex h-[530px] flex-col overflow-hidden rounded-xl border border-neutral-200 shadow-lg dark:border-neutral-700"
    >
      <div className="flex items-center gap-1 border-b border-neutral-200 p-2 dark:border-neutral-700">
        {state.setupRequired ? <span className="text-sm font-semibold">Setup Required</span> : <ModeSwitch sa={sa} />}
        <div className="ml-auto flex items-center gap-1">
          <button
            type="button"
            data-testid="panel-screenshot"
            aria-label={SCREENSHOT_TOOLTIP}
            title={SCREENSHOT_TOOLTIP}
            className={SMALL_BUTTON}
            disabled={state.isScreenshotLoading}
            onClick={() => void controller.captureScreenshot()}
          >
            {state.isScreenshotLoading ? <Spinner /> : <Camera className="h-3.5 w-3.5" aria-hidden="true" />}
            Screenshot
          </button>
          <button type="button" title={NEW_TOOLTIP} aria-label={NEW_TOOLTIP} className={SMALL_BUTTON} onClick={() => controller.newConversation()}>
            <SquarePen className="h-3.5 w-3.5" aria-hidden="true" />
            New
          </button>
          {!state.capturing ? (
            <button type="button" aria-label="Close" title="Close" className={SMALL_BUTTON} onClick={() => controller.closePanel()}>
              <X className="h-3.5 w-3.5" aria-hidden="true" />
            </button>
          ) : null}
        </div>
      </div>
      <div ref={sa.bodyRef} className="flex-1 space-y-2 overflow-y-auto p-2">
        {state.screenshot ? (
          <div className={cn(BOX, "flex items-center gap-2")} data-testid="attached-screenshot">
            <img src={`data:image/png;base64,${state.screenshot}`} alt="Screenshot" className="h-10 w-16 rounded object-cover" />
            <div className="text-xs">
              <div className="font-semibold">Screenshot attached</div>
              <div className="text-neutral-500">Will be sent with next transcription</div>
            </div>
            <button type="button" aria-label="Remove screenshot" className={cn(SMALL_BUTTON, "ml-auto")} onClick={() => controller.removeScreenshot()}>
              <X className="h-3.5 w-3.5" />
            </button>
          </div>
        ) : null}
        {state.error && !state.setupRequired ? (
          <div role="alert" data-testid="panel-error" className="rounded-lg border border-red-200 bg-red-50 p-2 text-xs text-red-700 dark:border-red-900 dark:bg-red-950 dark:text-red-300">
            <div className="font-semibold">Error</div>
            {state.error}
          </div>
        ) : null}
        {state.setupRequired ? (
          <SetupBox sa={sa} />
        ) : state.mode === "live" ? (
          <LiveBox sa={sa} />
        ) : (
          <>
            <RecordingBox sa={sa} />
            <ResultsBox sa={sa} />
            <SettingsBox sa={sa} />
            <HelpBox sa={sa} />
          </>
        )}
      </div>
      {showQuick ? <QuickActions sa={sa} /> : null}
    </div>
  );
}
