import { HardDrive } from "lucide-react";
import { Badge, type BadgeVariant } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/card";
import { Dialog } from "@/components/ui/dialog";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { Spinner } from "@/components/ui/spinner";
import { useLocalModelCard, type LocalModelBadge } from "./useLocalModelCard";
import { modelOptionLabel } from "./whisper-models";

const BADGE_VARIANT: Record<LocalModelBadge, BadgeVariant> = {
  Loading: "outline",
  Active: "success",
  Downloaded: "default",
  "Not Downloaded": "muted",
};

/** The local speech models: choose one (a downloaded one is loaded), download or delete it. */
export function LocalModelCard() {
  const card = useLocalModelCard();
  const { selected } = card;

  return (
    <Card data-testid="local-model-card" className="flex flex-col gap-3 px-4 py-3">
      <div className="flex items-start justify-between gap-3">
        <div className="flex items-start gap-3">
          <HardDrive className="mt-0.5 h-4 w-4 shrink-0 text-neutral-500" aria-hidden="true" />
          <div className="flex flex-col gap-0.5">
            <span className="text-sm font-medium text-neutral-900">Local Whisper (STT)</span>
            <span className="text-xs text-neutral-500">Offline speech-to-text running on your device</span>
          </div>
        </div>
        <Badge variant={BADGE_VARIANT[card.badge]} data-testid="local-model-badge">
          {card.badge}
        </Badge>
      </div>

      <div className="flex flex-col gap-1.5">
        <span id="local-model-label" className="text-sm font-medium text-neutral-800">
          Model
        </span>
        <Select value={selected?.id ?? ""} onValueChange={card.choose} disabled={card.busy}>
          <SelectTrigger aria-labelledby="local-model-label">
            <SelectValue placeholder="Select a model" />
          </SelectTrigger>
          <SelectContent>
            {card.models.map((model) => (
              <SelectItem key={model.id} value={model.id}>
                {modelOptionLabel(model)}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
        {selected && <p className="text-xs text-neutral-500">{selected.description}</p>}
      </div>

      {card.busy && (
        <p className="flex items-center gap-2 text-xs text-neutral-600">
          <Spinner className="h-3.5 w-3.5" />
          Loading model...
        </p>
      )}

      {selected && (
        <div className="flex justify-end">
          {selected.is_downloaded ? (
            <Button
              variant="outline"
              size="sm"
              onClick={card.askDelete}
              disabled={card.busy || selected.id === card.activeModel}
            >
              Delete
            </Button>
          ) : (
            <Button size="sm" onClick={card.download} disabled={card.busy || card.downloading}>
              Download
            </Button>
          )}
        </div>
      )}

      <Dialog
        open={card.deleteTarget !== null}
        onOpenChange={(open) => {
          if (!open) card.cancelDelete();
        }}
        title="Delete Model"
        description={
          card.deleteTarget
            ? `Are you sure you want to delete "${card.deleteTarget.name}"? This will free up ${card.deleteTarget.size_label} of disk space.`
            : ""
        }
        footer={
          <>
            <Button variant="outline" onClick={card.cancelDelete}>
              Cancel
            </Button>
            <Button variant="destructive" onClick={card.confirmDelete}>
              Delete
            </Button>
          </>
        }
      />
    </Card>
  );
}
