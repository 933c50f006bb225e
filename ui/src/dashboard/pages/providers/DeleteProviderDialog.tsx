import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import type { ProviderRecord } from "@/engine/providers/types";
import { providerDisplayName } from "./provider-display";

export interface DeleteProviderDialogProps {
  provider: ProviderRecord | null;
  onCancel(): void;
  onConfirm(): void;
}

export function DeleteProviderDialog({ provider, onCancel, onConfirm }: DeleteProviderDialogProps) {
  return (
    <Dialog
      open={provider !== null}
      onOpenChange={(open) => {
        if (!open) onCancel();
      }}
      title="Delete Provider"
      description={`Are you sure you want to delete "${providerDisplayName(provider)}"? This cannot be undone.`}
      footer={
        <>
          <Button variant="outline" onClick={onCancel}>
            Cancel
          </Button>
          <Button variant="destructive" onClick={onConfirm}>
            Delete
          </Button>
        </>
      }
    />
  );
}
