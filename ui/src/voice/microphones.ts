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
  /** Present on a real page; used once to make the web view show the devices. */
  getUserMedia?(constraints: MediaStreamConstraints): Promise<MediaStream>;
}

function mediaDevices(): DeviceSource | null {
  return typeof navigator !== "undefined" && navigator.mediaDevices ? navigator.mediaDevices : null;
}

async function audioInputs(source: DeviceSource): Promise<MediaDeviceInfo[]> {
  const devices = await source.enumerateDevices();
  return devices.filter((d) => d.kind === "audioinput" && d.deviceId !== "communications");
}

// One short open per page (per device source): the web view then shows ids and names for the
// rest of the page's life. A failed open (no microphone) is not remembered, so a microphone
// plugged in later can still be found.
const unlocking = new WeakMap<DeviceSource, Promise<boolean>>();

function unlockDevices(source: DeviceSource): Promise<boolean> {
  const pending = unlocking.get(source);
  if (pending) return pending;
  const open = source.getUserMedia;
  if (!open) return Promise.resolve(false);
  const attempt = open
    .call(source, { audio: true })
    .then((stream) => {
      for (const track of stream.getTracks()) track.stop();
      return true;
    })
    .catch(() => {
      unlocking.delete(source);
      return false;
    });
  unlocking.set(source, attempt);
  return attempt;
}

/**
 * Audio inputs as {id, name, is_default}, for the recorders and the audio page alike. Until the
 * page has used the microphone once, the web view hides the inputs behind one nameless entry
 * with an empty id; a short open of the default microphone (the app's pages are allowed it,
 * the stream is released at once) shows them all. Chromium lists the system default as
 * "default" (and "communications" on some systems, which is left out).
 */
export async function listMicrophones(source: DeviceSource | null = mediaDevices()): Promise<Microphone[]> {
  if (source === null) return [];
  let inputs = await audioInputs(source);
  if (inputs.some((d) => d.deviceId === "") && (await unlockDevices(source))) inputs = await audioInputs(source);
  return inputs
    .filter((d) => d.deviceId !== "")
    .map((d, i) => ({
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
