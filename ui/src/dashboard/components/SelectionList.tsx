import { Spinner } from "@/components/ui/spinner";
import {
  Select,
  SelectContent,
  SelectGroup,
  SelectItem,
  SelectLabel,
  SelectSeparator,
  SelectTrigger,
  SelectValue,
} from "@/components/ui/select";

export interface SelectionOption {
  label: string;
  value: string;
  isCustom?: boolean;
}

export interface SelectionListProps {
  value?: string;
  onChange?: (value: string) => void;
  options: readonly SelectionOption[];
  placeholder?: string;
  isLoading?: boolean;
  disabled?: boolean;
  className?: string;
}

export const CUSTOM_OPTIONS_HEADING = "Custom AI Providers";

/** Custom options come first, under their own heading; order is kept within each group. */
export function groupOptions(options: readonly SelectionOption[]) {
  return {
    custom: options.filter((o) => o.isCustom),
    builtIn: options.filter((o) => !o.isCustom),
  };
}

export function SelectionList({
  value,
  onChange,
  options,
  placeholder,
  isLoading = false,
  disabled = false,
  className,
}: SelectionListProps) {
  if (isLoading) {
    return (
      <Select disabled>
        <SelectTrigger className={className} aria-busy="true">
          <span className="flex items-center gap-2 text-neutral-500">
            {"Loading... "}
            <Spinner className="h-3.5 w-3.5" />
          </span>
        </SelectTrigger>
      </Select>
    );
  }

  const { custom, builtIn } = groupOptions(options);
  return (
    // "" keeps the select controlled while nothing is chosen, showing the placeholder.
    <Select value={value ?? ""} onValueChange={onChange} disabled={disabled}>
      <SelectTrigger className={className}>
        <SelectValue placeholder={placeholder} />
      </SelectTrigger>
      <SelectContent>
        {custom.length > 0 && (
          <SelectGroup>
            <SelectLabel>{CUSTOM_OPTIONS_HEADING}</SelectLabel>
            {custom.map((o) => (
              <SelectItem key={o.value} value={o.value}>
                {o.label}
              </SelectItem>
            ))}
          </SelectGroup>
        )}
        {custom.length > 0 && builtIn.length > 0 && <SelectSeparator />}
        {builtIn.length > 0 && (
          <SelectGroup>
            {builtIn.map((o) => (
              <SelectItem key={o.value} value={o.value}>
                {o.label}
              </SelectItem>
            ))}
          </SelectGroup>
        )}
      </SelectContent>
    </Select>
  );
}
