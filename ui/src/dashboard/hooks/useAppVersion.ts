import { useEffect, useState } from "react";
import { invoke } from "@/bus";
import { UNKNOWN_VERSION } from "../updateCheck";

export interface AppVersionState {
  version: string;
  isLoading: boolean;
  error: string | null;
}

/** Asks the core for the running version once, when the caller mounts. */
export function useAppVersion(): AppVersionState {
  const [state, setState] = useState<AppVersionState>({ version: "", isLoading: true, error: null });

  useEffect(() => {
    let active = true;
    invoke<string>("get_app_version").then(
      (version) => {
        if (active) setState({ version: String(version), isLoading: false, error: null });
      },
      (e: unknown) => {
        console.error("Failed to fetch version:", e);
        if (active) setState({ version: UNKNOWN_VERSION, isLoading: false, error: "Failed to load version" });
      },
    );
    return () => {
      active = false;
    };
  }, []);

  return state;
}
