import { Download, Power } from "lucide-react";
import { Link } from "react-router-dom";
import { AppIcon } from "@/components/ui/AppIcon";
import { cn } from "@/components/ui/cn";
import { useSidebar } from "../hooks/useSidebar";
import { NAV_SECTIONS } from "../navigation";

export function Sidebar() {
  const { version, isLoading, error, updateAvailable, updateInfo, isActive, goHome, openUpdate, quit } =
    useSidebar();

  return (
    <aside className="flex w-56 shrink-0 flex-col border-r border-neutral-200 bg-neutral-50/80 pt-10">
      <button
        type="button"
        onClick={goHome}
        className="mx-3 mb-2 flex items-center gap-3 rounded-lg px-2 py-2 text-left hover:bg-neutral-100"
      >
        <span className="flex h-9 w-9 items-center justify-center rounded-xl bg-neutral-900 text-white shadow-sm">
          <AppIcon />
        </span>
        <span className="flex min-w-0 flex-col">
          <span className="text-sm font-semibold text-neutral-900">Ostrel</span>
          {!isLoading && (
            <span className="text-xs text-neutral-500" title={error ?? undefined} data-testid="app-version">
              {`v${version}`}
            </span>
          )}
        </span>
      </button>

      <nav className="scrollbar-slim flex-1 overflow-y-auto px-3 pb-3" aria-label="Dashboard">
        {NAV_SECTIONS.map((section, index) => (
          <div key={section.label ?? index} className="mt-3 first:mt-0">
            {section.label && (
              <p className="px-2 pb-1 text-[11px] font-medium uppercase tracking-wider text-neutral-500">
                {section.label}
              </p>
            )}
            <ul className="flex flex-col gap-0.5">
              {section.entries.map(({ label, route, icon: Icon }) => {
                const active = isActive(route);
                return (
                  <li key={route}>
                    <Link
                      to={route}
                      aria-current={active ? "page" : undefined}
                      className={cn(
                        "flex items-center gap-2.5 rounded-md px-2 py-1.5 text-sm transition-colors",
                        active
                          ? "bg-neutral-200/80 font-medium text-neutral-900"
                          : "text-neutral-600 hover:bg-neutral-100 hover:text-neutral-900",
                      )}
                    >
                      <Icon className="h-4 w-4" aria-hidden="true" />
                      {label}
                    </Link>
                  </li>
                );
              })}
            </ul>
          </div>
        ))}
      </nav>

      <div className="flex flex-col gap-1 border-t border-neutral-200 p-3">
        {updateAvailable && updateInfo && (
          <button
            type="button"
            onClick={openUpdate}
            className="flex items-center gap-2 rounded-md bg-emerald-600 px-2 py-1.5 text-left text-xs font-medium text-white hover:bg-emerald-500"
          >
            <Download className="h-4 w-4 shrink-0" aria-hidden="true" />
            {`Update v${updateInfo.version} — Install`}
          </button>
        )}
        <button
          type="button"
          onClick={quit}
          className="flex items-center gap-2.5 rounded-md px-2 py-1.5 text-sm text-neutral-600 hover:bg-red-50 hover:text-red-600"
        >
          <Power className="h-4 w-4" aria-hidden="true" />
          Quit Ostrel
        </button>
      </div>
    </aside>
  );
}
