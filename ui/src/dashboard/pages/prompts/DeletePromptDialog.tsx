import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import type { PromptsPage } from "./usePromptsPage";

export interface DeletePromptDialogProps {
  page: PromptsPage;
}

export function DeletePromptDialog({ page }: DeletePromptDialogProps) {
  const busy = page.isDeleting;
  return (
    <Dialog
      open={page.isDeleteOpen}
      onOpenChange={(open) => !open && page.closeDelete()}
      title="Delete System Prompt"
      description={`Are you sure you want to delete "${page.form.name}"?`}
      footer={
        <>
          <Button variant="outline" disabled={busy} onClick={page.closeDelete}>
            Cancel
          </Button>
          <Button variant="destructive" disabled={busy} onClick={() => void page.confirmDelete()}>
            {busy ? "Deleting..." : "Delete"}
          </Button>
        </>
      }
    >
      <p className="text-sm text-neutral-600">
        This action cannot be undone. This will permanently delete the system prompt from the database.
      </p>
    </Dialog>
  );
}
