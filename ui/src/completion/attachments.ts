// Attached images: reading picked or pasted files, screenshots, and the limit.
import { blobToBase64 } from "@/engine/providers";
import type { AttachedFileRecord } from "@/store/conversations";
import type { StateStore } from "./state-store";
import { MAX_FILES } from "./texts";

export type AttachedFile = AttachedFileRecord;

export function isImageType(type: string | undefined | null): boolean {
  return typeof type === "string" && type.startsWith("image/");
}

/** Reads a file into an attachment (id: the time of attaching in milliseconds). */
export async function readAttachment(file: File, now: number = Date.now()): Promise<AttachedFile> {
  return {
    id: String(now),
    name: file.name,
    type: file.type,
    base64: await blobToBase64(file),
    size: file.size,
  };
}

export function screenshotAttachment(base64: string, now: number = Date.now()): AttachedFile {
  return { id: String(now), name: `screenshot_${now}.png`, type: "image/png", base64, size: base64.length };
}

/** The images among picked files, in order. */
export function imageFiles(files: Iterable<File> | ArrayLike<File> | null | undefined): File[] {
  if (!files) return [];
  return Array.from(files as ArrayLike<File>).filter((f) => isImageType(f.type));
}

/** Image files among a paste's clipboard items. */
export function pastedImageFiles(data: DataTransfer | null | undefined): File[] {
  if (!data?.items) return [];
  const files: File[] = [];
  for (const item of Array.from(data.items)) {
    if (item.kind !== "file" || !isImageType(item.type)) continue;
    const file = item.getAsFile();
    if (file) files.push(file);
  }
  return files;
}

/** The base64 of every attachment that is an image. */
export function imagesOf(files: readonly AttachedFile[]): string[] {
  return files.filter((f) => isImageType(f.type)).map((f) => f.base64);
}

export function hasRoomFor(files: readonly AttachedFile[]): boolean {
  return files.length < MAX_FILES;
}

/**
 * Appends without passing the limit. Ids are times in milliseconds, so two
 * files attached in the same millisecond would share one: the later one gets
 * the next free number, keeping removeFile exact.
 */
export function appendWithinLimit(files: readonly AttachedFile[], file: AttachedFile): AttachedFile[] | null {
  if (!hasRoomFor(files)) return null;
  let id = Number(file.id);
  if (Number.isFinite(id)) {
    while (files.some((f) => f.id === String(id))) id += 1;
    return [...files, { ...file, id: String(id) }];
  }
  return [...files, file];
}

/** Adding files to a controller's attachment list, shared by the overlay and the dashboard. */
export function attachmentOperations(store: StateStore<{ attachedFiles: AttachedFile[] }>) {
  const attach = (file: AttachedFile): boolean => {
    let added = false;
    store.set((s) => {
      const next = appendWithinLimit(s.attachedFiles, file);
      added = next !== null;
      return next ? { attachedFiles: next } : {};
    });
    return added;
  };

  const addFile = async (file: File): Promise<boolean> => {
    if (store.get().attachedFiles.length >= MAX_FILES) return false;
    try {
      return attach(await readAttachment(file));
    } catch (error) {
      console.error("Failed to process file:", error);
      return false;
    }
  };

  const addFilesInOrder = async (files: File[]) => {
    for (const file of files) {
      if (store.get().attachedFiles.length >= MAX_FILES) return;
      await addFile(file);
    }
  };

  return { attach, addFile, addFilesInOrder };
}
