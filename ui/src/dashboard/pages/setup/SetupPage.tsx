import { AlertTriangle } from "lucide-react";
import type { ReactNode } from "react";
import { Link } from "react-router-dom";
import { Card } from "@/components/ui/card";
import { Switch } from "@/components/ui/switch";
import { PageLayout } from "../../components/PageLayout";
import { SelectionList } from "../../components/SelectionList";
import { LocalModelChoice } from "./LocalModelChoice";
import { useSetupPage } from "./useSetupPage";

function Section({ title, description, children }: { title: string; description: string; children: ReactNode }) {
  return (
    <section aria-label={title}>
      <Card className="flex flex-col gap-3 p-4">
        <div>
          <h2 className="text-base font-semibold text-neutral-900">{title}</h2>
          <p className="text-sm text-neutral-500">{description}</p>
        </div>
        {children}
      </Card>
    </section>
  );
}

function Warning({ children }: { children: ReactNode }) {
  return (
    <p role="alert" className="flex items-center gap-2 text-sm text-amber-700">
      <AlertTriangle className="h-4 w-4 shrink-0" aria-hidden="true" />
      {children}
    </p>
  );
}

const linkClass = "font-medium text-neutral-900 underline underline-offset-2 hover:text-neutral-600";

export function SetupPage() {
  const page = useSetupPage();

  return (
    <PageLayout title="Setup" description="Configure your speech-to-text and language model providers">
      <Section title="Speech-to-Text" description="Choose how Ostrel transcribes your audio">
        <SelectionList
          value={page.speechProvider}
          onChange={page.chooseSpeechProvider}
          options={page.speechOptions}
          placeholder="Select a speech-to-text provider"
        />
        {page.localSpeechChosen && <LocalModelChoice />}
        {page.speechProvider === "" && <Warning>Please select a speech-to-text provider</Warning>}
      </Section>

      <Section title="Language Model" description="Choose the AI model for generating responses">
        {page.chatOptions.length > 0 ? (
          <SelectionList
            value={page.chatProvider}
            onChange={page.chooseChatProvider}
            options={page.chatOptions}
            placeholder="Select a language model"
          />
        ) : (
          <p className="text-sm text-neutral-600">
            No LLM providers configured{" "}
            <Link to="/providers" className={linkClass}>
              Configure providers
            </Link>
          </p>
        )}
        <p className="text-sm text-neutral-500">
          Don't see your provider?{" "}
          <Link to="/providers" className={linkClass}>
            Configure in Providers page
          </Link>
        </p>
        {page.chatProvider === "" && <Warning>Please select a language model provider</Warning>}
      </Section>

      {page.chatProvider !== "" && (
        <Section title="Image Provider" description="Configure image and screenshot analysis">
          <div className="flex items-center justify-between gap-4">
            <div className="flex flex-col">
              <span id="image-switch-label" className="text-sm font-medium">
                Use a different provider for images
              </span>
              <span id="image-switch-description" className="text-xs text-neutral-500">
                Configure a separate AI provider for screenshots and image attachments
              </span>
            </div>
            <Switch
              checked={page.useDifferentImageModel}
              onCheckedChange={page.setUseDifferentImageModel}
              aria-labelledby="image-switch-label"
              aria-describedby="image-switch-description"
            />
          </div>
          {page.useDifferentImageModel &&
            (page.chatOptions.length > 0 ? (
              <SelectionList
                value={page.imageProvider}
                onChange={page.chooseImageProvider}
                options={page.chatOptions}
                placeholder="Select an image provider"
              />
            ) : (
              <p className="text-sm text-neutral-600">
                No image-capable providers configured{" "}
                <Link to="/providers" className={linkClass}>
                  Configure providers
                </Link>
              </p>
            ))}
        </Section>
      )}
    </PageLayout>
  );
}
