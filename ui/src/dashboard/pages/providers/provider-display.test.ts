import { describe, expect, it } from "vitest";
import { AI_PROVIDERS, SPEECH_TO_TEXT_PROVIDERS } from "@/engine/providers/catalogues";
import { buildCustomAiProvider } from "@/engine/providers/custom";
import type { ProviderRecord } from "@/engine/providers/types";
import {
  configurableVariables,
  fieldLabel,
  fieldPlaceholder,
  isApiKeyMissing,
  isHiddenField,
  isProviderConfigured,
  modelOptionLabel,
  providerDisplayName,
  providerFormat,
  testResultText,
} from "./provider-display";

const chat = (id: string) => AI_PROVIDERS.find((p) => p.id === id)!;
const speech = (id: string) => SPEECH_TO_TEXT_PROVIDERS.find((p) => p.id === id)!;

describe("providerDisplayName", () => {
  it.each<[string, Pick<ProviderRecord, "id" | "name"> | null, string]>([
    ["a built-in chat provider", { id: "openai" }, "Openai"],
    ["an id with dashes", { id: "ibm-watson-stt" }, "Ibm Watson Stt"],
    ["an id with underscores and dashes", { id: "my_local-llm" }, "My Local Llm"],
    ["doubled separators", { id: "a--b__c" }, "A B C"],
    ["a provider with a name", { id: "custom-1700-abc", name: "Mock LLM" }, "Mock LLM"],
    ["a speech provider of the catalogue", speech("openai-whisper"), "OpenAI Whisper"],
    ["an empty id", { id: "" }, "Unknown"],
    ["nothing", null, "Unknown"],
  ])("shows %s", (_, provider, name) => {
    expect(providerDisplayName(provider)).toBe(name);
  });
});

describe("fields", () => {
  it.each<[string, string, string, boolean]>([
    ["API_KEY", "API Key", "Enter api key", true],
    ["MODEL", "Model Name", "Enter model name", false],
    ["PROJECT_ID", "Project ID", "Enter project id", false],
    ["REGION", "Region", "Enter region", false],
    ["BASE_URL", "Base URL", "Enter base url", false],
    ["DEPLOYMENT_NAME", "DEPLOYMENT NAME", "Enter deployment name", false],
    ["ACCESS_TOKEN", "ACCESS TOKEN", "Enter access token", true],
    ["CLIENT_SECRET", "CLIENT SECRET", "Enter client secret", true],
    ["DB_PASSWORD", "DB PASSWORD", "Enter db password", true],
    ["KEYRING", "KEYRING", "Enter keyring", false],
  ])("%s is labelled %j, shows %j and is hidden: %s", (name, label, placeholder, hidden) => {
    expect(fieldLabel(name)).toBe(label);
    expect(fieldPlaceholder(name)).toBe(placeholder);
    expect(isHiddenField(name)).toBe(hidden);
  });

  it.each<[string, ProviderRecord, string[]]>([
    ["openai", chat("openai"), ["API_KEY", "MODEL"]],
    ["claude", chat("claude"), ["API_KEY", "MODEL"]],
    ["google-stt", speech("google-stt"), ["API_KEY", "PROJECT_ID"]],
    ["azure-stt", speech("azure-stt"), ["REGION", "API_KEY"]],
    ["rev-ai-stt (OPTIONS is never asked for)", speech("rev-ai-stt"), ["API_KEY"]],
    ["local-whisper", speech("local-whisper"), []],
  ])("%s asks for its variables in template order", (_, provider, names) => {
    expect(configurableVariables(provider)).toEqual(names);
  });
});

describe("isProviderConfigured", () => {
  const both = ["API_KEY", "MODEL"];
  it.each<[string, readonly string[], Record<string, string> | undefined, boolean]>([
    ["both values stored", both, { API_KEY: "k", MODEL: "m" }, true],
    ["a blank model", both, { API_KEY: "k", MODEL: "  " }, false],
    ["an empty key", both, { API_KEY: "", MODEL: "m" }, false],
    ["a missing key", both, { MODEL: "m" }, false],
    ["nothing stored", both, undefined, false],
    ["extra stored values do not matter", ["API_KEY"], { API_KEY: "k", OTHER: "" }, true],
    ["no variables at all", [], { API_KEY: "k" }, false],
  ])("%s: %s", (_, names, stored, configured) => {
    expect(isProviderConfigured(names, stored)).toBe(configured);
  });
});

describe("the key and the format", () => {
  const keyless: ProviderRecord = {
    id: "local",
    curl: 'curl "http://127.0.0.1:8080/v1/chat/completions" -d \'{"model": "{{MODEL}}"}\'',
    responseContentPath: "choices[0].message.content",
    streaming: true,
    apiFormat: "openai",
  };
  const anthropicProxy = { ...buildCustomAiProvider("P", "https://proxy.example", "anthropic")!, id: "p" };

  it.each<[string, ProviderRecord, Record<string, string>, boolean]>([
    ["a blank key where the template sends one", chat("openai"), { API_KEY: " ", MODEL: "m" }, true],
    ["a key typed", chat("openai"), { API_KEY: "k" }, false],
    ["a template that sends none", keyless, { MODEL: "m" }, false],
  ])("%s: missing %s", (_, provider, values, missing) => {
    expect(isApiKeyMissing(provider, values)).toBe(missing);
  });

  it.each<[string, ProviderRecord, string]>([
    ["a built-in detected from its Bearer header", chat("deepseek"), "openai"],
    ["claude detected from its headers", chat("claude"), "anthropic"],
    ["a keyless custom provider by its own format", keyless, "openai"],
    ["an anthropic custom provider", anthropicProxy, "anthropic"],
  ])("%s is %s", (_, provider, format) => {
    expect(providerFormat(provider)).toBe(format);
  });
});

describe("texts of the model list and the test badge", () => {
  it.each<[number | undefined, string]>([
    [128000, "gpt-x — 128K context"],
    [8192, "gpt-x — 8K context"],
    [1048576, "gpt-x — 1.0M context"],
    [undefined, "gpt-x"],
  ])("a model with context length %s shows as %j", (contextLength, label) => {
    expect(modelOptionLabel(contextLength === undefined ? { id: "gpt-x" } : { id: "gpt-x", contextLength })).toBe(label);
  });

  it.each<[string, Parameters<typeof testResultText>[0], string]>([
    ["a success", { success: true, latencyMs: 42 }, "42ms"],
    ["a long error", { success: false, latencyMs: 9, error: "401 Unauthorized — {\"error\":{\"message\":\"Incorrect\"}}" }, '401 Unauthorized — {"error":{"'],
    ["a short error", { success: false, error: "API key not configured" }, "API key not configured"],
    ["a failure without text", { success: false }, "Failed"],
    ["characters outside the BMP", { success: false, error: "😀".repeat(40) }, "😀".repeat(30)],
  ])("%s reads %j", (_, result, text) => {
    expect(testResultText(result)).toBe(text);
  });
});
