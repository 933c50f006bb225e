import { useCallback } from "react";
import { useLocation, useNavigate } from "react-router-dom";
import { invoke, openUrl } from "@/bus";
import { isEntryActive } from "../navigation";
import { useAppVersion } from "./useAppVersion";
import { useUpdateCheck } from "./useUpdateCheck";

/** Everything the sidebar shows and does; the view only renders it. */
export function useSidebar() {
  const version = useAppVersion();
  const update = useUpdateCheck();
  const { pathname } = useLocation();
  const navigate = useNavigate();

  const isActive = useCallback((route: string) => isEntryActive(pathname, route), [pathname]);

  const goHome = useCallback(() => navigate("/dashboard"), [navigate]);

  const openUpdate = useCallback(() => {
    const url = update.updateInfo?.download_url;
    if (!url) return;
    openUrl(url).catch((e: unknown) => console.error("Failed to open the download page:", e));
  }, [update.updateInfo]);

  const quit = useCallback(() => {
    // The app is going away; a failure leaves nothing to tell the user.
    invoke<null>("exit_app").catch(() => {});
  }, []);

  return { ...version, ...update, isActive, goHome, openUpdate, quit };
}
