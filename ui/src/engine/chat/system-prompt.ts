import {
  getResponseSettings,
  LANGUAGES,
  MARKDOWN_FORMATTING_INSTRUCTIONS,
  RESPONSE_LENGTHS,
} from "@/engine/settings";

/**
 * The system prompt actually sent: the base prompt, the instructions of the
 * current response length and language, and the formatting instructions,
 * joined by one space. The response settings are read at every call.
 */
export function buildEnhancedSystemPrompt(prompt?: string | null): string {
  const settings = getResponseSettings();
  const parts: string[] = [];
  if (prompt) parts.push(prompt);
  const length = RESPONSE_LENGTHS.find((l) => l.id === settings.responseLength);
  if (length && length.instruction.trim() !== "") parts.push(length.instruction);
  const language = LANGUAGES.find((l) => l.id === settings.language);
  if (language && language.instruction.trim() !== "") parts.push(language.instruction);
  parts.push(MARKDOWN_FORMATTING_INSTRUCTIONS);
  return parts.join(" ");
}
