import { LoaderCircle } from "lucide-react";
import { cn } from "./cn";

export interface SpinnerProps {
  className?: string;
  label?: string;
}

export function Spinner({ className, label = "Loading" }: SpinnerProps) {
  return (
    <LoaderCircle role="status" aria-label={label} className={cn("h-4 w-4 animate-spin", className)} />
  );
}
