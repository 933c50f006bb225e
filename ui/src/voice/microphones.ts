// The page's own microphones. getUserMedia only understands the page's device ids, so the
// stored choice and every recorder go through this list, never the core's device names.

export interface Microphone {
  id: string;
  name: string;
  is_default: boolean;
}

export const MICROPHONE_GONE_NOTICE = "The chosen microphone is not connected; using the default microphone.";

interface DeviceSource {
  enumerateDevices(): Promise<MediaDeviceInfo[]>;
}

function mediaDevices(): DeviceSource | null {
  return typeof navigator !== "undefined" && navigator.mediaDevices ? navigator.mediaDevices : null;
}

/**
 * Audio inputs as {id, name, is_default}. Chromium lists the system default as "default"
 * (and "communications" on some systems, which is left out).
 */
export async function listMicrophones(source: DeviceSource | null = mediaDevices()): Promise<Microphone[]> {
  if (source === null) return [];
  const devices = await source.enumerateDevices();
  const inputs = devices.filter((d) => d.kind === "audioinput" && d.deviceId !== "communications");
  return inputs.map((d, i) => ({
    id: d.deviceId,
    name: d.label !== "" ? d.label : `Microphone ${i + 1}`,
    is_default: d.deviceId === "default",
  }));
}

export interface MicrophoneChoice {
  /** The id to require; undefined records from the default microphone. */
  deviceId: string | undefined;
  /** Set when the stored microphone is gone and the default is used instead. */
  notice: string | null;
}

/** The stored input id checked against the page's list. */
export async function chooseMicrophone(
  storedId: string | undefined,
  source: DeviceSource | null = mediaDevices(),
): Promise<MicrophoneChoice> {
  if (!storedId || storedId === "default") return { deviceId: undefined, notice: null };
  let list: Microphone[];
  try {
    list = await listMicrophones(source);
  } catch {
    return { deviceId: undefined, notice: MICROPHONE_GONE_NOTICE };
  }
  if (list.some((m) => m.id === storedId)) return { deviceId: storedId, notice: null };
  return { deviceId: undefined, notice: MICROPHONE_GONE_NOTICE };
}

/** Audio constraints for a chosen device, with the given processing. */
export function microphoneConstraints(
  deviceId: string | undefined,
  processing: Pick<MediaTrackConstraints, "echoCancellation" | "autoGainControl" | "noiseSuppression"> = {},
): MediaStreamConstraints {
  const audio: MediaTrackConstraints = { channelCount: 1, ...processing };
  // The id was just found in the page's own list, so it can be required.
  if (deviceId !== undefined) audio.deviceId = { exact: deviceId };
  return { audio };
}
