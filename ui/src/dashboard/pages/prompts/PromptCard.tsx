import { Check, Pencil, Trash2 } from "lucide-react";
import type { KeyboardEvent } from "react";
import { cn } from "@/components/ui/cn";
import type { SystemPrompt } from "@/store/system-prompts";
import { CardMenu } from "./CardMenu";

export interface PromptCardProps {
  prompt: SystemPrompt;
  selected: boolean;
  onSelect(id: number): void;
  onEdit(prompt: SystemPrompt): void;
  onDelete(prompt: SystemPrompt): void;
}

export function PromptCard({ prompt, selected, onSelect, onEdit, onDelete }: PromptCardProps) {
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget || (event.key !== "Enter" && event.key !== " ")) return;
    event.preventDefault();
    onSelect(prompt.id);
  };

  return (
    <div
      role="button"
      tabIndex={0}
      aria-pressed={selected}
      data-testid="prompt-card"
      data-prompt-id={prompt.id}
      onClick={() => onSelect(prompt.id)}
      onKeyDown={onKeyDown}
      className={cn(
        "relative flex min-w-0 cursor-pointer flex-col gap-2 rounded-lg border bg-white p-4 text-left shadow-sm transition-colors",
        "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-neutral-400",
        selected ? "border-neutral-900 bg-neutral-50 ring-1 ring-inset ring-neutral-900" : "border-neutral-200 hover:border-neutral-300",
      )}
    >
      {selected && (
        <span
          className="absolute right-3 top-3 flex h-5 w-5 items-center justify-center rounded-full bg-neutral-900 text-white"
          data-testid="prompt-selected-mark"
        >
          <Check className="h-3 w-3" aria-label="Selected" />
        </span>
      )}
      <h3 className={cn("truncate text-sm font-semibold text-neutral-900", selected && "pr-7")}>{prompt.name}</h3>
      <p className="line-clamp-3 whitespace-pre-line break-words text-sm text-neutral-600">{prompt.prompt}</p>
      <div className="mt-auto flex items-center justify-between gap-2 pt-1">
        <span className="truncate text-xs text-neutral-400">{prompt.created_at}</span>
        <CardMenu
          label={`Actions for ${prompt.name}`}
          items={[
            { label: "Edit", icon: Pencil, onSelect: () => onEdit(prompt) },
            { label: "Delete", icon: Trash2, destructive: true, onSelect: () => onDelete(prompt) },
          ]}
        />
      </div>
    </div>
  );
}
