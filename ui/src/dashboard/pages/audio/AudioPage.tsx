import { RefreshCw } from "lucide-react";
import { PageLayout } from "@/dashboard/components";
import { Button } from "@/components/ui/button";
import { cn } from "@/components/ui/cn";
import { SettingBlock } from "../settings/SettingBlock";
import { SOUND_SETTINGS_PATHS, type AudioDevice } from "./audio-devices";
import { useAudioPage, type AudioPageSources, type DeviceKind } from "./useAudioPage";

interface DeviceTexts {
  loading: string;
  none: string;
  choose: string;
  refresh: string;
  warning: string;
  retry: string;
  tip: string;
  changed: string;
  label: string;
}

const TEXTS: Record<DeviceKind, DeviceTexts> = {
  input: {
    loading: "Loading microphones...",
    none: "No microphones found",
    choose: "Select a microphone",
    refresh: "Refresh microphone list",
    warning: "⚠️ Click the refresh button to load your microphone devices.",
    retry: "If this doesn't work, try changing your default microphone in your system settings.",
    tip: " When you select a microphone, the app will immediately switch to that device. You can verify by hovering over the microphone button in the main interface - it will show the active device name.",
    changed: "✓ Microphone changed successfully!",
    label: "Microphone",
  },
  output: {
    loading: "Loading output devices...",
    none: "No output devices found",
    choose: "Select an output device",
    refresh: "Refresh output device list",
    warning: "⚠️ Click the refresh button to load your system audio devices.",
    retry: "If this doesn't work, try changing your default system audio output in your system settings.",
    tip: " System audio capture allows you to record audio playing through your speakers or headphones. This is useful for capturing conversation audio or system sounds along with your voice.",
    changed: "✓ Output device changed successfully!",
    label: "System Audio",
  },
};

const shown = (d: AudioDevice) => (d.is_default ? `${d.name} (Default)` : d.name);

interface DevicePickerProps {
  kind: DeviceKind;
  devices: AudioDevice[];
  selectedId: string;
  loading: boolean;
  note: string | null;
  onChoose(id: string): void;
  onRefresh(): void;
}

function DevicePicker({ kind, devices, selectedId, loading, note, onChoose, onRefresh }: DevicePickerProps) {
  const t = TEXTS[kind];
  const empty = devices.length === 0;
  const matched = devices.some((d) => d.id === selectedId);
  return (
    <div className="flex flex-col gap-2" data-testid={`devices-${kind}`}>
      <div className="flex items-center gap-2">
        <select
          aria-label={t.label}
          className="h-9 flex-1 rounded-md border border-neutral-200 bg-white px-2 text-sm dark:bg-neutral-900"
          disabled={loading || empty}
          value={loading || empty || !matched ? "" : selectedId}
          onChange={(e) => onChoose(e.target.value)}
        >
          {(loading || empty || !matched) && (
            <option value="" disabled>
              {loading ? t.loading : empty ? t.none : t.choose}
            </option>
          )}
          {!loading &&
            devices.map((d) => (
              <option key={d.id} value={d.id}>
                {shown(d)}
              </option>
            ))}
        </select>
        <Button variant="outline" size="icon" title={t.refresh} aria-label={t.refresh} disabled={loading} onClick={onRefresh}>
          <RefreshCw className={cn("h-4 w-4", loading && "animate-spin")} />
        </Button>
      </div>
      {empty && !loading && (
        <div className="text-xs text-amber-700 dark:text-amber-400">
          <p>{t.warning}</p>
          <p>{t.retry}</p>
        </div>
      )}
      {note !== null && (
        <div className="text-xs text-green-600" role="status">
          <p>{t.changed}</p>
          <p>{`Using: ${note}`}</p>
        </div>
      )}
      <p className="text-xs text-neutral-500">
        <span>💡</span> <strong>Tip:</strong>
        {t.tip}
      </p>
    </div>
  );
}

export function AudioPage({ sources }: { sources?: AudioPageSources }) {
  const page = useAudioPage(sources);
  const noteFor = (kind: DeviceKind) =>
    page.note?.kind === kind ? (page.note.name !== "" ? page.note.name : "Unknown device") : null;
  return (
    <PageLayout
      title="Audio Settings"
      description="Configure your audio input and output devices for voice interaction and system audio capture."
    >
      <SettingBlock
        title="Microphone"
        description="Select your microphone for voice input and speech-to-text. If issues occur, adjust your system's default microphone in OS settings."
      >
        <DevicePicker
          kind="input"
          devices={page.lists.inputs}
          selectedId={page.selected.input.id}
          loading={page.loading}
          note={noteFor("input")}
          onChoose={(id) => page.choose("input", id)}
          onRefresh={() => void page.refresh()}
        />
      </SettingBlock>
      <SettingBlock
        title="System Audio"
        description="Select the output device to capture system sounds and application audio. If issues occur, set the correct default output in OS settings."
      >
        <DevicePicker
          kind="output"
          devices={page.lists.outputs}
          selectedId={page.selected.output.id}
          loading={page.loading}
          note={noteFor("output")}
          onChoose={(id) => page.choose("output", id)}
          onRefresh={() => void page.refresh()}
        />
      </SettingBlock>
      {page.loadError !== "" && (
        <p className="px-6 text-sm text-red-600" role="alert">
          {page.loadError}
        </p>
      )}
      <div className="mx-6 rounded-md border border-amber-300 bg-amber-50 p-3 text-xs text-amber-800 dark:bg-amber-950 dark:text-amber-300">
        <p className="font-semibold">⚠️ If selected devices don't work:</p>
        <p>
          {" Please verify your default system audio settings. Go to"} <strong>{SOUND_SETTINGS_PATHS.input}</strong>
          {" for microphone and"} <strong>{SOUND_SETTINGS_PATHS.output}</strong>
          {" for speakers/headphones. Ensure the correct devices are set as default in your operating system."}
        </p>
        <p>
          On this desktop the sound settings are your desktop's Sound panel, or PulseAudio Volume Control (pavucontrol):
          its Input Devices and Output Devices tabs set the defaults.
        </p>
        <p>
          <strong>Note:</strong>
          {" If the selected device fails or is unavailable, Ostrel will automatically fall back to your system's default audio devices."}
        </p>
      </div>
    </PageLayout>
  );
}
