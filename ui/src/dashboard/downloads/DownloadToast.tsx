// The model-download toast at the bottom right of the dashboard.
import { CheckCircle2, X } from "lucide-react";
import { useDownloads } from "./DownloadContext";
import type { ActiveDownload } from "./download-tracker";

function statusLine(download: ActiveDownload) {
  switch (download.status) {
    case "downloading":
      return <span>{`Downloading... ${download.progress}%`}</span>;
    case "completed":
      return (
        <span className="flex items-center gap-1 text-emerald-700">
          <CheckCircle2 className="h-3.5 w-3.5" aria-hidden="true" />
          Download complete
        </span>
      );
    case "cancelled":
      return <span>Download cancelled</span>;
    case "error":
      return <span className="text-red-700">Download failed</span>;
    default:
      return <span>Preparing download...</span>;
  }
}

export function DownloadToast() {
  const { activeDownload: download, cancelDownload, dismissToast } = useDownloads();
  if (!download) return null;
  const downloading = download.status === "downloading";
  return (
    <div
      role="status"
      aria-label="Model download"
      data-testid="download-toast"
      data-status={download.status}
      className="fixed bottom-4 right-4 z-50 w-[320px] rounded-lg border border-neutral-200 bg-white p-3 text-sm shadow-lg"
    >
      <div className="flex items-start justify-between gap-2">
        <div className="flex min-w-0 flex-col gap-0.5">
          <span className="truncate font-medium text-neutral-900">{download.modelName}</span>
          <span className="text-xs text-neutral-600">{statusLine(download)}</span>
          {download.status === "error" && download.error && (
            <span className="text-xs text-red-700">{download.error}</span>
          )}
        </div>
        <button
          type="button"
          onClick={downloading ? cancelDownload : dismissToast}
          aria-label={downloading ? "Cancel download" : "Close"}
          className="rounded p-1 text-neutral-500 hover:bg-neutral-100 hover:text-neutral-900"
        >
          <X className="h-4 w-4" aria-hidden="true" />
        </button>
      </div>
      {downloading && (
        <div
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={download.progress}
          className="mt-2 h-1.5 overflow-hidden rounded-full bg-neutral-100"
        >
          <div className="h-full bg-neutral-900 transition-[width]" style={{ width: `${download.progress}%` }} />
        </div>
      )}
    </div>
  );
}
