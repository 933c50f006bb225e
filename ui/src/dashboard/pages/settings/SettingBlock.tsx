import type { ReactNode } from "react";

export interface SettingBlockProps {
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  testId?: string;
}

/** One titled block of a settings page. */
export function SettingBlock({ title, description, children, testId }: SettingBlockProps) {
  return (
    <section className="flex flex-col gap-3 px-6" data-testid={testId}>
      <div>
        <h2 className="text-base font-semibold">{title}</h2>
        {description !== undefined && <p className="text-sm text-neutral-500">{description}</p>}
      </div>
      {children}
    </section>
  );
}

export interface SwitchRowProps {
  label: ReactNode;
  line: ReactNode;
  children: ReactNode;
  note?: ReactNode;
}

/** A label with its line on the left and a switch (or other control) on the right. */
export function SwitchRow({ label, line, children, note }: SwitchRowProps) {
  return (
    <div className="flex flex-col gap-2 rounded-lg border border-neutral-200 p-3 dark:border-neutral-800">
      <div className="flex items-center justify-between gap-4">
        <div>
          <p className="text-sm font-medium">{label}</p>
          <p className="text-xs text-neutral-500">{line}</p>
        </div>
        {children}
      </div>
      {note}
    </div>
  );
}

/** A line of what this desktop does or cannot do. */
export function PlatformNote({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <p className="text-xs text-amber-700 dark:text-amber-400" data-testid={testId}>
      {children}
    </p>
  );
}
