import { useApp } from "@/app/AppContext";
import { isLinuxPlatform } from "@/app/platform";
import { CURSOR_TYPES, type CursorType } from "@/engine/settings";

const LABELS: Record<CursorType, string> = {
  invisible: "Invisible (⌖)",
  default: "Default (➤)",
  auto: "Auto (➤/𝙸/☝)",
};

export const CURSOR_NOT_SUPPORTED = "Not supported on Linux";

/** How the pointer looks over the overlay panel. */
export function CursorSection() {
  const { customizable, setCursorType } = useApp();
  const linux = isLinuxPlatform();
  return (
    <section className="flex items-center justify-between gap-4 px-6">
      <div>
        <h2 className="text-base font-semibold">Cursor</h2>
        <p className="text-sm text-neutral-500">Control Ostrel cursor visibility</p>
        {linux && <p className="text-xs text-neutral-500">{`Invisible: ${CURSOR_NOT_SUPPORTED}`}</p>}
      </div>
      <select
        aria-label="Select a cursor type"
        className="h-9 rounded-md border border-neutral-200 bg-white px-2 text-sm dark:bg-neutral-900"
        value={customizable.cursor.type}
        onChange={(e) => setCursorType(e.target.value as CursorType)}
      >
        <option value="" disabled>
          Select a cursor type
        </option>
        {CURSOR_TYPES.map((type) => (
          <option key={type} value={type} disabled={linux && type === "invisible"}>
            {linux && type === "invisible" ? `${LABELS[type]} — ${CURSOR_NOT_SUPPORTED}` : LABELS[type]}
          </option>
        ))}
      </select>
    </section>
  );
}
