import { CircleAlert, MessageSquareText, Plus, Search } from "lucide-react";
import { useApp } from "@/app/AppContext";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { EmptyState } from "../../components/EmptyState";
import { PageLayout } from "../../components/PageLayout";
import { DeletePromptDialog } from "./DeletePromptDialog";
import { PromptCard } from "./PromptCard";
import { PromptEditorDialog } from "./PromptEditorDialog";
import { usePromptsPage } from "./usePromptsPage";

export function SystemPromptsPage() {
  const { setSystemPrompt } = useApp();
  const page = usePromptsPage({ setSystemPrompt });

  return (
    <PageLayout title="System Prompts" description="Manage your AI behavior profiles and create new ones">
      {page.error && (
        <div
          role="alert"
          data-testid="prompts-error"
          className="flex items-start gap-2 rounded-md border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700"
        >
          <CircleAlert className="mt-0.5 h-4 w-4 shrink-0" aria-hidden="true" />
          <span className="break-words">{page.error}</span>
        </div>
      )}

      <div className="flex items-center gap-2">
        <div className="relative flex-1">
          <Search className="pointer-events-none absolute left-3 top-1/2 h-4 w-4 -translate-y-1/2 text-neutral-400" />
          <Input
            type="search"
            aria-label="Search system prompts"
            className="pl-9"
            placeholder="Search system prompts..."
            value={page.search}
            onChange={(e) => page.setSearch(e.target.value)}
          />
        </div>
        <Button onClick={page.openCreate}>
          <Plus className="h-4 w-4" />
          Create New
        </Button>
      </div>

      {page.prompts.length === 0 ? (
        <EmptyState
          icon={MessageSquareText}
          isLoading={page.isLoading}
          title="No prompts found"
          description="Create a new prompt to get started"
        />
      ) : (
        <div className="grid grid-cols-1 gap-4 md:grid-cols-2 lg:grid-cols-3 2xl:grid-cols-4" data-testid="prompt-grid">
          {page.prompts.map((prompt) => (
            <PromptCard
              key={prompt.id}
              prompt={prompt}
              selected={prompt.id === page.selectedPromptId}
              onSelect={page.selectPrompt}
              onEdit={page.openEdit}
              onDelete={page.openDelete}
            />
          ))}
        </div>
      )}

      <PromptEditorDialog page={page} />
      <DeletePromptDialog page={page} />
    </PageLayout>
  );
}
