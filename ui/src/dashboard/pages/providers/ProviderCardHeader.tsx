import { ChevronDown, RotateCcw, Trash2, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { cn } from "@/components/ui/cn";

export interface ProviderCardHeaderProps {
  icon: LucideIcon;
  title: string;
  /** No variables to configure: a flat card with the "Local" badge. */
  flat: boolean;
  configured: boolean;
  open: boolean;
  onToggle(): void;
  onUnconfigure(): void;
  /** Only custom providers can be deleted. */
  onDelete?: () => void;
  children?: ReactNode;
}

/** The header every provider card shares; a click on it opens or closes the card. */
export function ProviderCardHeader({
  icon: Icon,
  title,
  flat,
  configured,
  open,
  onToggle,
  onUnconfigure,
  onDelete,
}: ProviderCardHeaderProps) {
  const badge = flat ? (
    <Badge variant="outline">Local</Badge>
  ) : configured ? (
    <Badge variant="success">Configured</Badge>
  ) : (
    <Badge variant="muted">Not Configured</Badge>
  );
  const deleteButton = onDelete && (
    <Button variant="ghost" size="icon" aria-label={`Delete ${title}`} title="Delete provider" onClick={onDelete}>
      <Trash2 className="h-4 w-4" />
    </Button>
  );
  const name = (
    <>
      <Icon className="h-4 w-4 shrink-0 text-neutral-500" aria-hidden="true" />
      <span className="truncate text-sm font-medium text-neutral-900">{title}</span>
      {badge}
    </>
  );

  if (flat) {
    return (
      <div className="flex items-center gap-2 px-4 py-3">
        {name}
        <span className="flex-1" />
        {deleteButton}
      </div>
    );
  }
  return (
    <div className="flex items-center gap-2 pr-2">
      <button
        type="button"
        onClick={onToggle}
        aria-expanded={open}
        className="flex min-w-0 flex-1 items-center gap-2 py-3 pl-4 text-left focus:outline-none focus-visible:ring-2 focus-visible:ring-neutral-400"
      >
        {name}
      </button>
      {configured && (
        <Button variant="ghost" size="icon" aria-label={`Unconfigure ${title}`} title="Unconfigure" onClick={onUnconfigure}>
          <RotateCcw className="h-4 w-4" />
        </Button>
      )}
      {deleteButton}
      <Button variant="ghost" size="icon" aria-label={open ? "Close" : "Open"} tabIndex={-1} onClick={onToggle}>
        <ChevronDown className={cn("h-4 w-4 transition-transform", open && "rotate-180")} />
      </Button>
    </div>
  );
}
