export interface AreaSelectionRootProps {
  monitorIndex: number;
}

/** Root of a capture overlay window: one per monitor, covering it. */
export function AreaSelectionRoot({ monitorIndex }: AreaSelectionRootProps) {
  return <div className="fixed inset-0" data-testid="area-selection" data-monitor-index={monitorIndex} />;
}
