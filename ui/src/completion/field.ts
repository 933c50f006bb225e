// The question field's own handlers, the same for the overlay and the
// dashboard's conversation view: Enter submits, pasted or picked images attach.
import { imageFiles, pastedImageFiles, type AttachedFile } from "./attachments";
import type { StateStore } from "./state-store";

/** A key press as the controllers need it (React's or the DOM's). */
export interface KeyPress {
  key: string;
  shiftKey: boolean;
  isComposing?: boolean;
  nativeEvent?: { isComposing?: boolean };
  preventDefault(): void;
}

export interface PasteLike {
  clipboardData: DataTransfer | null;
  preventDefault(): void;
}

export function isComposing(event: KeyPress): boolean {
  return event.isComposing === true || event.nativeEvent?.isComposing === true;
}

interface FieldState {
  input: string;
  isLoading: boolean;
  attachedFiles: AttachedFile[];
  isFilesPopoverOpen: boolean;
}

export function fieldOperations(
  store: StateStore<FieldState>,
  submit: () => Promise<unknown>,
  addFilesInOrder: (files: File[]) => Promise<void>,
) {
  return {
    handleFileSelect: (files: Iterable<File> | ArrayLike<File> | null | undefined) => addFilesInOrder(imageFiles(files)),
    handleKeyPress(event: KeyPress) {
      // Enter in an input method's composition picks a candidate, it does not send.
      if (event.key !== "Enter" || event.shiftKey || isComposing(event)) return;
      event.preventDefault();
      const state = store.get();
      if (!state.isLoading && state.input.trim() !== "") void submit();
    },
    async handlePaste(event: PasteLike) {
      const files = pastedImageFiles(event.clipboardData);
      if (files.length === 0) return;
      event.preventDefault();
      await addFilesInOrder(files);
    },
    onRemoveAllFiles: () => store.set({ attachedFiles: [], isFilesPopoverOpen: false }),
  };
}
