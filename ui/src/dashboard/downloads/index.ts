export { DownloadProvider, useDownloads, type Downloads } from "./DownloadContext";
export { DownloadToast } from "./DownloadToast";
export {
  DOWNLOAD_FAILED_TEXT,
  TOAST_DISMISS_DELAY_MS,
  DownloadTracker,
  type ActiveDownload,
  type DownloadStatus,
} from "./download-tracker";
