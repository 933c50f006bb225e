import { Check } from "lucide-react";
import { useState } from "react";
import { PageLayout } from "@/dashboard/components";
import { Switch } from "@/components/ui/switch";
import {
  LANGUAGES,
  RESPONSE_LENGTHS,
  getResponseSettings,
  updateAutoScroll,
  updateLanguage,
  updateResponseLength,
} from "@/engine/settings";
import { cn } from "@/components/ui/cn";
import { SettingBlock, SwitchRow } from "../settings/SettingBlock";

export function ResponsesPage() {
  const [settings, setSettings] = useState(getResponseSettings);
  return (
    <PageLayout title="Response Settings" description="Customize how AI generates and displays responses">
      <SettingBlock
        title="Response Length"
        description="Control how detailed the AI responses should be. Changes apply to all new conversations and will influence how the AI structures responses"
      >
        <div className="grid grid-cols-1 gap-3 md:grid-cols-3">
          {RESPONSE_LENGTHS.map((length) => {
            const current = settings.responseLength === length.id;
            return (
              <button
                key={length.id}
                type="button"
                aria-pressed={current}
                data-testid={`length-${length.id}`}
                onClick={() => setSettings(updateResponseLength(length.id))}
                className={cn(
                  "relative rounded-lg border p-3 text-left",
                  current ? "border-neutral-900 ring-1 ring-neutral-900 dark:border-white" : "border-neutral-200",
                )}
              >
                {current && <Check className="absolute right-2 top-2 h-4 w-4 text-green-600" aria-label="Selected" />}
                <p className="text-sm font-medium">{length.title}</p>
                <p className="text-xs text-neutral-500">{length.description}</p>
              </button>
            );
          })}
        </div>
      </SettingBlock>

      <SettingBlock
        title="Response Language"
        description="Select the language for AI responses. Setting applies globally to all providers and conversations. Language support may vary depending on your selected LLM provider"
      >
        <select
          aria-label="Select a language"
          className="h-9 rounded-md border border-neutral-200 bg-white px-2 text-sm dark:bg-neutral-900"
          value={settings.language}
          onChange={(e) => setSettings(updateLanguage(e.target.value))}
        >
          {!LANGUAGES.some((l) => l.id === settings.language) && (
            <option value={settings.language} disabled>
              Select a language
            </option>
          )}
          {LANGUAGES.map((language) => (
            <option key={language.id} value={language.id}>{`${language.flag} ${language.name}`}</option>
          ))}
        </select>
      </SettingBlock>

      <SettingBlock
        title="Auto-Scroll Behavior"
        description="Control whether responses automatically scroll to the bottom. This setting applies immediately and controls whether responses automatically scroll to the latest content as it streams"
      >
        <SwitchRow
          label={settings.autoScroll ? "Auto-Scroll Enabled" : "Auto-Scroll Disabled"}
          line={
            settings.autoScroll
              ? "Responses will automatically scroll to the bottom as they arrive"
              : "Responses will stay at your current scroll position"
          }
        >
          <Switch
            checked={settings.autoScroll}
            aria-label="Auto-Scroll"
            title={`Toggle to ${settings.autoScroll ? "disable" : "enable"} auto-scroll`}
            onCheckedChange={(on) => setSettings(updateAutoScroll(on))}
          />
        </SwitchRow>
      </SettingBlock>
    </PageLayout>
  );
}
