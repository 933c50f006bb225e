import { Check, X } from "lucide-react";
import { useEffect, useRef } from "react";
import { Button } from "@/components/ui/button";
import {
  RECORDER_TEXTS,
  formatShortcutKeyForDisplay,
  minimumParts,
  recorderHint,
  type KeyPress,
  type RecorderState,
} from "@/shortcuts";

export interface ShortcutRecorderProps {
  actionId: string;
  state: RecorderState;
  onKeyPress(press: KeyPress): void;
  onSave(): void;
  onCancel(): void;
}

/** Takes every key of the window while shown, before anything else sees it. */
export function ShortcutRecorder({ actionId, state, onKeyPress, onSave, onCancel }: ShortcutRecorderProps) {
  const box = useRef<HTMLDivElement>(null);
  const pressed = useRef(onKeyPress);
  pressed.current = onKeyPress;

  useEffect(() => {
    box.current?.focus();
    const onDown = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      pressed.current(event);
    };
    const swallow = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
    };
    window.addEventListener("keydown", onDown, true);
    window.addEventListener("keyup", swallow, true);
    return () => {
      window.removeEventListener("keydown", onDown, true);
      window.removeEventListener("keyup", swallow, true);
    };
  }, []);

  const enough = state.keys.length >= minimumParts(actionId);
  const shown = state.keys.length > 0 ? formatShortcutKeyForDisplay(state.keys.join("+")) : RECORDER_TEXTS.waiting;
  return (
    <div className="flex flex-col items-end gap-1" data-testid="shortcut-recorder">
      <div className="flex items-center gap-2">
        <div
          ref={box}
          tabIndex={-1}
          className="min-w-[12rem] rounded-md border border-blue-400 bg-blue-50 px-3 py-1.5 font-mono text-sm outline-none dark:bg-blue-950"
          data-testid="recorder-keys"
        >
          {`⌨️ ${shown}`}
        </div>
        <Button size="icon" variant="outline" title="Save shortcut" aria-label="Save" disabled={!enough} onClick={onSave}>
          <Check className="h-4 w-4" />
        </Button>
        <Button size="icon" variant="ghost" title="Cancel" aria-label="Cancel" onClick={onCancel}>
          <X className="h-4 w-4" />
        </Button>
      </div>
      {state.message !== "" ? (
        <p className="text-xs text-red-600" role="alert" data-testid="recorder-message">
          {state.message}
        </p>
      ) : (
        <p className="text-xs text-neutral-500">{recorderHint(actionId)}</p>
      )}
      {enough && state.message === "" && <p className="text-xs text-green-600">{RECORDER_TEXTS.captured}</p>}
    </div>
  );
}
