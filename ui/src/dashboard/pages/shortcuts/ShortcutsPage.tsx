import { Keyboard } from "lucide-react";
import { PageLayout } from "@/dashboard/components";
import { Button } from "@/components/ui/button";
import { Switch } from "@/components/ui/switch";
import { formatShortcutKeyForDisplay, getPlatformDefaultKey } from "@/shortcuts";
import { CursorSection } from "./CursorSection";
import { ShortcutRecorder } from "./ShortcutRecorder";
import { useShortcutsPage } from "./useShortcutsPage";

export function ShortcutsPage() {
  const page = useShortcutsPage();
  return (
    <PageLayout title="Cursor & Keyboard Shortcuts" description="Manage your cursor and keyboard shortcuts">
      <CursorSection />
      <section className="flex flex-col gap-3 px-6">
        <div className="flex items-center justify-between">
          <h2 className="flex items-center gap-2 text-base font-semibold">
            <Keyboard className="h-4 w-4" />
            Global Shortcuts
          </h2>
          <div className="flex gap-2">
            <Button variant="outline" size="sm" onClick={page.reset}>
              Reset
            </Button>
            <Button size="sm" disabled={!page.canApply} onClick={() => void page.apply()}>
              {page.applying ? "Applying..." : "Apply"}
            </Button>
          </div>
        </div>
        {page.applyError !== "" && (
          <p className="text-sm text-red-600" role="alert">
            {page.applyError}
          </p>
        )}
        {page.conflicts.length > 0 && (
          <div className="rounded-md border border-red-300 bg-red-50 p-3 text-sm text-red-700" data-testid="conflicts">
            <p className="font-semibold">Shortcut Conflicts</p>
            <ul className="list-disc pl-5">
              {page.conflicts.map((message) => (
                <li key={message}>{message}</li>
              ))}
            </ul>
          </div>
        )}
        {page.actions.map((action) => {
          const binding = page.bindings[action.id];
          if (!binding) return null;
          const key = binding.key !== "" ? binding.key : getPlatformDefaultKey(action);
          return (
            <div
              key={action.id}
              className="flex items-center justify-between gap-4 rounded-lg border border-neutral-200 p-3 dark:border-neutral-800"
              data-testid={`shortcut-${action.id}`}
            >
              <div className="min-w-0">
                <p className="text-sm font-medium">{action.name}</p>
                <p className="text-xs text-neutral-500">{action.description}</p>
              </div>
              <div className="flex items-center gap-3">
                {page.recordingId === action.id ? (
                  <ShortcutRecorder
                    actionId={action.id}
                    state={page.recorder}
                    onKeyPress={page.onKeyPress}
                    onSave={() => void page.saveRecorder()}
                    onCancel={page.closeRecorder}
                  />
                ) : (
                  <Button
                    variant="outline"
                    size="sm"
                    className="font-mono"
                    data-testid={`key-${action.id}`}
                    onClick={() => page.openRecorder(action.id)}
                  >
                    {formatShortcutKeyForDisplay(key)}
                  </Button>
                )}
                <Switch
                  checked={binding.enabled}
                  aria-label={`${action.name} enabled`}
                  onCheckedChange={(on) => page.setEnabled(action.id, on)}
                />
              </div>
            </div>
          );
        })}
      </section>
    </PageLayout>
  );
}
