// Which stored prompts the page shows, and in which order.
import type { SystemPrompt } from "@/store/system-prompts";

/** A prompt passes when its name or its text holds the search text, case aside. */
export function promptMatches(prompt: SystemPrompt, search: string): boolean {
  const needle = search.toLowerCase();
  return prompt.name.toLowerCase().includes(needle) || prompt.prompt.toLowerCase().includes(needle);
}

/**
 * The prompts passing the search, oldest first. The store lists them newest
 * first by their creation second; ids break the tie inside one second, as
 * they grow with every prompt stored.
 */
export function visiblePrompts(prompts: readonly SystemPrompt[], search: string): SystemPrompt[] {
  return prompts
    .filter((p) => promptMatches(p, search))
    .sort((a, b) => (a.created_at === b.created_at ? a.id - b.id : a.created_at < b.created_at ? -1 : 1));
}
