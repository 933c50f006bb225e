import type { ReactNode } from "react";
import { Header } from "./Header";

export interface PageLayoutProps {
  title: ReactNode;
  description?: ReactNode;
  rightSlot?: ReactNode;
  allowBackButton?: boolean;
  isMainTitle?: boolean;
  children?: ReactNode;
}

/** Every dashboard page: its header, then a column that scrolls on its own. */
export function PageLayout({
  title,
  description,
  rightSlot,
  allowBackButton = false,
  isMainTitle = true,
  children,
}: PageLayoutProps) {
  return (
    <div className="flex h-full min-h-0 flex-col">
      <Header
        title={title}
        description={description}
        rightSlot={rightSlot}
        allowBackButton={allowBackButton}
        isMainTitle={isMainTitle}
        showBorder
      />
      <div className="scrollbar-slim min-h-0 flex-1 overflow-y-auto" data-testid="page-content">
        <div className="flex flex-col gap-6 py-6">{children}</div>
      </div>
    </div>
  );
}
