import { useState } from "react";
import { Switch } from "@/components/ui/switch";
import { PageLayout } from "@/dashboard/components";
import { getVoiceToTextConfig, setVoiceToTextConfig, type VoiceToTextConfig } from "@/engine/settings";
import { readKeepClipboard, writeKeepClipboard } from "@/voice/settings";
import { PlatformNote, SettingBlock, SwitchRow } from "../settings/SettingBlock";
import { voiceShortcutText } from "./shortcut";
import { pasteModeTooltip, recordingModeTooltip, VOICE_PAGE as T } from "./texts";

export function VoiceToTextPage() {
  const [config, setConfig] = useState(getVoiceToTextConfig);
  const [keepClipboard, setKeepClipboard] = useState(readKeepClipboard);
  const [shortcut] = useState(voiceShortcutText);

  const update = (patch: Partial<VoiceToTextConfig>) => {
    const next = { ...config, ...patch };
    setConfig(next);
    setVoiceToTextConfig(next);
  };

  return (
    <PageLayout title={T.title} description={T.description}>
      <section className="px-6" data-testid="voice-enabled-block">
        <SwitchRow
          label={config.enabled ? T.enabledLabel : T.disabledLabel}
          line={config.enabled ? T.enabledLine : T.disabledLine}
        >
          <Switch
            aria-label={T.title}
            data-testid="voice-enabled-switch"
            checked={config.enabled}
            onCheckedChange={(enabled) => update({ enabled })}
          />
        </SwitchRow>
      </section>

      <SettingBlock title={T.shortcutTitle} description={T.shortcutDescription}>
        <div className="rounded-lg border border-neutral-200 p-3 dark:border-neutral-800">
          <kbd className="rounded bg-neutral-100 px-2 py-1 font-mono text-sm dark:bg-neutral-800" data-testid="voice-shortcut">
            {shortcut || T.notConfigured}
          </kbd>
          <p className="mt-2 text-xs text-neutral-500">{T.shortcutLine}</p>
        </div>
      </SettingBlock>

      <SettingBlock title={T.recordingTitle} description={T.recordingDescription}>
        <SwitchRow
          label={config.recordingMode === "toggle" ? T.toggleLabel : T.holdLabel}
          line={config.recordingMode === "toggle" ? T.toggleLine : T.holdLine}
        >
          <Switch
            data-testid="voice-recording-switch"
            title={recordingModeTooltip(config.recordingMode)}
            aria-label={recordingModeTooltip(config.recordingMode)}
            checked={config.recordingMode === "toggle"}
            onCheckedChange={(toggle) => update({ recordingMode: toggle ? "toggle" : "hold-to-talk" })}
          />
        </SwitchRow>
      </SettingBlock>

      <SettingBlock title={T.pasteTitle} description={T.pasteDescription}>
        <SwitchRow
          label={config.pasteMode === "auto-paste" ? T.autoPasteLabel : T.clipboardLabel}
          line={config.pasteMode === "auto-paste" ? T.autoPasteLine : T.clipboardLine}
          note={config.pasteMode === "auto-paste" ? <PlatformNote testId="voice-wayland-note">{T.waylandNote}</PlatformNote> : null}
        >
          <Switch
            data-testid="voice-paste-switch"
            title={pasteModeTooltip(config.pasteMode)}
            aria-label={pasteModeTooltip(config.pasteMode)}
            checked={config.pasteMode === "auto-paste"}
            onCheckedChange={(auto) => update({ pasteMode: auto ? "auto-paste" : "clipboard" })}
          />
        </SwitchRow>
        {config.pasteMode === "auto-paste" && (
          <SwitchRow label={T.keepLabel} line={keepClipboard ? T.keepOnLine : T.keepOffLine}>
            <Switch
              aria-label={T.keepLabel}
              data-testid="voice-keep-clipboard-switch"
              checked={keepClipboard}
              onCheckedChange={(keep) => {
                setKeepClipboard(keep);
                writeKeepClipboard(keep);
              }}
            />
          </SwitchRow>
        )}
      </SettingBlock>
    </PageLayout>
  );
}
