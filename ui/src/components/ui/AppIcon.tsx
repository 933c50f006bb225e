import { cn } from "./cn";

/** The application's mark: a rounded tile with a stylised "O". */
export function AppIcon({ className }: { className?: string }) {
  return (
    <svg viewBox="0 0 32 32" aria-hidden="true" className={cn("h-5 w-5", className)}>
      <circle cx="16" cy="16" r="10" fill="none" stroke="currentColor" strokeWidth="4" />
      <circle cx="23" cy="9" r="3" fill="currentColor" />
    </svg>
  );
}
