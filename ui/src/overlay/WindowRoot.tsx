import { useEffect } from "react";
import { startOverlayShortcuts } from "@/shortcuts";
import { AreaSelectionRoot } from "./area-selection/AreaSelectionRoot";
import { RoutedApp } from "./RoutedApp";
import type { WindowKind } from "./windowKind";

/** What one window renders, chosen once from its label. */
export function WindowRoot({ kind }: { kind: WindowKind }) {
  // The core registers no shortcut until the panel hands it the stored configuration.
  useEffect(() => {
    if (kind.kind === "panel") void startOverlayShortcuts();
  }, [kind]);
  // Capture overlays get the selection view alone: no app-wide contexts there.
  if (kind.kind === "capture-overlay") return <AreaSelectionRoot monitorIndex={kind.monitorIndex} />;
  return <RoutedApp windowKind={kind.kind} />;
}
