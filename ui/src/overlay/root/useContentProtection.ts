import { useEffect, useState } from "react";
import { getPlatformCapabilities } from "@/app/platform";

/**
 * False once the core reports that it cannot hide windows from capture (X11);
 * true otherwise, also while unknown, as the context's own push assumes.
 */
export function useContentProtection(): boolean {
  const [available, setAvailable] = useState(true);
  useEffect(() => {
    let active = true;
    void getPlatformCapabilities().then((capabilities) => {
      if (active) setAvailable(capabilities?.contentProtection !== false);
    });
    return () => {
      active = false;
    };
  }, []);
  return available;
}
