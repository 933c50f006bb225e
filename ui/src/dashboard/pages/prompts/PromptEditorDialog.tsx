import { Sparkles } from "lucide-react";
import { useId, type FormEvent } from "react";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { Input, Label } from "@/components/ui/input";
import { GrowingTextarea } from "./Textarea";
import type { PromptsPage } from "./usePromptsPage";

export interface PromptEditorDialogProps {
  page: PromptsPage;
}

/** Creates a prompt, or edits the one in the form when the form has an id. */
export function PromptEditorDialog({ page }: PromptEditorDialogProps) {
  const formId = useId();
  const nameId = useId();
  const promptId = useId();
  const editing = page.form.id !== undefined;
  const busy = page.isSaving;

  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    if (page.canSave) void page.save();
  };

  return (
    <Dialog
      open={page.isEditorOpen}
      onOpenChange={(open) => !open && page.closeEditor()}
      className="sm:max-w-2xl"
      title={editing ? "Edit System Prompt" : "Create System Prompt"}
      description={editing ? "Update your system prompt details below." : "Define a new AI behavior and personality."}
      footer={
        <>
          <Button variant="outline" disabled={busy} onClick={page.closeEditor}>
            Cancel
          </Button>
          <Button type="submit" form={formId} disabled={!page.canSave}>
            {busy ? (
              <>
                <Sparkles className="h-4 w-4 animate-pulse" aria-hidden="true" />
                {editing ? "Updating..." : "Creating..."}
              </>
            ) : editing ? (
              "Update"
            ) : (
              "Create"
            )}
          </Button>
        </>
      }
    >
      <form id={formId} className="flex flex-col gap-4" onSubmit={onSubmit}>
        <div className="flex flex-col gap-1.5">
          <Label htmlFor={nameId}>Name</Label>
          <Input
            id={nameId}
            value={page.form.name}
            disabled={busy}
            placeholder="e.g., Code Review Expert, Creative Writer..."
            onChange={(e) => page.setName(e.target.value)}
          />
        </div>
        <div className="flex flex-col gap-1.5">
          <Label htmlFor={promptId}>System Prompt</Label>
          <GrowingTextarea
            id={promptId}
            value={page.form.prompt}
            disabled={busy}
            minHeightPx={200}
            maxHeightPx={400}
            placeholder="You are a helpful AI assistant. Be concise, accurate, and friendly in your responses..."
            onChange={(e) => page.setPrompt(e.target.value)}
          />
          <p className="text-xs text-neutral-500">💡 Tip: Be specific about tone, expertise level, and response format</p>
        </div>
      </form>
    </Dialog>
  );
}
