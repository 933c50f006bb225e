import { describe, expect, it, vi } from "vitest";
import { chooseMicrophone, listMicrophones, MICROPHONE_GONE_NOTICE } from "./microphones";

type Info = Pick<MediaDeviceInfo, "kind" | "deviceId" | "label">;

const input = (deviceId: string, label: string): Info => ({ kind: "audioinput", deviceId, label });
// What the web view shows before the page has opened a microphone.
const HIDDEN: Info[] = [input("", ""), { kind: "audiooutput", deviceId: "", label: "" }];
const SHOWN: Info[] = [
  input("default", "Default"),
  input("communications", "Communications"),
  input("a1", "Headset"),
  input("a2", ""),
  { kind: "audiooutput", deviceId: "o1", label: "Speakers" },
];

/** A device source whose n-th list is lists[n] (the last one repeats); the open grants or fails. */
function source(lists: Info[][], open: "grant" | "fail" = "grant") {
  let call = 0;
  const stop = vi.fn();
  const enumerateDevices = vi.fn(async () => lists[Math.min(call++, lists.length - 1)] as MediaDeviceInfo[]);
  const getUserMedia = vi.fn(async () => {
    if (open === "fail") throw new DOMException("Requested device not found", "NotFoundError");
    return { getTracks: () => [{ stop }] } as unknown as MediaStream;
  });
  return { enumerateDevices, getUserMedia, stop };
}

describe("listMicrophones", () => {
  it("opens the default microphone once when the list is hidden, releases it, then lists every input", async () => {
    const media = source([HIDDEN, SHOWN]);
    expect(await listMicrophones(media)).toEqual([
      { id: "default", name: "Default", is_default: true },
      { id: "a1", name: "Headset", is_default: false },
      { id: "a2", name: "Microphone 3", is_default: false },
    ]);
    expect(media.getUserMedia).toHaveBeenCalledWith({ audio: true });
    expect(media.stop).toHaveBeenCalledTimes(1); // not left recording
  });

  it("does not open anything when the list is already shown", async () => {
    const media = source([SHOWN]);
    expect((await listMicrophones(media)).map((d) => d.id)).toEqual(["default", "a1", "a2"]);
    expect(media.getUserMedia).not.toHaveBeenCalled();
  });

  it("opens at most once per page, however many lists are asked for at the same time or later", async () => {
    // The list stays hidden (a web view that never shows it): later calls must not open again.
    const media = source([HIDDEN]);
    await Promise.all([listMicrophones(media), listMicrophones(media), listMicrophones(media)]);
    await listMicrophones(media);
    expect(media.getUserMedia).toHaveBeenCalledTimes(1);
  });

  it("lists none when no microphone can be opened, and tries again on the next call", async () => {
    const media = source([HIDDEN], "fail");
    expect(await listMicrophones(media)).toEqual([]);
    expect(await listMicrophones(media)).toEqual([]);
    expect(media.getUserMedia).toHaveBeenCalledTimes(2);
  });

  it("lists none without any device source", async () => {
    expect(await listMicrophones(null)).toEqual([]);
  });
});

describe("chooseMicrophone", () => {
  it.each([
    { stored: undefined, lists: [SHOWN], deviceId: undefined, notice: null },
    { stored: "default", lists: [SHOWN], deviceId: undefined, notice: null },
    { stored: "a1", lists: [SHOWN], deviceId: "a1", notice: null },
    // Before the page's first recording the ids are hidden: the stored one is still found.
    { stored: "a1", lists: [HIDDEN, SHOWN], deviceId: "a1", notice: null },
    { stored: "unplugged", lists: [SHOWN], deviceId: undefined, notice: MICROPHONE_GONE_NOTICE },
  ])("stored $stored over $lists.length list(s) → $deviceId", async ({ stored, lists, deviceId, notice }) => {
    expect(await chooseMicrophone(stored, source(lists))).toEqual({ deviceId, notice });
  });

  it("falls back to the default with the notice when the list cannot be read", async () => {
    const broken = { enumerateDevices: () => Promise.reject(new Error("gone")) };
    expect(await chooseMicrophone("a1", broken)).toEqual({ deviceId: undefined, notice: MICROPHONE_GONE_NOTICE });
  });
});
