// While the recorder is open the core's global grabs are held off, or a key that is already
// bound would never reach the page. The core gives them back by itself when the hold is not
// renewed (a page that reloads or closes cannot be relied on to say so); the page renews it
// every RENEW_MS and gives it back as soon as the recorder closes.
import { invoke } from "@/bus";

export const RENEW_MS = 1000;

export interface GrabHold {
  release(): void;
}

function logFailure(what: string) {
  return (e: unknown) => console.error(what, e);
}

/** Holds the grabs off until release(); release() is safe to call more than once. */
export function holdGrabsOff(): GrabHold {
  const renew = () => {
    invoke("shortcuts.suspend_grabs", {}).catch(logFailure("Failed to suspend shortcuts:"));
  };
  renew();
  const timer = setInterval(renew, RENEW_MS);
  let released = false;
  const release = () => {
    if (released) return;
    released = true;
    clearInterval(timer);
    window.removeEventListener("pagehide", release);
    invoke("shortcuts.resume_grabs", {}).catch(logFailure("Failed to resume shortcuts:"));
  };
  window.addEventListener("pagehide", release);
  return { release };
}
