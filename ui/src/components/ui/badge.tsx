import type { HTMLAttributes } from "react";
import { cn } from "./cn";

export type BadgeVariant = "default" | "success" | "muted" | "destructive" | "outline";

const VARIANTS: Record<BadgeVariant, string> = {
  default: "border-transparent bg-neutral-900 text-white",
  success: "border-emerald-200 bg-emerald-50 text-emerald-700",
  muted: "border-neutral-200 bg-neutral-100 text-neutral-600",
  destructive: "border-red-200 bg-red-50 text-red-700",
  outline: "border-neutral-200 text-neutral-700",
};

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement> {
  variant?: BadgeVariant;
}

export function Badge({ className, variant = "default", ...props }: BadgeProps) {
  return (
    <span
      className={cn(
        "inline-flex items-center gap-1 whitespace-nowrap rounded-full border px-2 py-0.5 text-xs font-medium",
        VARIANTS[variant],
        className,
      )}
      {...props}
    />
  );
}
