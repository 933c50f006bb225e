import { Button } from "@/components/ui/button";
import { cn } from "@/components/ui/cn";
import { Dialog } from "@/components/ui/dialog";
import { Input, Label } from "@/components/ui/input";
import { BASE_URL_PLACEHOLDERS, type AddProviderDialog as DialogState } from "./useAddProviderDialog";

interface ChoiceProps<T extends string> {
  label: string;
  value: T;
  options: readonly { value: T; label: string }[];
  onChange(value: T): void;
}

/** A small segmented choice: one radio button per option. */
function Choice<T extends string>({ label, value, options, onChange }: ChoiceProps<T>) {
  return (
    <div className="flex flex-col gap-1.5">
      <span className="text-sm font-medium text-neutral-800">{label}</span>
      <div role="radiogroup" aria-label={label} className="inline-flex w-fit rounded-lg bg-neutral-100 p-1">
        {options.map((option) => (
          <button
            key={option.value}
            type="button"
            role="radio"
            aria-checked={value === option.value}
            onClick={() => onChange(option.value)}
            className={cn(
              "h-7 rounded-md px-3 text-sm font-medium",
              value === option.value ? "bg-white text-neutral-900 shadow-sm" : "text-neutral-600 hover:text-neutral-900",
            )}
          >
            {option.label}
          </button>
        ))}
      </div>
    </div>
  );
}

const KINDS = [
  { value: "AI", label: "AI" },
  { value: "STT", label: "STT" },
] as const;

const FORMATS = [
  { value: "openai", label: "OpenAI" },
  { value: "anthropic", label: "Anthropic" },
] as const;

export function AddProviderDialog({ dialog }: { dialog: DialogState }) {
  return (
    <Dialog
      open={dialog.open}
      onOpenChange={dialog.setOpen}
      title="Add Custom Provider"
      description={`Create a custom ${dialog.kind} provider. Configure API key and model after adding.`}
      footer={
        <>
          <Button variant="outline" onClick={() => dialog.setOpen(false)}>
            Cancel
          </Button>
          <Button disabled={!dialog.canAdd} onClick={dialog.add}>
            Add Provider
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-4">
        <div className="flex flex-col gap-1.5">
          <Label htmlFor="add-provider-name">Provider Name</Label>
          <Input
            id="add-provider-name"
            placeholder="My Provider"
            value={dialog.name}
            onChange={(e) => dialog.setName(e.target.value)}
          />
        </div>
        <Choice label="Provider Type" value={dialog.kind} options={KINDS} onChange={dialog.setKind} />
        {dialog.kind === "AI" && (
          <Choice label="API Format" value={dialog.format} options={FORMATS} onChange={dialog.setFormat} />
        )}
        <div className="flex flex-col gap-1.5">
          <Label htmlFor="add-provider-url">Base URL</Label>
          <Input
            id="add-provider-url"
            placeholder={BASE_URL_PLACEHOLDERS[dialog.kind]}
            value={dialog.baseUrl}
            spellCheck={false}
            aria-invalid={dialog.error !== null}
            aria-describedby={dialog.error ? "add-provider-error" : undefined}
            onChange={(e) => dialog.setBaseUrl(e.target.value)}
          />
          {dialog.error && (
            <p id="add-provider-error" role="alert" className="text-xs text-red-600">
              {dialog.error}
            </p>
          )}
        </div>
      </div>
    </Dialog>
  );
}
