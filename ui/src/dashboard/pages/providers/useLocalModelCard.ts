// The local speech model card: list, active model, load on choice, download and delete.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/bus";
import { useDownloads } from "@/dashboard/downloads";
import { getActiveWhisperModel, listWhisperModels, type WhisperModel } from "./whisper-models";

export type LocalModelBadge = "Loading" | "Active" | "Downloaded" | "Not Downloaded";

/** How long after a download starts the list is read again. */
export const LIST_REFRESH_DELAY_MS = 1000;

export interface LocalModelCard {
  models: WhisperModel[];
  selected: WhisperModel | undefined;
  activeModel: string | null;
  /** A model is being loaded or deleted. */
  busy: boolean;
  /** The chosen model is downloading now. */
  downloading: boolean;
  badge: LocalModelBadge;
  choose(id: string): void;
  download(): void;
  /** The model the delete dialog asks about, or null. */
  deleteTarget: WhisperModel | null;
  askDelete(): void;
  cancelDelete(): void;
  confirmDelete(): void;
}

export function useLocalModelCard(): LocalModelCard {
  const downloads = useDownloads();
  const [models, setModels] = useState<WhisperModel[]>([]);
  const [selectedId, setSelectedId] = useState("");
  const [activeModel, setActiveModel] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [deleteTarget, setDeleteTarget] = useState<WhisperModel | null>(null);
  const mounted = useRef(true);

  const refresh = useCallback(async () => {
    try {
      const list = await listWhisperModels();
      if (!mounted.current) return;
      setModels(list);
      setSelectedId((chosen) => (chosen !== "" ? chosen : (list[0]?.id ?? "")));
    } catch (error) {
      console.error("Failed to load whisper models:", error);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void refresh();
    getActiveWhisperModel()
      .then((active) => mounted.current && setActiveModel(active))
      .catch((error: unknown) => console.error("Failed to get active model:", error));
    return () => {
      mounted.current = false;
    };
  }, [refresh]);

  // A download that ended (here or in another window) changes what is on disk.
  const downloadStatus = downloads.activeDownload?.status;
  useEffect(() => {
    if (downloadStatus && downloadStatus !== "downloading") void refresh();
  }, [downloadStatus, refresh]);

  const selected = models.find((m) => m.id === selectedId);

  const choose = (id: string) => {
    setSelectedId(id);
    const model = models.find((m) => m.id === id);
    if (!model?.is_downloaded || id === activeModel) return;
    setBusy(true);
    invoke("whisper_load_model", { modelId: id })
      .then(() => mounted.current && setActiveModel(id))
      .catch((error: unknown) => console.error("Auto-load failed:", error))
      .finally(() => mounted.current && setBusy(false));
  };

  const download = () => {
    if (!selected) return;
    downloads.startDownload(selected.id, "whisper", selected.name);
    setTimeout(() => void refresh(), LIST_REFRESH_DELAY_MS);
  };

  const confirmDelete = () => {
    const target = deleteTarget;
    setDeleteTarget(null);
    if (!target) return;
    setBusy(true);
    invoke("whisper_delete_model", { modelId: target.id })
      .then(() => {
        if (!mounted.current) return;
        setActiveModel((active) => (active === target.id ? null : active));
        return refresh();
      })
      .catch((error: unknown) => console.error("Delete failed:", error))
      .finally(() => mounted.current && setBusy(false));
  };

  let badge: LocalModelBadge = "Not Downloaded";
  if (busy) badge = "Loading";
  else if (selected && selected.id === activeModel) badge = "Active";
  else if (selected?.is_downloaded) badge = "Downloaded";

  return {
    models,
    selected,
    activeModel,
    busy,
    downloading:
      selected !== undefined &&
      downloads.activeDownload?.modelId === selected.id &&
      downloads.activeDownload.status === "downloading",
    badge,
    choose,
    download,
    deleteTarget,
    askDelete: () => selected && setDeleteTarget(selected),
    cancelDelete: () => setDeleteTarget(null),
    confirmDelete,
  };
}
