import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "@/bus";
import { errorText } from "@/bus/errors";
import {
  checkRecordedKeys,
  getAllShortcutActions,
  getShortcutsConfig,
  holdGrabsOff,
  readLayoutMap,
  recordKeyPress,
  resetShortcutsToDefaults,
  updateShortcutBinding,
  workingCopyConflicts,
  detectShortcutPlatform,
  type KeyPress,
  type LayoutMap,
  type RecorderState,
  type ShortcutAction,
  type ShortcutBinding,
} from "@/shortcuts";

const EMPTY_RECORDER: RecorderState = { keys: [], message: "" };

export interface ShortcutsPage {
  actions: ShortcutAction[];
  bindings: Record<string, ShortcutBinding>;
  recordingId: string | null;
  recorder: RecorderState;
  conflicts: string[];
  applying: boolean;
  /** Why the last "Apply" did not take; empty otherwise. */
  applyError: string;
  canApply: boolean;
  openRecorder(actionId: string): void;
  closeRecorder(): void;
  onKeyPress(press: KeyPress): void;
  saveRecorder(): Promise<void>;
  setEnabled(actionId: string, enabled: boolean): void;
  reset(): void;
  apply(): Promise<void>;
}

/**
 * The shortcuts page's state: the working copy of the bindings, the recorder, the conflicts
 * inside the working copy and "Apply". Reads the stored configuration once, when it mounts.
 */
export function useShortcutsPage(): ShortcutsPage {
  const [actions] = useState(getAllShortcutActions);
  const [bindings, setBindings] = useState(() => getShortcutsConfig().bindings);
  const [lastEdited, setLastEdited] = useState<string | null>(null);
  const [recordingId, setRecordingId] = useState<string | null>(null);
  const [recorder, setRecorder] = useState<RecorderState>(EMPTY_RECORDER);
  const [applying, setApplying] = useState(false);
  const [applyError, setApplyError] = useState("");
  const layout = useRef<LayoutMap | null>(null);
  const platform = useMemo(detectShortcutPlatform, []);

  const conflicts = useMemo(() => workingCopyConflicts(bindings, lastEdited), [bindings, lastEdited]);

  // The grabs stay off exactly as long as a recorder is open, however it closes.
  const recording = recordingId !== null;
  useEffect(() => {
    if (!recording) return;
    const hold = holdGrabsOff();
    let active = true;
    void readLayoutMap().then((map) => {
      if (active) layout.current = map;
    });
    return () => {
      active = false;
      hold.release();
    };
  }, [recording]);

  const openRecorder = useCallback((actionId: string) => {
    setRecordingId(actionId);
    setRecorder(EMPTY_RECORDER);
  }, []);

  const closeRecorder = useCallback(() => {
    setRecordingId(null);
    setRecorder(EMPTY_RECORDER);
  }, []);

  const onKeyPress = useCallback(
    (press: KeyPress) => {
      if (recordingId === null) return;
      setRecorder((current) => recordKeyPress(recordingId, press, current, layout.current, platform));
    },
    [recordingId, platform],
  );

  const saveRecorder = useCallback(async () => {
    if (recordingId === null) return;
    const actionId = recordingId;
    const outcome = await checkRecordedKeys(actionId, recorder.keys, (key) =>
      invoke<boolean>("validate_shortcut_key", { key }),
    );
    if (outcome.kind === "refused") {
      setRecorder((current) => ({ ...current, message: outcome.message }));
      return;
    }
    setBindings((current) => ({
      ...current,
      [actionId]: { action: actionId, key: outcome.key, enabled: current[actionId]?.enabled ?? true },
    }));
    setLastEdited(actionId);
    closeRecorder();
  }, [recordingId, recorder.keys, closeRecorder]);

  const setEnabled = useCallback((actionId: string, enabled: boolean) => {
    setBindings((current) => {
      const binding = current[actionId];
      return binding ? { ...current, [actionId]: { ...binding, enabled } } : current;
    });
    setLastEdited(actionId);
  }, []);

  const reset = useCallback(() => {
    setBindings(resetShortcutsToDefaults().bindings);
    setLastEdited(null);
    setApplyError("");
  }, []);

  const apply = useCallback(async () => {
    if (workingCopyConflicts(bindings, lastEdited).length > 0) return;
    setApplying(true);
    setApplyError("");
    try {
      await invoke("update_shortcuts", { config: { bindings, customActions: [] } });
      for (const binding of Object.values(bindings)) {
        updateShortcutBinding(binding.action, binding.key, binding.enabled);
      }
    } catch (e) {
      console.error("Failed to apply shortcuts:", e);
      setApplyError(`Failed to apply shortcuts: ${errorText(e)}`);
    } finally {
      setApplying(false);
    }
  }, [bindings, lastEdited]);

  return {
    actions,
    bindings,
    recordingId,
    recorder,
    conflicts,
    applying,
    applyError,
    canApply: !applying && conflicts.length === 0,
    openRecorder,
    closeRecorder,
    onKeyPress,
    saveRecorder,
    setEnabled,
    reset,
    apply,
  };
}
