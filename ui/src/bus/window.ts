const DEFAULT_LABEL = "main";

interface WindowGlobals {
  __OSTREL_WINDOW__?: { label?: unknown };
}

/**
 * The label of the window this page runs in, as the core injected it.
 * Outside the application there is none; such a page behaves as the panel.
 */
export function windowLabel(): string {
  const label = (window as unknown as WindowGlobals).__OSTREL_WINDOW__?.label;
  return typeof label === "string" && label !== "" ? label : DEFAULT_LABEL;
}
