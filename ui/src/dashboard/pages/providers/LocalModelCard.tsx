import { HardDrive } from "lucide-react";
import { Card } from "@/components/ui/card";

/**
 * The place of the local speech model card: its model list, download and
 * delete arrive with the local speech models. Until then it says what it is
 * and offers nothing it cannot do.
 */
export function LocalModelCard() {
  return (
    <Card data-testid="local-model-card">
      <div className="flex items-start gap-3 px-4 py-3">
        <HardDrive className="mt-0.5 h-4 w-4 shrink-0 text-neutral-500" aria-hidden="true" />
        <div className="flex flex-col gap-0.5">
          <span className="text-sm font-medium text-neutral-900">Local Whisper (STT)</span>
          <span className="text-xs text-neutral-500">Offline speech-to-text running on your device</span>
        </div>
      </div>
    </Card>
  );
}
