// The setup page's local model choice: which model the download button fetches.
import { useCallback, useEffect, useRef, useState } from "react";
import { useDownloads } from "@/dashboard/downloads";
import { initialModel, listWhisperModels, type WhisperModel } from "../providers/whisper-models";

export interface LocalModelChoice {
  models: WhisperModel[];
  selected: WhisperModel | undefined;
  choose(id: string): void;
  /** The chosen model is downloading now. */
  downloading: boolean;
  download(): void;
}

export function useLocalModelChoice(): LocalModelChoice {
  const downloads = useDownloads();
  const [models, setModels] = useState<WhisperModel[]>([]);
  const [chosen, setChosen] = useState("");
  const mounted = useRef(true);

  const refresh = useCallback(async () => {
    try {
      const list = await listWhisperModels();
      if (!mounted.current) return;
      setModels(list);
      setChosen((current) => initialModel(list, current));
    } catch (error) {
      console.error("Failed to load whisper models:", error);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void refresh();
    return () => {
      mounted.current = false;
    };
  }, [refresh]);

  // A finished download puts the check mark on its model.
  const active = downloads.activeDownload;
  const downloadStatus = active?.status;
  useEffect(() => {
    if (downloadStatus && downloadStatus !== "downloading") void refresh();
  }, [downloadStatus, refresh]);

  const selected = models.find((m) => m.id === chosen);
  return {
    models,
    selected,
    choose: setChosen,
    downloading: active !== null && active.modelId === chosen && active.status === "downloading",
    download: () => selected && downloads.startDownload(selected.id, "whisper", selected.name),
  };
}
