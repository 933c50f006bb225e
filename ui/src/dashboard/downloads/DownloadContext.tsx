// The download context of a routed window: one tracker, its state as React state.
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { DownloadTracker, type ActiveDownload } from "./download-tracker";

export interface Downloads {
  activeDownload: ActiveDownload | null;
  startDownload(modelId: string, modelType: "whisper", modelName: string): void;
  cancelDownload(): void;
  dismissToast(): void;
}

const DownloadContext = createContext<Downloads | null>(null);

export function DownloadProvider({ children }: { children: ReactNode }) {
  const [tracker] = useState(() => new DownloadTracker());
  const [activeDownload, setActiveDownload] = useState<ActiveDownload | null>(tracker.activeDownload);

  useEffect(() => {
    const unsubscribe = tracker.subscribe(setActiveDownload);
    tracker.attach().catch((error: unknown) => console.error("Failed to listen for download events:", error));
    return () => {
      unsubscribe();
      tracker.dispose();
    };
  }, [tracker]);

  const value = useMemo<Downloads>(
    () => ({
      activeDownload,
      startDownload: (modelId, modelType, modelName) => void tracker.startDownload(modelId, modelType, modelName),
      cancelDownload: () => tracker.cancelDownload(),
      dismissToast: () => tracker.dismissToast(),
    }),
    [activeDownload, tracker],
  );
  return <DownloadContext.Provider value={value}>{children}</DownloadContext.Provider>;
}

const NO_DOWNLOADS: Downloads = {
  activeDownload: null,
  startDownload: () => console.error("Failed to start download:", "no download context"),
  cancelDownload: () => {},
  dismissToast: () => {},
};

/** The window's download context; outside a provider nothing downloads. */
export function useDownloads(): Downloads {
  return useContext(DownloadContext) ?? NO_DOWNLOADS;
}
