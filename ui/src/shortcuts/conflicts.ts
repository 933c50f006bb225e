// Conflicts inside the working copy the shortcuts page edits: two enabled actions on one key
// would leave one of them dead after "Apply", so the page shows them and holds "Apply" back.
import type { ShortcutBinding } from "./actions";

/**
 * One message per key that several enabled bindings share: the key, " is already used by: "
 * and the other actions. The "other" ones are those besides the binding edited last, when it
 * is one of them, else besides the first.
 */
export function workingCopyConflicts(
  bindings: Readonly<Record<string, ShortcutBinding>>,
  lastEdited: string | null,
): string[] {
  const groups = new Map<string, string[]>();
  for (const [id, binding] of Object.entries(bindings)) {
    const key = binding.key.trim().toLowerCase();
    if (!binding.enabled || key === "") continue;
    groups.set(key, [...(groups.get(key) ?? []), id]);
  }
  const messages: string[] = [];
  for (const ids of groups.values()) {
    if (ids.length < 2) continue;
    const owner = lastEdited !== null && ids.includes(lastEdited) ? lastEdited : ids[0]!;
    const others = ids.filter((id) => id !== owner);
    messages.push(`${bindings[owner]!.key} is already used by: ${others.join(", ")}`);
  }
  return messages;
}
