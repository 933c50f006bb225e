// Taking a screenshot for a question: the whole screen at once, or an area
// the user drags in the capture overlay windows ("captured-selection").
import { invoke } from "@/bus";
import type { ScreenshotConfig } from "@/engine/settings";
import { SCREEN_RECORDING_PERMISSION_REQUIRED, SCREENSHOT_FAILED } from "./texts";

export const PERMISSION_RECHECK_DELAY_MS = 2000;
const SELECTION_SETTLE_MS = 100;

export interface ScreenshotFlowDeps {
  getConfig(): ScreenshotConfig;
  setLoading(loading: boolean): void;
  setError(text: string): void;
  /** Hands the image on: attached without a prompt, asked about with one. */
  submitScreenshot(base64: string, prompt?: string): Promise<void>;
  /** Whether the platform skips the screen-recording permission (Linux). */
  skipsPermissionCheck(): boolean;
  sleep?(ms: number): Promise<void>;
}

export interface ScreenshotFlow {
  captureScreenshot(): Promise<void>;
  onCapturedSelection(base64: unknown): Promise<void>;
  onCaptureClosed(): void;
  dispose(): void;
}

const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function createScreenshotFlow(deps: ScreenshotFlowDeps): ScreenshotFlow {
  const sleep = deps.sleep ?? defaultSleep;
  let captureRequested = false;
  let processingSelection = false;
  let permissionConfirmed = false;
  let settleTimer: ReturnType<typeof setTimeout> | undefined;

  const byMode = (base64: string) => {
    const config = deps.getConfig();
    return config.mode === "auto" ? deps.submitScreenshot(base64, config.autoPrompt) : deps.submitScreenshot(base64);
  };

  /** False when the permission is missing after asking for it once. */
  const ensurePermission = async (): Promise<boolean> => {
    if (permissionConfirmed || deps.skipsPermissionCheck()) return true;
    let granted = await invoke<boolean>("permissions.check_screen_recording");
    if (!granted) {
      await invoke("permissions.request_screen_recording");
      await sleep(PERMISSION_RECHECK_DELAY_MS);
      granted = await invoke<boolean>("permissions.check_screen_recording");
    }
    if (granted) permissionConfirmed = true;
    return granted === true;
  };

  return {
    async captureScreenshot() {
      captureRequested = true;
      deps.setLoading(true);
      try {
        if (!(await ensurePermission())) {
          deps.setError(SCREEN_RECORDING_PERMISSION_REQUIRED);
          deps.setLoading(false);
          captureRequested = false;
          return;
        }
        if (deps.getConfig().enabled) {
          const base64 = await invoke<string>("capture_to_base64");
          await byMode(base64);
          captureRequested = false;
          deps.setLoading(false);
        } else {
          // Loading stays on until the selection arrives or the capture closes.
          processingSelection = false;
          await invoke("start_screen_capture");
        }
      } catch (error) {
        console.error("Failed to capture screenshot:", error);
        deps.setError(SCREENSHOT_FAILED);
        captureRequested = false;
        processingSelection = false;
        deps.setLoading(false);
      }
    },

    async onCapturedSelection(base64) {
      if (!captureRequested || processingSelection) return;
      processingSelection = true;
      try {
        if (typeof base64 !== "string" || base64 === "") throw new Error("The selection carried no image");
        await byMode(base64);
      } catch (error) {
        console.error("Error processing selection:", error);
      }
      deps.setLoading(false);
      captureRequested = false;
      clearTimeout(settleTimer);
      settleTimer = setTimeout(() => {
        processingSelection = false;
      }, SELECTION_SETTLE_MS);
    },

    onCaptureClosed() {
      deps.setLoading(false);
      captureRequested = false;
      processingSelection = false;
    },

    dispose() {
      clearTimeout(settleTimer);
    },
  };
}
