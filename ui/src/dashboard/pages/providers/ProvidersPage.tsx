import { KeyRound, Plus } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "@/components/ui/button";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "@/components/ui/tabs";
import { PageLayout } from "../../components/PageLayout";
import { AddProviderDialog } from "./AddProviderDialog";
import { ChatProviderCard } from "./ChatProviderCard";
import { DeleteProviderDialog } from "./DeleteProviderDialog";
import { LocalModelCard } from "./LocalModelCard";
import { SpeechProviderCard } from "./SpeechProviderCard";
import { useProvidersPage } from "./useProvidersPage";

export const SECRETS_IN_MEMORY_NOTICE =
  "No system keyring is available, so API keys are kept in memory only: they are forgotten when Ostrel quits and must be entered again at the next start.";

function Section({ title, description, children }: { title: string; description: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-3" aria-label={title}>
      <div>
        <h2 className="text-base font-semibold text-neutral-900">{title}</h2>
        <p className="text-sm text-neutral-500">{description}</p>
      </div>
      <div className="flex flex-col gap-2">{children}</div>
    </section>
  );
}

export function ProvidersPage() {
  const page = useProvidersPage();

  return (
    <PageLayout
      title="Providers"
      description="Configure AI and Speech-to-Text providers with API keys and models"
      rightSlot={
        <Button onClick={() => page.addDialog.setOpen(true)}>
          <Plus className="h-4 w-4" />
          Add Provider
        </Button>
      }
    >
      {page.secretsInMemoryOnly && (
        <div
          role="status"
          data-testid="secrets-memory-notice"
          className="flex items-start gap-2 rounded-md border border-amber-200 bg-amber-50 px-3 py-2 text-sm text-amber-900"
        >
          <KeyRound className="mt-0.5 h-4 w-4 shrink-0" aria-hidden="true" />
          <span>{SECRETS_IN_MEMORY_NOTICE}</span>
        </div>
      )}
      <Tabs defaultValue="ai" className="flex flex-col gap-6">
        <TabsList label="Provider kind">
          <TabsTrigger value="ai">AI Providers</TabsTrigger>
          <TabsTrigger value="stt">STT Providers</TabsTrigger>
        </TabsList>
        <TabsContent value="ai" className="flex flex-col gap-8">
          {page.customAi.length > 0 && (
            <Section title="Custom Providers" description="Providers you've added manually">
              {page.customAi.map((provider) => (
                <ChatProviderCard
                  key={provider.id}
                  provider={provider}
                  stored={page.storedVariables(provider.id)}
                  onStored={page.reload}
                  onDelete={(p) => page.askDelete(p, "ai")}
                />
              ))}
            </Section>
          )}
          <Section title="Built-in Providers" description="Pre-configured providers ready to set up">
            {page.builtInAi.map((provider) => (
              <ChatProviderCard
                key={provider.id}
                provider={provider}
                stored={page.storedVariables(provider.id)}
                onStored={page.reload}
              />
            ))}
          </Section>
        </TabsContent>
        <TabsContent value="stt" className="flex flex-col gap-8">
          <Section title="Local Models" description="Speech-to-text models running on your device — no internet required">
            <LocalModelCard />
          </Section>
          {page.customStt.length > 0 && (
            <Section title="Custom Providers" description="Providers you've added manually">
              {page.customStt.map((provider) => (
                <SpeechProviderCard
                  key={provider.id}
                  provider={provider}
                  stored={page.storedVariables(provider.id)}
                  onStored={page.reload}
                  onDelete={(p) => page.askDelete(p, "stt")}
                />
              ))}
            </Section>
          )}
          <Section title="Built-in Providers" description="Pre-configured providers ready to set up">
            {page.builtInStt.map((provider) => (
              <SpeechProviderCard
                key={provider.id}
                provider={provider}
                stored={page.storedVariables(provider.id)}
                onStored={page.reload}
              />
            ))}
          </Section>
        </TabsContent>
      </Tabs>
      <AddProviderDialog dialog={page.addDialog} />
      <DeleteProviderDialog
        provider={page.pendingDelete?.provider ?? null}
        onCancel={page.cancelDelete}
        onConfirm={page.confirmDelete}
      />
    </PageLayout>
  );
}
