// The download context's state machine, fed by a fake core's events and answers.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/bus/testing";
import { DOWNLOAD_FAILED_TEXT, DownloadTracker, TOAST_DISMISS_DELAY_MS } from "./download-tracker";

let fake: FakeBridge;
let tracker: DownloadTracker;

/** Lets queued promise callbacks run without moving the clock. */
const flush = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

beforeEach(async () => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  fake = installFakeBridge();
  tracker = new DownloadTracker();
  await tracker.attach();
});

afterEach(() => {
  tracker.dispose();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const status = () => tracker.activeDownload?.status ?? "none";

describe("DownloadTracker", () => {
  it("follows a download from its start to its completion and drops it 3000 ms later", async () => {
    void tracker.startDownload("base.en", "whisper", "Base English");
    // Shown at once, before the core's first event.
    expect(tracker.activeDownload).toEqual({
      modelId: "base.en",
      modelType: "whisper",
      modelName: "Base English",
      progress: 0,
      status: "downloading",
    });
    const call = await fake.waitForCall("whisper_download_model");
    expect(call.args).toEqual({ modelId: "base.en" });

    fake.fire("whisper-download-started", "base.en");
    for (const progress of [5, 40, 100]) {
      fake.fire("whisper-download-progress", { downloaded: progress, model_id: "base.en", progress, total: 100 });
      await flush();
      expect(tracker.activeDownload?.progress).toBe(progress);
    }
    fake.fire("whisper-download-completed", "base.en");
    fake.resolve(call, "Model 'base.en' downloaded successfully");
    await flush();
    expect(tracker.activeDownload).toMatchObject({ status: "completed", progress: 100, modelName: "Base English" });

    vi.advanceTimersByTime(TOAST_DISMISS_DELAY_MS - 1);
    expect(status()).toBe("completed");
    vi.advanceTimersByTime(1);
    expect(tracker.activeDownload).toBeNull();
  });

  it("a cancel sends the command, shows cancelled at once, and the command's rejection changes nothing", async () => {
    void tracker.startDownload("small", "whisper", "Small English");
    const call = await fake.waitForCall("whisper_download_model");
    fake.handle("whisper_cancel_download", () => "Download cancellation requested");
    tracker.cancelDownload();
    expect(status()).toBe("cancelled");
    expect(fake.callsTo("whisper_cancel_download")).toHaveLength(1);

    // The core then ends the download both ways: rejection and event, in either order.
    fake.reject(call, "Download cancelled for 'small'");
    fake.fire("whisper-download-cancelled", "small");
    await flush();
    expect(tracker.activeDownload).toMatchObject({ status: "cancelled" });
    expect(tracker.activeDownload?.error).toBeUndefined();
    vi.advanceTimersByTime(TOAST_DISMISS_DELAY_MS);
    expect(tracker.activeDownload).toBeNull();
  });

  it("a failure reported by its event shows the fixed text, not the command's, and is dismissed", async () => {
    void tracker.startDownload("base", "whisper", "Base Multilingual");
    const call = await fake.waitForCall("whisper_download_model");
    fake.fire("whisper-download-failed", "base");
    fake.reject(call, "Download error: Connection closed");
    await flush();
    expect(tracker.activeDownload).toMatchObject({ status: "error", error: DOWNLOAD_FAILED_TEXT });
    vi.advanceTimersByTime(TOAST_DISMISS_DELAY_MS);
    expect(tracker.activeDownload).toBeNull();
  });

  it("a start refused before any event shows the command's text and stays until closed", async () => {
    void tracker.startDownload("large-v3", "whisper", "Large V3 (Multilingual)");
    fake.reject(await fake.waitForCall("whisper_download_model"), "Not enough free space for 'large-v3'");
    await flush();
    expect(tracker.activeDownload).toMatchObject({ status: "error", error: "Not enough free space for 'large-v3'" });
    vi.advanceTimersByTime(10 * TOAST_DISMISS_DELAY_MS);
    expect(status()).toBe("error");
    tracker.dismissToast();
    expect(tracker.activeDownload).toBeNull();
  });

  it("a model already on disk answers without events and still ends as completed", async () => {
    void tracker.startDownload("base.en", "whisper", "Base English");
    fake.resolve(await fake.waitForCall("whisper_download_model"), "Model 'base.en' already downloaded");
    await flush();
    expect(status()).toBe("completed");
    vi.advanceTimersByTime(TOAST_DISMISS_DELAY_MS);
    expect(tracker.activeDownload).toBeNull();
  });

  it("ignores progress after an outcome and events of another model", async () => {
    fake.fire("whisper-download-started", "medium");
    await flush();
    // A download started elsewhere is shown under its id.
    expect(tracker.activeDownload).toMatchObject({ modelId: "medium", modelName: "medium", status: "downloading" });
    fake.fire("whisper-download-progress", { downloaded: 1, model_id: "small", progress: 50, total: 2 });
    fake.fire("whisper-download-completed", "small");
    await flush();
    expect(tracker.activeDownload).toMatchObject({ modelId: "medium", progress: 0, status: "downloading" });

    fake.fire("whisper-download-failed", "medium");
    fake.fire("whisper-download-progress", { downloaded: 1, model_id: "medium", progress: 60, total: 2 });
    await flush();
    expect(tracker.activeDownload).toMatchObject({ status: "error", progress: 0 });
  });

  it("a restart within the 3000 ms keeps the download shown past the old dismissal", async () => {
    fake.fire("whisper-download-started", "base.en");
    fake.fire("whisper-download-cancelled", "base.en");
    await flush();
    vi.advanceTimersByTime(TOAST_DISMISS_DELAY_MS - 500);
    fake.fire("whisper-download-started", "base.en");
    await flush();
    vi.advanceTimersByTime(1000);
    expect(tracker.activeDownload).toMatchObject({ status: "downloading", progress: 0 });
  });

  it("cancel does nothing unless downloading; a failed cancel request still shows cancelled", async () => {
    tracker.cancelDownload();
    expect(fake.callsTo("whisper_cancel_download")).toHaveLength(0);
    fake.handle("whisper_cancel_download", () => {
      throw "Lock error";
    });
    void tracker.startDownload("base.en", "whisper", "Base English");
    tracker.cancelDownload();
    await flush();
    expect(status()).toBe("cancelled");
    expect(console.error).toHaveBeenCalledWith("Failed to cancel download:", "Lock error");
  });

  it("a disposed tracker leaves no pending dismissal and hears no event", async () => {
    const seen: unknown[] = [];
    tracker.subscribe((d) => seen.push(d?.status ?? null));
    fake.fire("whisper-download-started", "base.en");
    fake.fire("whisper-download-completed", "base.en");
    await flush();
    tracker.dispose();
    expect(vi.getTimerCount()).toBe(0);
    fake.fire("whisper-download-started", "small");
    await flush();
    expect(seen).toEqual(["downloading", "completed"]);
  });
});
