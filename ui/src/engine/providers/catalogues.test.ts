import { describe, expect, it } from "vitest";
import { AI_PROVIDERS, SPEECH_TO_TEXT_PROVIDERS } from "./catalogues";
import { curl2Json } from "./curl";
import { extractConfigurableVars } from "./template";

const USER = {
  role: "user",
  content: [
    { type: "text", text: "{{TEXT}}" },
    { type: "image_url", image_url: { url: "data:image/png;base64,{{IMAGE}}" } },
  ],
};
const CHAT_BODY = { model: "{{MODEL}}", messages: [{ role: "system", content: "{{SYSTEM_PROMPT}}" }, USER] };
const CHAT_HEADERS = { "Content-Type": "application/json", Authorization: "Bearer {{API_KEY}}" };
const CLAUDE_BODY = {
  model: "{{MODEL}}",
  system: "{{SYSTEM_PROMPT}}",
  messages: [
    {
      role: "user",
      content: [
        { type: "text", text: "{{TEXT}}" },
        { type: "image", source: { type: "base64", media_type: "image/png", data: "{{IMAGE}}" } },
      ],
    },
  ],
  max_tokens: 1024,
};

interface Expected {
  url: string;
  params?: Record<string, string>;
  header: Record<string, string>;
  data?: unknown;
  form?: string | string[];
  path: string;
}

const CHAT: [string, Expected][] = [
  ["openai", { url: "https://api.openai.com/v1/chat/completions", header: CHAT_HEADERS, data: CHAT_BODY, path: "choices[0].message.content" }],
  [
    "claude",
    {
      url: "https://api.anthropic.com/v1/messages",
      header: {
        "x-api-key": "{{API_KEY}}",
        "anthropic-version": "2023-06-01",
        "anthropic-dangerous-direct-browser-access": "true",
        "content-type": "application/json",
      },
      data: CLAUDE_BODY,
      path: "content[0].text",
    },
  ],
  ["grok", { url: "https://api.x.ai/v1/chat/completions", header: CHAT_HEADERS, data: CHAT_BODY, path: "choices[0].message.content" }],
  [
    "gemini",
    {
      url: "https://generativelanguage.googleapis.com/v1beta/openai/chat/completions",
      header: CHAT_HEADERS,
      data: CHAT_BODY,
      path: "choices[0].message.content",
    },
  ],
  [
    "mistral",
    {
      url: "https://api.mistral.ai/v1/chat/completions",
      header: CHAT_HEADERS,
      data: {
        model: "{{MODEL}}",
        messages: [
          { role: "system", content: "{{SYSTEM_PROMPT}}" },
          {
            role: "user",
            content: [
              { type: "text", text: "{{TEXT}}" },
              { type: "image_url", image_url: "data:image/png;base64,{{IMAGE}}" },
            ],
          },
        ],
      },
      path: "choices[0].message.content",
    },
  ],
  [
    "cohere",
    {
      url: "https://api.cohere.com/v2/chat",
      header: CHAT_HEADERS,
      data: CHAT_BODY,
      path: "message.content[0].text",
    },
  ],
  [
    "groq",
    {
      url: "https://api.groq.com/openai/v1/chat/completions",
      header: CHAT_HEADERS,
      data: {
        ...CHAT_BODY,
        temperature: 1,
        max_completion_tokens: 8192,
        top_p: 1,
        stream: true,
        reasoning_effort: "medium",
        stop: null,
      },
      path: "choices[0].message.content",
    },
  ],
  ["perplexity", { url: "https://api.perplexity.ai/chat/completions", header: CHAT_HEADERS, data: CHAT_BODY, path: "choices[0].message.content" }],
  ["openrouter", { url: "https://openrouter.ai/api/v1/chat/completions", header: CHAT_HEADERS, data: CHAT_BODY, path: "choices[0].message.content" }],
  ["ollama", { url: "http://127.0.0.1:11434/v1/chat/completions", header: CHAT_HEADERS, data: CHAT_BODY, path: "choices[0].message.content" }],
  ["deepseek", { url: "https://api.deepseek.com/v1/chat/completions", header: CHAT_HEADERS, data: CHAT_BODY, path: "choices[0].message.content" }],
];

const AUDIO_WAV = { "Content-Type": "audio/wav" };

const SPEECH: [string, string, Expected][] = [
  [
    "openai-whisper",
    "OpenAI Whisper",
    {
      url: "https://api.openai.com/v1/audio/transcriptions",
      header: { Authorization: "Bearer {{API_KEY}}" },
      form: ["file={{AUDIO}}", "model={{MODEL}}"],
      path: "text",
    },
  ],
  [
    "groq",
    "Groq Whisper",
    {
      url: "https://api.groq.com/openai/v1/audio/transcriptions",
      header: { Authorization: "bearer {{API_KEY}}" },
      form: ["file={{AUDIO}}", "model={{MODEL}}", "temperature=0", "response_format=text", "language=en"],
      path: "text",
    },
  ],
  [
    "elevenlabs-stt",
    "ElevenLabs Speech-to-Text",
    {
      url: "https://api.elevenlabs.io/v1/speech-to-text",
      header: { "xi-api-key": "{{API_KEY}}" },
      form: ["file={{AUDIO}}", "model_id={{MODEL}}"],
      path: "text",
    },
  ],
  [
    "google-stt",
    "Google Speech-to-Text",
    {
      url: "https://speech.googleapis.com/v1/speech:recognize",
      header: {
        Authorization: "Bearer {{API_KEY}}",
        "Content-Type": "application/json",
        "x-goog-user-project": "{{PROJECT_ID}}",
      },
      data: {
        config: { encoding: "LINEAR16", sampleRateHertz: 16000, languageCode: "en-US" },
        audio: { content: "{{AUDIO}}" },
      },
      path: "results[0].alternatives[0].transcript",
    },
  ],
  [
    "deepgram-stt",
    "Deepgram Speech-to-Text",
    {
      url: "https://api.deepgram.com/v1/listen",
      params: { model: "{{MODEL}}" },
      header: { Authorization: "TOKEN {{API_KEY}}", ...AUDIO_WAV },
      data: { "{{AUDIO}}": null },
      path: "results.channels[0].alternatives[0].transcript",
    },
  ],
  [
    "azure-stt",
    "Azure Speech-to-Text",
    {
      url: "https://{{REGION}}.stt.speech.microsoft.com/speech/recognition/conversation/cognitiveservices/v1",
      params: { language: "en-US" },
      header: { "Ocp-Apim-Subscription-Key": "{{API_KEY}}", ...AUDIO_WAV },
      data: { "{{AUDIO}}": null },
      path: "DisplayText",
    },
  ],
  [
    "speechmatics-stt",
    "Speechmatics",
    {
      url: "https://asr.api.speechmatics.com/v2/jobs",
      header: { Authorization: "Bearer {{API_KEY}}" },
      form: ["data_file={{AUDIO}}", 'config={"type": "transcription", "transcription_config": {"language": "en"}}'],
      path: "job.id",
    },
  ],
  [
    "rev-ai-stt",
    "Rev.ai Speech-to-Text",
    {
      url: "https://api.rev.ai/speechtotext/v1/jobs",
      header: { Authorization: "Bearer {{API_KEY}}" },
      form: ["media={{AUDIO}}", "options={{OPTIONS}}"],
      path: "id",
    },
  ],
  [
    "ibm-watson-stt",
    "IBM Watson Speech-to-Text",
    {
      url: "https://api.us-south.speech-to-text.watson.cloud.ibm.com/v1/recognize",
      header: { Authorization: "Basic {{API_KEY}}", ...AUDIO_WAV },
      data: { "{{AUDIO}}": null },
      path: "results[0].alternatives[0].transcript",
    },
  ],
];

/** Continuation layout: every option starts a line of its own. */
function optionsPerLine(curl: string): boolean {
  const pieces = curl.split(" \\\n");
  return pieces.length > 1 && pieces.slice(1).every((piece) => /^\s*-/.test(piece));
}

describe("AI_PROVIDERS", () => {
  it("lists the eleven chat providers in order, all streaming and without display names", () => {
    expect(AI_PROVIDERS.map((p) => p.id)).toEqual(CHAT.map(([id]) => id));
    for (const provider of AI_PROVIDERS) {
      expect(provider.streaming).toBe(true);
      expect(provider.name).toBeUndefined();
      expect(provider.isCustom).toBeUndefined();
    }
  });

  it.each(CHAT)("%s parses to its POST request", (id, expected) => {
    const provider = AI_PROVIDERS.find((p) => p.id === id)!;
    const parsed = curl2Json(provider.curl);
    expect(parsed.method).toBe("POST");
    expect(parsed.url).toBe(expected.url);
    expect(parsed.params).toBeUndefined();
    expect(parsed.header).toEqual(expected.header);
    expect(parsed.data).toEqual(expected.data);
    // Member order matters for the message list and the added members.
    expect(Object.keys(parsed.data as object)).toEqual(Object.keys(expected.data as object));
    expect(provider.responseContentPath).toBe(expected.path);
    expect(extractConfigurableVars(provider.curl).sort()).toEqual(["API_KEY", "MODEL"]);
  });

  it("writes groq and openrouter on one line and the others one option per line", () => {
    for (const provider of AI_PROVIDERS) {
      if (provider.id === "groq" || provider.id === "openrouter") {
        expect(provider.curl).not.toContain("\n");
        expect(provider.curl).toMatch(/ {2,}-H /);
      } else {
        expect(optionsPerLine(provider.curl)).toBe(true);
      }
    }
  });

  it.each(["cohere", "perplexity", "ollama"])("%s says -X POST", (id) => {
    expect(AI_PROVIDERS.find((p) => p.id === id)!.curl).toMatch(/^curl -X POST /);
  });
});

describe("SPEECH_TO_TEXT_PROVIDERS", () => {
  it("lists the local provider first, then the nine cloud providers, none streaming", () => {
    expect(SPEECH_TO_TEXT_PROVIDERS.map((p) => p.id)).toEqual(["local-whisper", ...SPEECH.map(([id]) => id)]);
    expect(SPEECH_TO_TEXT_PROVIDERS.every((p) => p.streaming === false)).toBe(true);
    expect(SPEECH_TO_TEXT_PROVIDERS[0]).toEqual({
      id: "local-whisper",
      name: "Local Whisper (Offline)",
      curl: "",
      responseContentPath: "text",
      streaming: false,
      isLocalWhisper: true,
    });
  });

  it.each(SPEECH)("%s parses to its POST request", (id, name, expected) => {
    const provider = SPEECH_TO_TEXT_PROVIDERS.find((p) => p.id === id)!;
    expect(provider.name).toBe(name);
    expect(provider.isLocalWhisper).toBeUndefined();
    const parsed = curl2Json(provider.curl);
    expect(parsed.method).toBe("POST");
    expect(parsed.url).toBe(expected.url);
    expect(parsed.params).toEqual(expected.params);
    expect(parsed.header).toEqual(expected.header);
    expect(parsed.data).toEqual(expected.data);
    expect(parsed.form).toEqual(expected.form);
    expect(provider.responseContentPath).toBe(expected.path);
    expect(optionsPerLine(provider.curl)).toBe(true);
  });

  it.each<[string, string[]]>([
    ["local-whisper", []],
    ["openai-whisper", ["API_KEY", "MODEL"]],
    ["groq", ["API_KEY", "MODEL"]],
    ["elevenlabs-stt", ["API_KEY", "MODEL"]],
    ["google-stt", ["API_KEY", "PROJECT_ID"]],
    ["deepgram-stt", ["API_KEY", "MODEL"]],
    ["azure-stt", ["API_KEY", "REGION"]],
    ["speechmatics-stt", ["API_KEY"]],
    ["rev-ai-stt", ["API_KEY"]],
    ["ibm-watson-stt", ["API_KEY"]],
  ])("%s asks the user for %j", (id, names) => {
    const provider = SPEECH_TO_TEXT_PROVIDERS.find((p) => p.id === id)!;
    expect(extractConfigurableVars(provider.curl).sort()).toEqual(names);
  });
});
