import { PageLayout } from "@/dashboard/components";
import { useApp } from "@/app/AppContext";
import type { ScreenshotConfig, ScreenshotMode } from "@/engine/settings";
import { SettingBlock } from "../settings/SettingBlock";

const MODE_TEXT: Record<ScreenshotMode, string> = {
  manual:
    "Screenshots will be captured and automatically added to your attached files. You can then submit them with your own prompt. you can capture multiple screenshots and submit them later.",
  auto: "Screenshots will be automatically submitted to AI using your custom prompt. No manual intervention required. only one screenshot can be submitted at a time.",
};

const selectClass = "h-9 rounded-md border border-neutral-200 bg-white px-2 text-sm dark:bg-neutral-900";

export function ScreenshotPage() {
  const { screenshotConfiguration: config, setScreenshotConfiguration } = useApp();
  const change = (field: Partial<ScreenshotConfig>) => setScreenshotConfiguration((previous) => ({ ...previous, ...field }));
  return (
    <PageLayout title="Screenshot" description="Manage your screenshot settings">
      <SettingBlock
        title="Capture Method"
        description={
          config.enabled
            ? "Screenshot Mode: Quickly capture the entire screen with one click."
            : "Selection Mode: Click and drag to select a specific area to capture."
        }
      >
        <select
          aria-label="Capture Method"
          className={selectClass}
          value={config.enabled ? "screenshot" : "selection"}
          onChange={(e) => change({ enabled: e.target.value === "screenshot" })}
        >
          <option value="selection">🖱 Selection Mode</option>
          <option value="screenshot">🖥 Screenshot Mode</option>
        </select>
      </SettingBlock>

      <SettingBlock title="Processing Mode" description={MODE_TEXT[config.mode]}>
        <select
          aria-label="Processing Mode"
          className={selectClass}
          value={config.mode}
          onChange={(e) => change({ mode: e.target.value as ScreenshotMode })}
        >
          <option value="manual">Manual Mode</option>
          <option value="auto">Auto Mode</option>
        </select>
      </SettingBlock>

      {config.mode === "auto" && (
        <SettingBlock title="Auto Prompt">
          <textarea
            aria-label="Auto Prompt"
            className="min-h-[5rem] rounded-md border border-neutral-200 bg-white p-2 text-sm dark:bg-neutral-900"
            placeholder="Enter prompt for automatic screenshot analysis..."
            value={config.autoPrompt}
            onChange={(e) => change({ autoPrompt: e.target.value })}
          />
          <p className="text-xs text-neutral-500">This prompt will be used automatically when screenshots are taken</p>
        </SettingBlock>
      )}

      <p className="px-6 text-xs text-neutral-500">
        <span>💡</span> <strong>Tip:</strong>{" "}
        {config.enabled
          ? "Screenshot mode captures the full screen with one click."
          : "Selection mode lets you choose specific areas to capture."}{" "}
        Auto mode is great for quick analysis, manual mode gives you more control.
      </p>
    </PageLayout>
  );
}
