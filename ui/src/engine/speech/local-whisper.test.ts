// Local transcription against a fake core that keeps a small model state:
// which models are on disk, which one is loaded.
import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "@/bus/testing";
import { SPEECH_TO_TEXT_PROVIDERS } from "@/engine/providers";
import { ERROR_WHISPER_UNAVAILABLE, ensureWhisperReady, fetchSTT, fetchLocalWhisper } from "./index";

interface CoreState {
  active: string | null;
  onDisk: Set<string>;
  /** Fails every download with this text. */
  downloadFails?: string;
  /** Fails loading with this text although the model is on disk. */
  loadFails?: string;
}

function fakeCore(state: CoreState) {
  const fake = installFakeBridge();
  fake.handle("whisper_get_active_model", () => state.active);
  fake.handle("whisper_load_model", (args) => {
    const id = String(args["modelId"]);
    if (!state.onDisk.has(id)) throw `Model '${id}' not downloaded. Please download it first.`;
    if (state.loadFails) throw state.loadFails;
    state.active = id;
    return `Model '${id}' loaded successfully`;
  });
  fake.handle(
    "whisper_download_model",
    (args) =>
      // The download takes a while, so that concurrent callers overlap.
      new Promise((resolve, reject) =>
        setTimeout(() => {
          const id = String(args["modelId"]);
          if (state.downloadFails) return reject(state.downloadFails);
          state.onDisk.add(id);
          resolve(`Model '${id}' downloaded successfully`);
        }, 20),
      ),
  );
  fake.handle("whisper_transcribe", (args) => {
    if (state.active === null) throw "Whisper state not initialized";
    return `heard ${atob(String(args["audioBase64"])).length} bytes at ${String(args["sampleRate"])}`;
  });
  return fake;
}

const LOCAL = SPEECH_TO_TEXT_PROVIDERS.find((p) => p.isLocalWhisper)!;
const CLIP = new Blob([new Uint8Array(44 + 32)], { type: "audio/wav" });

describe("fetchLocalWhisper", () => {
  it("with no model active and base.en not on disk, downloads it, loads it and transcribes", async () => {
    const state: CoreState = { active: null, onDisk: new Set() };
    const fake = fakeCore(state);
    await expect(fetchSTT(LOCAL, { provider: LOCAL.id, variables: {} }, CLIP)).resolves.toBe("heard 76 bytes at 16000");
    expect(fake.callsTo("whisper_download_model").map((c) => c.args)).toEqual([{ modelId: "base.en" }]);
    expect(fake.callsTo("whisper_load_model").map((c) => c.args)).toEqual([{ modelId: "base.en" }, { modelId: "base.en" }]);
    expect(state.active).toBe("base.en");
  });

  it("uses the active model as it is, whichever it is", async () => {
    const fake = fakeCore({ active: "small", onDisk: new Set(["small"]) });
    await expect(fetchLocalWhisper(new Uint8Array(10))).resolves.toBe("heard 10 bytes at 16000");
    expect(fake.callsTo("whisper_load_model")).toHaveLength(0);
  });

  it("calls made together share one readiness check and one download", async () => {
    const fake = fakeCore({ active: null, onDisk: new Set() });
    const results = await Promise.all([ensureWhisperReady(), ensureWhisperReady(), fetchLocalWhisper(new Uint8Array(4))]);
    expect(results).toEqual([true, true, "heard 4 bytes at 16000"]);
    expect(fake.callsTo("whisper_download_model")).toHaveLength(1);
    expect(fake.callsTo("whisper_get_active_model")).toHaveLength(1);
  });

  it.each<[string, CoreState]>([
    ["the download fails", { active: null, onDisk: new Set(), downloadFails: "Download failed with status: 404 Not Found" }],
    ["loading fails for another reason", { active: null, onDisk: new Set(["base.en"]), loadFails: "Failed to load model: bad magic" }],
  ])("not ready when %s: the unavailable text, no transcription", async (_, state) => {
    const fake = fakeCore(state);
    await expect(fetchLocalWhisper(CLIP)).rejects.toThrow(new Error(ERROR_WHISPER_UNAVAILABLE));
    expect(fake.callsTo("whisper_transcribe")).toHaveLength(0);
    // A later call tries again instead of reusing the failed answer.
    state.downloadFails = undefined;
    state.loadFails = undefined;
    await expect(fetchLocalWhisper(CLIP)).resolves.toBe("heard 76 bytes at 16000");
  });

  it("an abort ends the wait for a local transcription with Request cancelled", async () => {
    const fake = fakeCore({ active: "base.en", onDisk: new Set(["base.en"]) });
    fake.handle("whisper_transcribe", () => new Promise(() => {}));
    const controller = new AbortController();
    const pending = fetchSTT(LOCAL, { provider: LOCAL.id, variables: {} }, CLIP, { signal: controller.signal });
    await vi.waitFor(() => expect(fake.callsTo("whisper_transcribe")).toHaveLength(1));
    controller.abort();
    await expect(pending).rejects.toThrow("Request cancelled");
  });

  it("a transcription failure keeps the core's text; no text is empty text", async () => {
    const fake = fakeCore({ active: "base.en", onDisk: new Set(["base.en"]) });
    fake.handle("whisper_transcribe", () => {
      throw "Failed to read WAV: unsupported format";
    });
    await expect(fetchLocalWhisper(CLIP)).rejects.toThrow(new Error("Failed to read WAV: unsupported format"));
    fake.handle("whisper_transcribe", () => null);
    await expect(fetchLocalWhisper(CLIP)).resolves.toBe("");
  });
});
