import { ImagePlus, Loader2, MousePointer2, Monitor, Paperclip, Send, Trash2, X } from "lucide-react";
import { useRef, useState, type RefObject } from "react";
import { Button } from "@/components/ui/button";
import { cn } from "@/components/ui/cn";
import { useApp } from "@/app";
import { attachmentsTitle, MAX_FILES, megabytes, screenshotTooltip, type ChatCompletion } from "@/completion";
import { ConversationMicButton, ConversationRecorder } from "@/voice";

interface PopoverProps {
  chat: ChatCompletion;
  onAddMore(): void;
}

function AttachmentsPopover({ chat, onAddMore }: PopoverProps) {
  const files = chat.attachedFiles;
  const full = files.length >= MAX_FILES;
  return (
    <div
      role="dialog"
      aria-label={attachmentsTitle(files.length)}
      data-testid="attachments-popover"
      className="absolute bottom-full left-0 z-30 mb-2 flex w-[420px] flex-col rounded-lg border border-neutral-200 bg-white shadow-lg"
    >
      <div className="flex items-center border-b border-neutral-200 px-3 py-2">
        <h3 className="flex-1 text-sm font-semibold">{attachmentsTitle(files.length)}</h3>
        <Button variant="ghost" size="icon" aria-label="Close" title="Close" onClick={() => chat.setIsFilesPopoverOpen(false)}>
          <X className="h-4 w-4" />
        </Button>
      </div>
      <ul className={cn("grid h-[320px] content-start gap-2 overflow-y-auto p-3", files.length >= 3 ? "grid-cols-2" : "grid-cols-1")}>
        {files.map((file) => (
          <li key={file.id} className="flex min-w-0 items-center gap-2 rounded-md border border-neutral-200 p-1.5">
            <img src={`data:${file.type};base64,${file.base64}`} alt={file.name} className="h-12 w-12 shrink-0 rounded object-cover" />
            <div className="flex min-w-0 flex-1 flex-col">
              <span className="truncate text-xs font-medium">{file.name}</span>
              <span className="text-[11px] text-neutral-500">{megabytes(file.size)}</span>
            </div>
            <Button variant="ghost" size="icon" aria-label="Remove image" title="Remove image" onClick={() => chat.removeFile(file.id)}>
              <X className="h-3.5 w-3.5" />
            </Button>
          </li>
        ))}
      </ul>
      <div className="flex gap-2 border-t border-neutral-200 p-2">
        <Button variant="outline" size="sm" className="flex-1" disabled={full || chat.isLoading} onClick={onAddMore}>
          <ImagePlus className="h-4 w-4" />
          {full ? `Add More (${MAX_FILES} max)` : "Add More"}
        </Button>
        <Button variant="destructive" size="sm" className="flex-1" onClick={chat.onRemoveAllFiles}>
          <Trash2 className="h-4 w-4" />
          Remove All
        </Button>
      </div>
    </div>
  );
}

/** Continues the conversation: attachments, the microphone's place, a screenshot, the field, send. */
export function ConversationFooter({ chat }: { chat: ChatCompletion }) {
  const { screenshotConfiguration } = useApp();
  const fileInput = useRef<HTMLInputElement>(null);
  const attached = chat.attachedFiles.length;
  const openChooser = () => fileInput.current?.click();
  const ScreenshotIcon = screenshotConfiguration.enabled ? Monitor : MousePointer2;
  const [recording, setRecording] = useState(false);

  return (
    <footer className="flex flex-col gap-2 border-t border-neutral-200 py-3" data-testid="conversation-footer">
      {chat.error && (
        <p role="alert" className="text-sm text-red-600">
          {`Error: ${chat.error}`}
        </p>
      )}
      <div className="relative flex items-end gap-2">
        {chat.isFilesPopoverOpen && attached > 0 && <AttachmentsPopover chat={chat} onAddMore={openChooser} />}
        <input
          ref={fileInput}
          type="file"
          accept="image/*"
          multiple
          hidden
          data-testid="attach-input"
          onChange={chat.handleFileSelect}
        />
        <div className="flex items-center gap-1">
          <Button
            variant="outline"
            size="icon"
            className="relative"
            aria-label="Attach images"
            title="Attach images"
            onClick={() => (attached === 0 ? openChooser() : chat.setIsFilesPopoverOpen(!chat.isFilesPopoverOpen))}
          >
            <Paperclip className="h-4 w-4" />
            {attached > 0 && (
              <span className="absolute -right-1 -top-1 rounded-full bg-neutral-900 px-1.5 text-[10px] text-white">{attached}</span>
            )}
          </Button>
          <ConversationMicButton isRecording={recording} onToggle={() => setRecording((r) => !r)} />
          <Button
            variant="outline"
            size="icon"
            aria-label={screenshotTooltip(screenshotConfiguration, attached)}
            title={screenshotTooltip(screenshotConfiguration, attached)}
            disabled={attached >= MAX_FILES || chat.isLoading || chat.isScreenshotLoading}
            onClick={() => void chat.captureScreenshot()}
          >
            {chat.isScreenshotLoading ? <Loader2 className="h-4 w-4 animate-spin" /> : <ScreenshotIcon className="h-4 w-4" />}
          </Button>
        </div>
        {recording ? (
          <ConversationRecorder
            onTranscriptionComplete={(text) => {
              setRecording(false);
              if (text.trim() !== "") void chat.submit(text);
            }}
            onCancel={() => setRecording(false)}
          />
        ) : (
          <textarea
            ref={chat.inputRef as RefObject<HTMLTextAreaElement>}
            rows={2}
            placeholder="Type a message..."
            data-testid="conversation-input"
            className="min-h-[56px] flex-1 resize-none rounded-md border border-neutral-200 bg-white px-3 py-2 text-sm focus:outline-none focus:ring-2 focus:ring-neutral-400 disabled:opacity-60"
            value={chat.input}
            disabled={chat.isLoading}
            onChange={(e) => chat.setInput(e.target.value)}
            onKeyDown={chat.handleKeyPress}
            onPaste={chat.handlePaste}
          />
        )}
        <Button
          size="icon"
          aria-label="Send message"
          title="Send message"
          disabled={chat.isLoading || chat.input.trim() === ""}
          onClick={() => void chat.submit()}
        >
          {chat.isLoading ? <Loader2 className="h-4 w-4 animate-spin" /> : <Send className="h-4 w-4" />}
        </Button>
      </div>
    </footer>
  );
}
