import { afterEach, describe, expect, it, vi } from "vitest";
import { listMicrophones } from "./audio-devices";

type Info = Pick<MediaDeviceInfo, "kind" | "deviceId" | "label">;

const input = (deviceId: string, label: string): Info => ({ kind: "audioinput", deviceId, label });
const HIDDEN: Info[] = [input("", ""), { kind: "audiooutput", deviceId: "", label: "" }];
const SHOWN: Info[] = [
  input("default", "Default"),
  input("communications", "Communications"),
  input("a1", "Headset"),
  input("a2", ""),
  { kind: "audiooutput", deviceId: "o1", label: "Speakers" },
];

function install(lists: Info[][], open: () => Promise<MediaStream>) {
  let call = 0;
  const enumerateDevices = vi.fn(async () => lists[Math.min(call++, lists.length - 1)] as MediaDeviceInfo[]);
  const getUserMedia = vi.fn(open);
  Object.defineProperty(navigator, "mediaDevices", { configurable: true, value: { enumerateDevices, getUserMedia } });
  return { enumerateDevices, getUserMedia };
}

afterEach(() => {
  Reflect.deleteProperty(navigator, "mediaDevices");
});

describe("the page's microphones", () => {
  it("opens the default microphone once when the web view hides the list, then lists every input", async () => {
    const stop = vi.fn();
    const media = install([HIDDEN, SHOWN], async () => ({ getTracks: () => [{ stop }] }) as unknown as MediaStream);
    expect(await listMicrophones()).toEqual([
      { id: "default", name: "Default", is_default: true },
      { id: "a1", name: "Headset", is_default: false },
      { id: "a2", name: "Microphone 3", is_default: false },
    ]);
    expect(media.getUserMedia).toHaveBeenCalledWith({ audio: true });
    expect(stop).toHaveBeenCalledTimes(1); // not left recording
  });

  it("does not open anything when the list is already shown", async () => {
    const media = install([SHOWN], async () => {
      throw new Error("not expected");
    });
    expect((await listMicrophones()).map((d) => d.id)).toEqual(["default", "a1", "a2"]);
    expect(media.getUserMedia).not.toHaveBeenCalled();
  });

  it("lists none when no microphone can be opened", async () => {
    install([HIDDEN], async () => Promise.reject(new DOMException("Requested device not found", "NotFoundError")));
    expect(await listMicrophones()).toEqual([]);
  });
});
