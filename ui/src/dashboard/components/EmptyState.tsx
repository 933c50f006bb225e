import type { ComponentType, ReactNode } from "react";
import { Spinner } from "@/components/ui/spinner";

export interface EmptyStateProps {
  icon?: ComponentType<{ className?: string }>;
  title?: ReactNode;
  description?: ReactNode;
  isLoading?: boolean;
}

export function EmptyState({ icon: Icon, title, description, isLoading = false }: EmptyStateProps) {
  if (isLoading) {
    return (
      <div className="flex flex-1 items-center justify-center py-16">
        <Spinner className="h-8 w-8 text-neutral-400" />
      </div>
    );
  }
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-2 py-16 text-center">
      {Icon && <Icon className="mb-2 h-10 w-10 text-neutral-300" />}
      {title && <p className="text-base font-medium text-neutral-900">{title}</p>}
      {description && <p className="max-w-sm text-sm text-neutral-500">{description}</p>}
    </div>
  );
}
