import { RotateCcw } from "lucide-react";
import { AppIcon } from "@/components/ui/AppIcon";
import { Button } from "@/components/ui/button";
import { pageActions } from "./pageActions";

/** Shown instead of the whole dashboard when a page fails to render. */
export function ErrorScreen() {
  return (
    <div role="alert" className="fixed inset-0 z-[60] flex items-center justify-center bg-neutral-50 p-6">
      <div className="flex max-w-sm flex-col items-center text-center">
        <div className="mb-6 flex items-center gap-2 text-neutral-500">
          <span className="flex h-6 w-6 items-center justify-center rounded-md bg-neutral-900 text-white">
            <AppIcon className="h-3.5 w-3.5" />
          </span>
          <span className="text-xs font-medium">Ostrel</span>
        </div>
        <h1 className="text-3xl font-semibold text-neutral-900">Oops!</h1>
        <p className="mt-2 text-base font-medium text-neutral-700">Something unexpected happened</p>
        <p className="mt-1 text-sm text-neutral-500">
          Don&apos;t worry! Just click the reload button below to restart the app.
        </p>
        <Button className="mt-6" onClick={() => pageActions.reload()}>
          <RotateCcw className="h-4 w-4" aria-hidden="true" />
          {" Reload"}
        </Button>
      </div>
    </div>
  );
}
