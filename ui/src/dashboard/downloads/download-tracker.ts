// The active model download of one window: started from a page or announced
// by the core's events, followed by them to its end, then dismissed.
import { invoke, listen, type Unlisten } from "@/bus";

export type DownloadStatus = "downloading" | "completed" | "cancelled" | "error";

export interface ActiveDownload {
  modelId: string;
  modelType: "whisper";
  modelName: string;
  /** 0 to 100. */
  progress: number;
  status: DownloadStatus;
  error?: string;
}

/** How long a finished, cancelled or failed download stays shown. */
export const TOAST_DISMISS_DELAY_MS = 3000;
export const DOWNLOAD_FAILED_TEXT = "Download failed. Please check your connection and try again.";

export const DOWNLOAD_EVENTS = [
  "whisper-download-started",
  "whisper-download-progress",
  "whisper-download-completed",
  "whisper-download-failed",
  "whisper-download-cancelled",
] as const;

type Listener = (download: ActiveDownload | null) => void;

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

/** The model an event names: the payload itself, or its model_id member. */
function eventModel(payload: unknown): string | undefined {
  if (typeof payload === "string") return payload;
  if (typeof payload === "object" && payload !== null) {
    const id = (payload as { model_id?: unknown }).model_id;
    if (typeof id === "string") return id;
  }
  return undefined;
}

/**
 * Holds at most one download. The core's events decide its outcome; the
 * download command's own answer only counts when no event told the outcome
 * (a start that fails before any event, or a model already on disk).
 *
 * Not thread-aware: it lives on the page's single thread.
 */
export class DownloadTracker {
  private current: ActiveDownload | null = null;
  private dismissTimer: ReturnType<typeof setTimeout> | null = null;
  private listeners = new Set<Listener>();
  private unlistens: Unlisten[] = [];
  /** Counts starts, so a command's late answer can tell whether it still concerns the shown download. */
  private generation = 0;
  /** The generation whose outcome an event already reported. */
  private settledGeneration = -1;
  private disposed = false;

  get activeDownload(): ActiveDownload | null {
    return this.current;
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Starts hearing the core's download events. */
  async attach(): Promise<void> {
    for (const name of DOWNLOAD_EVENTS) {
      const unlisten = await listen<unknown>(name, (payload) => this.onEvent(name, payload));
      if (this.disposed) unlisten();
      else this.unlistens.push(unlisten);
    }
  }

  /** The window goes away: no listener and no pending dismissal are left behind. */
  dispose(): void {
    this.disposed = true;
    this.clearDismissal();
    for (const unlisten of this.unlistens.splice(0)) unlisten();
    this.listeners.clear();
  }

  startDownload(modelId: string, modelType: "whisper", modelName: string): Promise<void> {
    this.clearDismissal();
    const generation = ++this.generation;
    this.set({ modelId, modelType, modelName, progress: 0, status: "downloading" });
    return invoke<string>("whisper_download_model", { modelId }).then(
      () => {
        // Already on disk answers without events: nothing else would end the toast.
        if (this.unsettled(generation)) this.finish({ status: "completed", progress: 100 });
      },
      (error: unknown) => {
        console.error("Failed to start download:", error);
        // Shown only when no event reported the outcome; the user closes it.
        if (this.unsettled(generation)) this.set({ ...this.current!, status: "error", error: errorText(error) });
      },
    );
  }

  cancelDownload(): void {
    if (this.current?.status !== "downloading") return;
    invoke("whisper_cancel_download").catch((error: unknown) => console.error("Failed to cancel download:", error));
    this.settledGeneration = this.generation;
    this.finish({ status: "cancelled" });
  }

  dismissToast(): void {
    this.clearDismissal();
    this.set(null);
  }

  private unsettled(generation: number): boolean {
    return (
      !this.disposed &&
      generation === this.generation &&
      this.settledGeneration !== generation &&
      this.current?.status === "downloading"
    );
  }

  private onEvent(name: (typeof DOWNLOAD_EVENTS)[number], payload: unknown): void {
    const model = eventModel(payload);
    if (name === "whisper-download-started") {
      if (model === undefined) return;
      if (this.current?.modelId === model) {
        this.set({ ...this.current, status: "downloading", progress: 0, error: undefined });
      } else {
        this.generation += 1;
        this.set({ modelId: model, modelType: "whisper", modelName: model, progress: 0, status: "downloading" });
      }
      return;
    }
    // Another model's download running beside the shown one says nothing about it.
    if (!this.current || (model !== undefined && model !== this.current.modelId)) return;
    switch (name) {
      case "whisper-download-progress": {
        if (this.current.status !== "downloading") return;
        const progress = Number((payload as { progress?: unknown } | null)?.progress);
        if (!Number.isFinite(progress)) return;
        this.set({ ...this.current, progress: Math.min(100, Math.max(0, progress)) });
        return;
      }
      case "whisper-download-completed":
        this.settledGeneration = this.generation;
        this.finish({ status: "completed", progress: 100 });
        return;
      case "whisper-download-cancelled":
        this.settledGeneration = this.generation;
        this.finish({ status: "cancelled" });
        return;
      case "whisper-download-failed":
        this.settledGeneration = this.generation;
        this.finish({ status: "error", error: DOWNLOAD_FAILED_TEXT });
        return;
    }
  }

  /** An outcome: shown, then dropped after the delay unless downloading again by then. */
  private finish(change: Partial<ActiveDownload>): void {
    if (!this.current) return;
    this.set({ ...this.current, ...change });
    this.clearDismissal();
    this.dismissTimer = setTimeout(() => {
      this.dismissTimer = null;
      if (this.current?.status !== "downloading") this.set(null);
    }, TOAST_DISMISS_DELAY_MS);
  }

  private clearDismissal(): void {
    if (this.dismissTimer !== null) clearTimeout(this.dismissTimer);
    this.dismissTimer = null;
  }

  private set(next: ActiveDownload | null): void {
    if (this.disposed) return;
    if (next && next.error === undefined) delete next.error;
    this.current = next;
    for (const listener of [...this.listeners]) listener(next);
  }
}
