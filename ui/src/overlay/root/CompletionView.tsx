import { useEffect, useRef, type ReactNode, type RefObject } from "react";
import { LayoutDashboard, MessageSquare, Monitor, MousePointer2, Paperclip } from "lucide-react";
import { useApp } from "@/app";
import { invoke } from "@/bus";
import { cn } from "@/components/ui/cn";
import { Spinner } from "@/components/ui/spinner";
import { MAX_FILES, useCompletion, type Completion } from "@/completion";
import { useShortcutCallbacks } from "@/shortcuts";
import { AnswerPopover } from "./AnswerPopover";
import { AttachmentsPopover } from "./AttachmentsPopover";
import { ConversationPopover } from "./ConversationPopover";
import { DragHandle } from "./DragHandle";
import { isMacPlatform, screenshotTooltip } from "./format";
import { ATTACH_IMAGES, INPUT_PLACEHOLDER, OPEN_DASHBOARD, SHOW_CONVERSATION } from "./texts";
import { useContentProtection } from "./useContentProtection";
import { useDismissable } from "./useDismissable";
import { useWindowResize } from "./useWindowResize";
import { VisibleStrip } from "./VisibleStrip";

/** Places for the controls of system audio and voice input, in bar order. */
export interface BarSlots {
  /** The system-audio button, first in the bar. */
  systemAudio?: ReactNode;
  /** The voice-to-text button, when voice-to-text is enabled. */
  voiceToText?: ReactNode;
  /** While system audio is captured: the level meter and status line, in place of the question controls. */
  capture?: ReactNode;
  /** The microphone control, before the field; it asks and reports through the bar's controller. */
  microphone?: (completion: Completion) => ReactNode;
  /** The system-audio panel, under the bar. */
  panel?: ReactNode;
}

const ICON_BUTTON =
  "relative inline-flex h-9 w-9 shrink-0 items-center justify-center rounded-lg text-neutral-700 transition-colors hover:bg-neutral-100 disabled:pointer-events-none disabled:opacity-40 dark:text-neutral-200 dark:hover:bg-neutral-800";

function openDashboard() {
  invoke("open_dashboard", {}).catch((error: unknown) => console.error("Failed to open dashboard:", error));
}

/** The bar with its question field, and the popovers under it. */
export function CompletionView({ slots = {} }: { slots?: BarSlots }) {
  const app = useApp();
  const invisibleMode = app.customizable.invisibleMode.isEnabled;
  const protection = useContentProtection();
  const { resizeWindow } = useWindowResize({ bar: { invisibleMode, protectionAvailable: protection } });
  // The answer's text redraws its body only, never the bar.
  const completion = useCompletion({ resizeWindow, answerApart: true });
  const {
    input,
    isLoading,
    attachedFiles,
    conversationHistory,
    currentConversationId,
    isPopoverOpen,
    messageHistoryOpen,
    isFilesPopoverOpen,
    isScreenshotLoading,
    inputRef,
  } = completion;
  const config = app.screenshotConfiguration;

  useShortcutCallbacks({
    focusInput: () => inputRef.current?.focus(),
    takeScreenshot: () => void completion.captureScreenshot(),
    toggleAudio: slots.microphone ? () => completion.toggleVoiceInput() : undefined,
  });

  const fileInputRef = useRef<HTMLInputElement>(null);
  const answerRef = useRef<HTMLDivElement>(null);
  const conversationRef = useRef<HTMLDivElement>(null);
  const conversationButtonRef = useRef<HTMLButtonElement>(null);
  const attachmentsRef = useRef<HTMLDivElement>(null);
  const attachButtonRef = useRef<HTMLButtonElement>(null);

  // The field is the answer's toggle: a press into it closes the answer like one outside.
  useDismissable(isPopoverOpen, answerRef, () => {
    if (!completion.isLoading && !completion.keepEngaged) completion.reset();
  });
  useDismissable(messageHistoryOpen, conversationRef, () => completion.setMessageHistoryOpen(false), conversationButtonRef);
  useDismissable(isFilesPopoverOpen, attachmentsRef, () => completion.setIsFilesPopoverOpen(false), attachButtonRef);

  const pickFiles = () => fileInputRef.current?.click();
  const onAttach = () => {
    if (attachedFiles.length === 0) pickFiles();
    else completion.setIsFilesPopoverOpen(!isFilesPopoverOpen);
  };

  const showConversationButton = !isLoading && currentConversationId !== null && conversationHistory.length > 0;
  // A popover whose content went away is closed, so that the panel can shrink.
  const { setMessageHistoryOpen, setIsFilesPopoverOpen } = completion;
  useEffect(() => {
    if (messageHistoryOpen && !showConversationButton) setMessageHistoryOpen(false);
  }, [messageHistoryOpen, showConversationButton, setMessageHistoryOpen]);
  useEffect(() => {
    if (isFilesPopoverOpen && attachedFiles.length === 0) setIsFilesPopoverOpen(false);
  }, [isFilesPopoverOpen, attachedFiles.length, setIsFilesPopoverOpen]);
  const screenshotLabel = screenshotTooltip(config, attachedFiles.length);
  const full = attachedFiles.length >= MAX_FILES;

  return (
    <div className="flex w-[600px] flex-col">
      <div className="h-[54px] p-1.5">
        <div className="overlay-surface on-window flex h-full items-center gap-1 rounded-xl border border-neutral-200 px-1.5 shadow-sm dark:border-neutral-700">
          {slots.systemAudio}
          {slots.voiceToText}
          {slots.capture ?? (
            <>
              {slots.microphone?.(completion)}
              <div className="relative min-w-0 flex-1">
                <input
                  ref={inputRef as RefObject<HTMLInputElement>}
                  data-testid="overlay-input"
                  type="text"
                  value={input}
                  placeholder={INPUT_PLACEHOLDER}
                  disabled={isLoading}
                  onChange={(event) => completion.setInput(event.target.value)}
                  onKeyDown={completion.handleKeyPress}
                  onPaste={completion.handlePaste}
                  className={cn(
                    "h-9 w-full rounded-lg border border-transparent bg-transparent px-3 text-sm text-neutral-900 placeholder:text-neutral-500 focus:border-neutral-300 focus:outline-none disabled:opacity-60 dark:text-neutral-100 dark:placeholder:text-neutral-400 dark:focus:border-neutral-600",
                    (isLoading || showConversationButton) && "pr-14",
                  )}
                />
                <div className="absolute inset-y-0 right-1.5 flex items-center">
                  {isLoading ? (
                    <Spinner className="text-neutral-500" label="Answering" />
                  ) : showConversationButton ? (
                    <button
                      ref={conversationButtonRef}
                      type="button"
                      data-testid="conversation-button"
                      aria-label={SHOW_CONVERSATION}
                      title={SHOW_CONVERSATION}
                      aria-expanded={messageHistoryOpen}
                      onClick={() => completion.setMessageHistoryOpen(!messageHistoryOpen)}
                      className="inline-flex h-7 items-center gap-1 rounded-md bg-neutral-100 px-2 text-xs font-medium text-neutral-700 hover:bg-neutral-200 dark:bg-neutral-800 dark:text-neutral-200 dark:hover:bg-neutral-700"
                    >
                      <MessageSquare className="h-3.5 w-3.5" aria-hidden="true" />
                      <span data-testid="conversation-count">{conversationHistory.length}</span>
                    </button>
                  ) : null}
                </div>
              </div>
              <button
                type="button"
                data-testid="screenshot-button"
                aria-label={screenshotLabel}
                title={screenshotLabel}
                data-mode={config.enabled ? "screen" : "selection"}
                disabled={full || isLoading || isScreenshotLoading}
                onClick={() => void completion.captureScreenshot()}
                className={ICON_BUTTON}
              >
                {isScreenshotLoading ? (
                  <Spinner label="Taking screenshot" />
                ) : config.enabled ? (
                  <Monitor className="h-4 w-4" aria-hidden="true" data-icon="screen" />
                ) : (
                  <MousePointer2 className="h-4 w-4" aria-hidden="true" data-icon="pointer" />
                )}
              </button>
              <button
                ref={attachButtonRef}
                type="button"
                data-testid="attach-button"
                aria-label={ATTACH_IMAGES}
                title={ATTACH_IMAGES}
                aria-expanded={isFilesPopoverOpen}
                disabled={isLoading}
                onClick={onAttach}
                className={ICON_BUTTON}
              >
                <Paperclip className="h-4 w-4" aria-hidden="true" />
                {attachedFiles.length > 0 ? (
                  <span
                    data-testid="attach-count"
                    className="absolute -right-0.5 -top-0.5 flex h-4 min-w-4 items-center justify-center rounded-full bg-neutral-900 px-1 text-[10px] font-semibold text-white dark:bg-neutral-100 dark:text-neutral-900"
                  >
                    {attachedFiles.length}
                  </span>
                ) : null}
              </button>
              <button
                type="button"
                data-testid="dashboard-button"
                aria-label={OPEN_DASHBOARD}
                title={OPEN_DASHBOARD}
                onClick={openDashboard}
                className={ICON_BUTTON}
              >
                <LayoutDashboard className="h-4 w-4" aria-hidden="true" />
              </button>
            </>
          )}
          <DragHandle />
        </div>
      </div>
      {/* After the field, so that the first input of the page is the question. */}
      <input
        ref={fileInputRef}
        data-testid="file-input"
        type="file"
        accept="image/*"
        multiple
        hidden
        onChange={completion.handleFileSelect}
      />
      {!invisibleMode || !protection ? <VisibleStrip /> : null}
      <div className="relative">
        {isPopoverOpen ? (
          <AnswerPopover
            ref={answerRef}
            response={completion.response}
            answer={completion.answer}
            followAnswer={completion.followAnswer}
            error={completion.error}
            isLoading={isLoading}
            keepEngaged={completion.keepEngaged}
            conversationHistory={conversationHistory}
            responseAreaRef={completion.responseAreaRef}
            cancel={completion.cancel}
            reset={completion.reset}
            setKeepEngaged={completion.setKeepEngaged}
            startNewConversation={completion.startNewConversation}
            toggleKeepEngaged={completion.toggleKeepEngaged}
            mac={isMacPlatform()}
          />
        ) : null}
        {messageHistoryOpen && showConversationButton ? (
          <ConversationPopover
            ref={conversationRef}
            messages={conversationHistory}
            onNewChat={() => {
              completion.startNewConversation();
              completion.setMessageHistoryOpen(false);
            }}
            onClose={() => completion.setMessageHistoryOpen(false)}
          />
        ) : null}
        {isFilesPopoverOpen && attachedFiles.length > 0 ? (
          <AttachmentsPopover
            ref={attachmentsRef}
            files={attachedFiles}
            onRemove={completion.removeFile}
            onRemoveAll={completion.onRemoveAllFiles}
            onAddMore={pickFiles}
            onClose={() => completion.setIsFilesPopoverOpen(false)}
          />
        ) : null}
        {slots.panel}
      </div>
    </div>
  );
}
