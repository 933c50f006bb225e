import { ArrowLeft } from "lucide-react";
import type { ReactNode } from "react";
import { useNavigate } from "react-router-dom";
import { Button } from "@/components/ui/button";
import { cn } from "@/components/ui/cn";

export interface HeaderProps {
  title: ReactNode;
  description?: ReactNode;
  isMainTitle?: boolean;
  rightSlot?: ReactNode;
  showBorder?: boolean;
  allowBackButton?: boolean;
}

export function Header({
  title,
  description,
  isMainTitle = true,
  rightSlot,
  showBorder = false,
  allowBackButton = false,
}: HeaderProps) {
  const navigate = useNavigate();
  return (
    <header className={cn("flex items-start gap-3 py-4", showBorder && "border-b border-neutral-200")}>
      {allowBackButton && (
        <Button variant="ghost" size="icon" aria-label="Go back" className="-ml-2 shrink-0" onClick={() => navigate(-1)}>
          <ArrowLeft className="h-4 w-4" />
        </Button>
      )}
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        {isMainTitle ? (
          <h1 className="truncate text-2xl font-semibold tracking-tight">{title}</h1>
        ) : (
          <h2 className="truncate text-base font-semibold">{title}</h2>
        )}
        {description && <p className="text-sm text-neutral-500">{description}</p>}
      </div>
      {rightSlot && <div className="flex shrink-0 items-center gap-2">{rightSlot}</div>}
    </header>
  );
}
