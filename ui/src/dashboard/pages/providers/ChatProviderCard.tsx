import { Check, Plug, X } from "lucide-react";
import { useId } from "react";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/card";
import { Spinner } from "@/components/ui/spinner";
import type { ProviderRecord } from "@/engine/providers/types";
import { ModelField } from "./ModelField";
import { ProviderCardHeader } from "./ProviderCardHeader";
import { ProviderField } from "./ProviderField";
import { providerDisplayName, testResultText } from "./provider-display";
import { useChatProviderCard, type ChatCardServices } from "./useChatProviderCard";

export interface ChatProviderCardProps {
  provider: ProviderRecord;
  stored: Record<string, string> | undefined;
  onStored(): void;
  onDelete?: (provider: ProviderRecord) => void;
  services?: ChatCardServices;
}

export function ChatProviderCard({ provider, stored, onStored, onDelete, services }: ChatProviderCardProps) {
  const card = useChatProviderCard(provider, stored, onStored, services);
  const idBase = useId();
  const title = providerDisplayName(provider);
  const flat = card.variables.length === 0;

  return (
    <Card data-testid={`provider-card-${provider.id}`} data-provider={title}>
      <ProviderCardHeader
        icon={Plug}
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
          {card.variables.map((name) =>
            name === "MODEL" && card.models.length > 0 ? (
              <ModelField
                key={name}
                fieldId={`${idBase}-${name}`}
                models={card.models}
                loading={card.modelsLoading}
                choice={card.modelChoice}
                manual={card.manualModel}
                value={card.values[name] ?? ""}
                onChoose={card.chooseModel}
                onType={(value) => card.setField(name, value)}
                onRefresh={card.refreshModels}
              />
            ) : (
              <ProviderField
                key={name}
                fieldId={`${idBase}-${name}`}
                name={name}
                value={card.values[name] ?? ""}
                onChange={(value) => card.setField(name, value)}
              />
            ),
          )}
          <div className="flex items-center gap-3 rounded-md bg-neutral-50 px-3 py-2">
            <div className="flex min-w-0 flex-1 flex-col">
              <span className="text-sm font-medium">Connection</span>
              <span className="text-xs text-neutral-500">Verify your API key works</span>
            </div>
            {card.testResult && (
              <Badge
                variant={card.testResult.success ? "success" : "destructive"}
                data-testid="test-result"
                data-success={String(card.testResult.success)}
                title={card.testResult.error}
              >
                {card.testResult.success ? <Check className="h-3 w-3" /> : <X className="h-3 w-3" />}
                {testResultText(card.testResult)}
              </Badge>
            )}
            <Button variant="outline" size="sm" disabled={card.testing || card.keyMissing} onClick={() => void card.test()}>
              {card.testing && <Spinner className="h-3.5 w-3.5" label="Testing" />}
              Test
            </Button>
            {card.changed && (
              <Button size="sm" disabled={card.keyMissing} onClick={card.save}>
                Save
              </Button>
            )}
          </div>
        </div>
      )}
    </Card>
  );
}
