// The audio page's device lists and the stored choice kept valid against them.
import { invoke } from "@/bus";
import type { DeviceChoice, SelectedAudioDevices } from "@/engine/settings";

export interface AudioDevice {
  id: string;
  name: string;
  is_default: boolean;
}

export interface DeviceLists {
  inputs: AudioDevice[];
  outputs: AudioDevice[];
}

function readDevice(value: unknown): AudioDevice | null {
  if (typeof value !== "object" || value === null) return null;
  const r = value as Record<string, unknown>;
  if (typeof r["id"] !== "string" || typeof r["name"] !== "string") return null;
  return { id: r["id"], name: r["name"], is_default: r["is_default"] === true };
}

/** The core's list, keeping only well-formed records; anything but a list is an error. */
export function readDeviceList(value: unknown): AudioDevice[] {
  if (!Array.isArray(value)) throw new Error("The device list is not a list");
  return value.map(readDevice).filter((d): d is AudioDevice => d !== null);
}

/** The system-audio outputs the core can record from (their monitor sources). */
export async function listOutputs(): Promise<AudioDevice[]> {
  return readDeviceList(await invoke<unknown>("get_output_devices", {}));
}

function replacement(list: readonly AudioDevice[]): DeviceChoice {
  const device = list.find((d) => d.is_default) ?? list[0];
  return device ? { id: device.id, name: device.name } : { id: "", name: "" };
}

/**
 * The stored choice with each device that is not in its list replaced by the list's default,
 * else its first device, else empty. `changed` says whether it must be stored again.
 */
export function correctSelection(
  selected: SelectedAudioDevices,
  lists: DeviceLists,
): { selection: SelectedAudioDevices; changed: boolean } {
  const inputOk = lists.inputs.some((d) => d.id === selected.input.id);
  const outputOk = lists.outputs.some((d) => d.id === selected.output.id);
  if (inputOk && outputOk) return { selection: selected, changed: false };
  return {
    selection: {
      input: inputOk ? selected.input : replacement(lists.inputs),
      output: outputOk ? selected.output : replacement(lists.outputs),
    },
    changed: true,
  };
}

/** The path to the desktop's sound settings where the default devices are chosen. */
export const SOUND_SETTINGS_PATHS = {
  input: "Sound Settings → Input Devices",
  output: "Sound Settings → Output Devices",
} as const;
