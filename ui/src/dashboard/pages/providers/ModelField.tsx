import { RefreshCw } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Input, Label } from "@/components/ui/input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { Spinner } from "@/components/ui/spinner";
import type { ModelEntry } from "@/engine/providers/connection";
import { OTHER_MODEL_VALUE } from "./useChatProviderCard";
import { fieldLabel, modelOptionLabel, OTHER_MODEL_LABEL } from "./provider-display";

export interface ModelFieldProps {
  fieldId: string;
  models: ModelEntry[];
  loading: boolean;
  choice: string;
  manual: boolean;
  value: string;
  onChoose(value: string): void;
  onType(value: string): void;
  onRefresh(): void;
}

/** MODEL as a choice from the provider's own list, with a way out to type any name. */
export function ModelField({ fieldId, models, loading, choice, manual, value, onChoose, onType, onRefresh }: ModelFieldProps) {
  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex items-center gap-1">
        <Label htmlFor={fieldId}>{fieldLabel("MODEL")}</Label>
        <Button
          variant="ghost"
          size="icon"
          className="h-6 w-6"
          aria-label="Refresh models"
          title="Refresh models"
          disabled={loading}
          onClick={onRefresh}
        >
          {loading ? <Spinner className="h-3.5 w-3.5" label="Loading models" /> : <RefreshCw className="h-3.5 w-3.5" />}
        </Button>
      </div>
      <Select value={choice} onValueChange={onChoose}>
        <SelectTrigger id={fieldId} data-testid="model-select">
          <SelectValue placeholder="Select a model" />
        </SelectTrigger>
        <SelectContent>
          {models.map((model) => (
            <SelectItem key={model.id} value={model.id}>
              {modelOptionLabel(model)}
            </SelectItem>
          ))}
          <SelectItem value={OTHER_MODEL_VALUE}>{OTHER_MODEL_LABEL}</SelectItem>
        </SelectContent>
      </Select>
      {manual && (
        <Input
          aria-label="Model name"
          placeholder="Enter model name"
          value={value}
          data-variable="MODEL"
          onChange={(event) => onType(event.target.value)}
        />
      )}
    </div>
  );
}
