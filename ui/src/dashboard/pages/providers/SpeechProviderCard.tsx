import { Mic } from "lucide-react";
import { useId } from "react";
import { Card } from "@/components/ui/card";
import type { ProviderRecord } from "@/engine/providers/types";
import { ProviderCardHeader } from "./ProviderCardHeader";
import { ProviderField } from "./ProviderField";
import { providerDisplayName } from "./provider-display";
import { useSpeechProviderCard } from "./useSpeechProviderCard";

export interface SpeechProviderCardProps {
  provider: ProviderRecord;
  stored: Record<string, string> | undefined;
  onStored(): void;
  onDelete?: (provider: ProviderRecord) => void;
}

export function SpeechProviderCard({ provider, stored, onStored, onDelete }: SpeechProviderCardProps) {
  const card = useSpeechProviderCard(provider, stored, onStored);
  const idBase = useId();
  const title = providerDisplayName(provider);
  const flat = card.variables.length === 0;

  return (
    <Card data-testid={`provider-card-${provider.id}`} data-provider={title}>
      <ProviderCardHeader
        icon={Mic}
        title={title}
        flat={flat}
        configured={card.configured}
        open={card.open}
        onToggle={card.toggleOpen}
        onUnconfigure={card.unconfigure}
        onDelete={onDelete && (() => onDelete(provider))}
      />
      {!flat && card.open && (
        <div className="flex flex-col gap-4 border-t border-neutral-200 px-4 py-4">
          {card.variables.map((name) => (
            <ProviderField
              key={name}
              fieldId={`${idBase}-${name}`}
              name={name}
              value={card.values[name] ?? ""}
              onChange={(value) => card.setField(name, value)}
            />
          ))}
        </div>
      )}
    </Card>
  );
}
