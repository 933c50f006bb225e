import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/bus/testing";
import type { ScreenshotConfig } from "@/engine/settings";
import { createScreenshotFlow, PERMISSION_RECHECK_DELAY_MS, type ScreenshotFlow } from "./screenshot-flow";
import { SCREEN_RECORDING_PERMISSION_REQUIRED } from "./texts";

describe("the screen-recording permission where the platform has one", () => {
  let bridge: FakeBridge;
  let flow: ScreenshotFlow;
  let answers: boolean[];
  let submitted: [string, string | undefined][];
  let errors: string[];
  let loading: boolean[];
  let slept: number[];
  const config: ScreenshotConfig = { mode: "manual", autoPrompt: "P", enabled: true };

  beforeEach(() => {
    bridge = installFakeBridge();
    answers = [];
    submitted = [];
    errors = [];
    loading = [];
    slept = [];
    bridge.handle("permissions.check_screen_recording", () => answers.shift() ?? false);
    bridge.handle("permissions.request_screen_recording", () => null);
    bridge.handle("capture_to_base64", () => "SHOT");
    flow = createScreenshotFlow({
      getConfig: () => config,
      setLoading: (v) => loading.push(v),
      setError: (t) => errors.push(t),
      submitScreenshot: async (b, p) => {
        submitted.push([b, p]);
      },
      skipsPermissionCheck: () => false,
      sleep: async (ms) => {
        slept.push(ms);
      },
    });
  });

  it("asks once, checks again after the pause and reports a refusal", async () => {
    answers = [false, false];
    await flow.captureScreenshot();
    expect(bridge.callsTo("permissions.request_screen_recording")).toHaveLength(1);
    expect(slept).toEqual([PERMISSION_RECHECK_DELAY_MS]);
    expect(errors).toEqual([SCREEN_RECORDING_PERMISSION_REQUIRED]);
    expect(loading).toEqual([true, false]);
    expect(submitted).toEqual([]);
    expect(bridge.callsTo("capture_to_base64")).toHaveLength(0);
  });

  it("goes on once granted after asking, and never checks again in its life", async () => {
    answers = [false, true];
    await flow.captureScreenshot();
    await flow.captureScreenshot();
    expect(submitted).toEqual([
      ["SHOT", undefined],
      ["SHOT", undefined],
    ]);
    expect(bridge.callsTo("permissions.check_screen_recording")).toHaveLength(2);
    expect(errors).toEqual([]);
  });

  it("is skipped where the platform has none", async () => {
    const skipping = createScreenshotFlow({
      getConfig: () => ({ ...config, mode: "auto" }),
      setLoading: vi.fn(),
      setError: (t) => errors.push(t),
      submitScreenshot: async (b, p) => {
        submitted.push([b, p]);
      },
      skipsPermissionCheck: () => true,
    });
    await skipping.captureScreenshot();
    expect(bridge.callsTo("permissions.check_screen_recording")).toHaveLength(0);
    expect(submitted).toEqual([["SHOT", "P"]]);
  });
});
