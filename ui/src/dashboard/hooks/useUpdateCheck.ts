import { useEffect, useState } from "react";
import { checkForUpdate } from "../updateCheck";
import type { UpdateInfo } from "../version";

export interface UpdateState {
  updateAvailable: boolean;
  updateInfo: UpdateInfo | null;
}

/** Checks for a newer version once, when the caller mounts. */
export function useUpdateCheck(): UpdateState {
  const [state, setState] = useState<UpdateState>({ updateAvailable: false, updateInfo: null });

  useEffect(() => {
    const controller = new AbortController();
    void checkForUpdate(undefined, controller.signal).then((info) => {
      if (info && !controller.signal.aborted) setState({ updateAvailable: true, updateInfo: info });
    });
    return () => controller.abort();
  }, []);

  return state;
}
