import { Input, Label } from "@/components/ui/input";
import { fieldLabel, fieldPlaceholder, isHiddenField } from "./provider-display";

export interface ProviderFieldProps {
  fieldId: string;
  name: string;
  value: string;
  onChange(value: string): void;
}

/** One configured variable; secrets are typed blind. */
export function ProviderField({ fieldId, name, value, onChange }: ProviderFieldProps) {
  return (
    <div className="flex flex-col gap-1.5">
      <Label htmlFor={fieldId}>{fieldLabel(name)}</Label>
      <Input
        id={fieldId}
        type={isHiddenField(name) ? "password" : "text"}
        autoComplete="off"
        spellCheck={false}
        placeholder={fieldPlaceholder(name)}
        value={value}
        data-variable={name}
        onChange={(event) => onChange(event.target.value)}
      />
    </div>
  );
}
