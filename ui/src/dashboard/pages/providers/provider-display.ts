// What the provider cards show, derived from a provider and its stored variables. No React here.
import {
  detectProviderFormat,
  formatContextLength,
  templateNeedsApiKey,
  type ModelEntry,
  type ProviderFormat,
  type ProviderTestResult,
} from "@/engine/providers/connection";
import { extractConfigurableVars } from "@/engine/providers/template";
import type { ProviderRecord } from "@/engine/providers/types";
import { isSecretVariableName } from "@/engine/settings";

/** Its name, else its id cut at "-" and "_" with each piece capitalised; "Unknown" without id. */
export function providerDisplayName(provider: Pick<ProviderRecord, "id" | "name"> | null | undefined): string {
  if (provider?.name) return provider.name;
  if (!provider?.id) return "Unknown";
  return provider.id
    .split(/[-_]/)
    .filter((piece) => piece !== "")
    .map((piece) => piece.charAt(0).toUpperCase() + piece.slice(1))
    .join(" ");
}

const FIELD_LABELS: Record<string, string> = {
  API_KEY: "API Key",
  MODEL: "Model Name",
  PROJECT_ID: "Project ID",
  REGION: "Region",
  BASE_URL: "Base URL",
};

export function fieldLabel(name: string): string {
  return FIELD_LABELS[name] ?? name.replace(/_/g, " ");
}

export function fieldPlaceholder(name: string): string {
  return `Enter ${fieldLabel(name).toLowerCase()}`;
}

/** Keys, tokens, secrets and passwords are typed blind and kept in the keyring. */
export function isHiddenField(name: string): boolean {
  return isSecretVariableName(name);
}

/** The variables a provider's card asks for, in template order. */
export function configurableVariables(provider: Pick<ProviderRecord, "curl">): string[] {
  return extractConfigurableVars(provider.curl);
}

/** At least one configurable variable, each with a non-blank stored value. */
export function isProviderConfigured(
  variableNames: readonly string[],
  stored: Readonly<Record<string, string>> | undefined,
): boolean {
  return variableNames.length > 0 && variableNames.every((name) => (stored?.[name] ?? "").trim() !== "");
}

/** A custom provider's own family, else the one its template shows. */
export function providerFormat(provider: Pick<ProviderRecord, "curl" | "apiFormat">): ProviderFormat {
  return provider.apiFormat ?? detectProviderFormat(provider.curl);
}

/** A blank key blocks Test, Save and the model list only when the template sends a key. */
export function isApiKeyMissing(provider: Pick<ProviderRecord, "curl">, values: Readonly<Record<string, string>>): boolean {
  return templateNeedsApiKey(provider.curl) && (values["API_KEY"] ?? "").trim() === "";
}

export function modelOptionLabel(model: ModelEntry): string {
  return model.contextLength === undefined ? model.id : `${model.id} — ${formatContextLength(model.contextLength)} context`;
}

export const OTHER_MODEL_LABEL = "Other… (type manually)";

/** The text of the connection badge: the latency, or the start of the error. */
export function testResultText(result: ProviderTestResult): string {
  if (result.success) return `${result.latencyMs ?? 0}ms`;
  if (!result.error) return "Failed";
  return Array.from(result.error).slice(0, 30).join("");
}

/** The values a card's fields start from: one per variable, missing ones empty. */
export function fieldValues(
  variableNames: readonly string[],
  stored: Readonly<Record<string, string>> | undefined,
): Record<string, string> {
  const values: Record<string, string> = {};
  for (const name of variableNames) values[name] = stored?.[name] ?? "";
  return values;
}
