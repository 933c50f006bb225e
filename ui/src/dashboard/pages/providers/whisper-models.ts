// The core's local speech models as the dashboard pages read them.
import { invoke } from "@/bus";

/** One catalogue entry, as "whisper_list_models" lists it. */
export interface WhisperModel {
  id: string;
  name: string;
  description: string;
  size_bytes: number;
  size_label: string;
  download_url: string;
  filename: string;
  is_downloaded: boolean;
}

export function listWhisperModels(): Promise<WhisperModel[]> {
  return invoke<WhisperModel[]>("whisper_list_models");
}

export async function getActiveWhisperModel(): Promise<string | null> {
  const active = await invoke<string | null>("whisper_get_active_model");
  return typeof active === "string" && active !== "" ? active : null;
}

/** "Base English (~140MB) ✓": name, size label, and a check when on disk. */
export function modelOptionLabel(model: WhisperModel): string {
  return `${model.name} (${model.size_label})${model.is_downloaded ? " ✓" : ""}`;
}

/** The model to show first: the one chosen, else the first on disk, else the first. */
export function initialModel(models: readonly WhisperModel[], chosen: string): string {
  if (chosen !== "" && models.some((m) => m.id === chosen)) return chosen;
  return (models.find((m) => m.is_downloaded) ?? models[0])?.id ?? "";
}
