import { forwardRef } from "react";
import { ImagePlus, Trash2, X } from "lucide-react";
import { cn } from "@/components/ui/cn";
import { MAX_FILES, type AttachedFile } from "@/completion";
import { attachmentsTitle, megabytes } from "./format";
import { ADD_MORE_IMAGES, CLOSE, REMOVE_ALL_IMAGES, REMOVE_IMAGE } from "./texts";
import { FLOATING_POPOVER_ATTRIBUTE } from "./window-resize";

export interface AttachmentsPopoverProps {
  files: readonly AttachedFile[];
  onRemove(id: string): void;
  onRemoveAll(): void;
  onAddMore(): void;
  onClose(): void;
}

/** The attached images with their sizes; more can be added up to the limit. */
export const AttachmentsPopover = forwardRef<HTMLDivElement, AttachmentsPopoverProps>(function AttachmentsPopover(
  { files, onRemove, onRemoveAll, onAddMore, onClose },
  ref,
) {
  const full = files.length >= MAX_FILES;
  return (
    <div
      ref={ref}
      {...{ [FLOATING_POPOVER_ATTRIBUTE]: "" }}
      data-testid="attachments-popover"
      role="dialog"
      aria-label={attachmentsTitle(files.length)}
      className="overlay-surface absolute right-1.5 top-0 z-30 flex w-[380px] flex-col overflow-hidden rounded-xl border border-neutral-200 shadow-lg dark:border-neutral-700"
    >
      <div className="flex items-center border-b border-neutral-200 px-3 py-2 dark:border-neutral-700">
        <h2 className="text-sm font-semibold text-neutral-900 dark:text-neutral-100">{attachmentsTitle(files.length)}</h2>
        <button
          type="button"
          aria-label={CLOSE}
          title={CLOSE}
          onClick={onClose}
          className="ml-auto inline-flex h-7 w-7 items-center justify-center rounded-md text-neutral-600 hover:bg-neutral-100 dark:text-neutral-300 dark:hover:bg-neutral-800"
        >
          <X className="h-4 w-4" aria-hidden="true" />
        </button>
      </div>
      <ul
        data-testid="attachment-list"
        data-columns={files.length >= 3 ? 2 : 1}
        className={cn("scrollbar-slim grid max-h-[360px] gap-2 overflow-y-auto p-3", files.length >= 3 ? "grid-cols-2" : "grid-cols-1")}
      >
        {files.map((file) => (
          <li
            key={file.id}
            className="flex min-w-0 items-center gap-2 rounded-lg border border-neutral-200 p-1.5 dark:border-neutral-700"
          >
            <img
              src={`data:${file.type};base64,${file.base64}`}
              alt={file.name}
              className="h-10 w-10 shrink-0 rounded-md object-cover"
            />
            <div className="flex min-w-0 flex-1 flex-col">
              <span className="truncate text-xs font-medium text-neutral-900 dark:text-neutral-100">{file.name}</span>
              <span className="text-[11px] text-neutral-500 dark:text-neutral-400">{megabytes(file.size)}</span>
            </div>
            <button
              type="button"
              aria-label={REMOVE_IMAGE}
              title={REMOVE_IMAGE}
              onClick={() => onRemove(file.id)}
              className="inline-flex h-6 w-6 shrink-0 items-center justify-center rounded-md text-neutral-500 hover:bg-neutral-100 hover:text-red-600 dark:hover:bg-neutral-800"
            >
              <X className="h-3.5 w-3.5" aria-hidden="true" />
            </button>
          </li>
        ))}
      </ul>
      <div className="flex gap-2 border-t border-neutral-200 p-2 dark:border-neutral-700">
        <button
          type="button"
          disabled={full}
          onClick={onAddMore}
          className="inline-flex h-8 flex-1 items-center justify-center gap-1.5 rounded-md border border-neutral-200 text-xs font-medium text-neutral-800 hover:bg-neutral-100 disabled:pointer-events-none disabled:opacity-50 dark:border-neutral-700 dark:text-neutral-100 dark:hover:bg-neutral-800"
        >
          <ImagePlus className="h-3.5 w-3.5" aria-hidden="true" />
          {full ? `${ADD_MORE_IMAGES} (${MAX_FILES} max)` : ADD_MORE_IMAGES}
        </button>
        <button
          type="button"
          onClick={onRemoveAll}
          className="inline-flex h-8 flex-1 items-center justify-center gap-1.5 rounded-md border border-red-200 text-xs font-medium text-red-700 hover:bg-red-50 dark:border-red-900 dark:text-red-300 dark:hover:bg-red-950/60"
        >
          <Trash2 className="h-3.5 w-3.5" aria-hidden="true" />
          {REMOVE_ALL_IMAGES}
        </button>
      </div>
    </div>
  );
});
