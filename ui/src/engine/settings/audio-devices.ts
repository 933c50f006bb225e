import { STORAGE_KEYS } from "./keys";
import { isRecord, readStoredJson, stringOr } from "./json";
import { safeLocalStorage } from "./safe-storage";

export interface DeviceChoice {
  id: string;
  name: string;
}

/** Empty ids mean the system default device. */
export interface SelectedAudioDevices {
  input: DeviceChoice;
  output: DeviceChoice;
}

export function defaultSelectedAudioDevices(): SelectedAudioDevices {
  return { input: { id: "", name: "" }, output: { id: "", name: "" } };
}

function choice(value: unknown): DeviceChoice {
  const r = isRecord(value) ? value : {};
  return { id: stringOr(r["id"], ""), name: stringOr(r["name"], "") };
}

/** The stored choice; null when none is stored or it is not a record. */
export function readSelectedAudioDevices(): SelectedAudioDevices | null {
  const stored = readStoredJson(STORAGE_KEYS.SELECTED_AUDIO_DEVICES);
  if (stored.kind === "missing") return null;
  if (stored.kind === "invalid" || !isRecord(stored.value)) {
    console.error("Failed to parse selected audio devices");
    return null;
  }
  return { input: choice(stored.value["input"]), output: choice(stored.value["output"]) };
}

export function writeSelectedAudioDevices(devices: SelectedAudioDevices): void {
  safeLocalStorage.setItem(STORAGE_KEYS.SELECTED_AUDIO_DEVICES, JSON.stringify(devices));
}
