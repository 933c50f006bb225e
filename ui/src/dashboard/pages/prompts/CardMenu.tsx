import { Ellipsis } from "lucide-react";
import { useEffect, useRef, useState, type ComponentType, type KeyboardEvent } from "react";
import { Button } from "@/components/ui/button";
import { cn } from "@/components/ui/cn";

export interface CardMenuItem {
  label: string;
  icon: ComponentType<{ className?: string }>;
  destructive?: boolean;
  onSelect(): void;
}

export interface CardMenuProps {
  label: string;
  items: readonly CardMenuItem[];
}

/**
 * The three-dots menu at a card's foot. It opens upwards so that the last row
 * of cards keeps it inside the page; Escape or a click elsewhere closes it.
 */
export function CardMenu({ label, items }: CardMenuProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    list.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
    const away = (event: MouseEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", away);
    return () => document.removeEventListener("mousedown", away);
  }, [open]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape") {
      event.stopPropagation();
      setOpen(false);
      trigger.current?.focus();
      return;
    }
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    event.preventDefault();
    const entries = Array.from(list.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? []);
    const at = entries.indexOf(document.activeElement as HTMLElement);
    const step = event.key === "ArrowDown" ? 1 : -1;
    entries[(at + step + entries.length) % entries.length]?.focus();
  };

  return (
    // The card under it selects on click: nothing in here reaches it.
    <div ref={root} className="relative" onClick={(e) => e.stopPropagation()} onKeyDown={onKeyDown}>
      <Button
        ref={trigger}
        variant="ghost"
        size="icon"
        className="h-8 w-8"
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <Ellipsis className="h-4 w-4" />
      </Button>
      {open && (
        <div
          ref={list}
          role="menu"
          aria-label={label}
          className="absolute bottom-full right-0 z-20 mb-1 min-w-[8rem] rounded-md border border-neutral-200 bg-white p-1 shadow-md"
        >
          {items.map(({ label: text, icon: Icon, destructive, onSelect }) => (
            <button
              key={text}
              type="button"
              role="menuitem"
              tabIndex={-1}
              className={cn(
                "flex w-full items-center gap-2 rounded-sm px-2 py-1.5 text-left text-sm outline-none",
                destructive ? "text-red-600 hover:bg-red-50 focus:bg-red-50" : "hover:bg-neutral-100 focus:bg-neutral-100",
              )}
              onClick={() => {
                setOpen(false);
                onSelect();
              }}
            >
              <Icon className="h-4 w-4" />
              {text}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
