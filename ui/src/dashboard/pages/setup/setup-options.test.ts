import { describe, expect, it } from "vitest";
import { AI_PROVIDERS, SPEECH_TO_TEXT_PROVIDERS } from "@/engine/providers/catalogues";
import type { ProviderRecord } from "@/engine/providers/types";
import { configuredChatOptions, LOCAL_SPEECH_LABEL, localSpeechProvider, speechOptions } from "./setup-options";

const custom: ProviderRecord = {
  id: "custom-1-abc",
  name: "Mock LLM",
  curl: "curl https://x.example/v1/chat/completions",
  responseContentPath: "choices[0].message.content",
  streaming: true,
  isCustom: true,
};

describe("setup choices", () => {
  it("offers every speech provider, the local one under its recommended label", () => {
    const options = speechOptions(SPEECH_TO_TEXT_PROVIDERS);
    expect(options.map((o) => o.label)).toEqual([
      LOCAL_SPEECH_LABEL,
      ...SPEECH_TO_TEXT_PROVIDERS.slice(1).map((p) => p.id),
    ]);
    expect(localSpeechProvider(SPEECH_TO_TEXT_PROVIDERS)?.id).toBe("local-whisper");
  });

  it.each<[string, Record<string, { variables: Record<string, string> }>, string[]]>([
    ["nothing stored", {}, []],
    ["an entry without variables", { openai: { variables: {} } }, []],
    ["blank values still count", { groq: { variables: { API_KEY: "" } } }, ["Groq"]],
    [
      "several, in catalogue order, custom ones marked",
      { [custom.id]: { variables: { MODEL: "m" } }, claude: { variables: { API_KEY: "k" } }, openai: { variables: { MODEL: "x" } } },
      ["Openai", "Claude", "Mock LLM"],
    ],
    ["a provider no longer in the lists", { gone: { variables: { API_KEY: "k" } } }, []],
  ])("offers language models for %s", (_, configured, labels) => {
    const options = configuredChatOptions([...AI_PROVIDERS, custom], configured);
    expect(options.map((o) => o.label)).toEqual(labels);
    expect(options.filter((o) => o.isCustom).map((o) => o.value)).toEqual(labels.includes("Mock LLM") ? [custom.id] : []);
  });
});
