// The built-in provider catalogues. Each provider is only a template and the
// path of its answer; nothing else in the engine knows a particular service.
import type { ProviderRecord } from "./types";

/** The user message of the chat-completions body, with its image part. */
const USER_MESSAGE =
  '{"role": "user", "content": [{"type": "text", "text": "{{TEXT}}"}, {"type": "image_url", "image_url": {"url": "data:image/png;base64,{{IMAGE}}"}}]}';

/** The messages of the chat-completions body. */
const CHAT_MESSAGES = `[{"role": "system", "content": "{{SYSTEM_PROMPT}}"}, ${USER_MESSAGE}]`;

/** The chat-completions body, shared with custom providers of the openai family. */
export const CHAT_COMPLETIONS_BODY = `{"model": "{{MODEL}}", "messages": ${CHAT_MESSAGES}}`;

const CLAUDE_MESSAGES =
  '[{"role": "user", "content": [{"type": "text", "text": "{{TEXT}}"}, {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "{{IMAGE}}"}}]}]';

/** The body of the claude entry, shared with custom providers of the anthropic family. */
export const ANTHROPIC_BODY = `{"model": "{{MODEL}}", "system": "{{SYSTEM_PROMPT}}", "messages": ${CLAUDE_MESSAGES}, "max_tokens": 1024}`;

/** One option per line, joined by backslash continuations. */
export function lines(...parts: string[]): string {
  return parts.join(" \\\n  ");
}

export const CHAT_HEADERS = ['-H "Content-Type: application/json"', '-H "Authorization: Bearer {{API_KEY}}"'];

function chatCompletions(url: string, post = false): string {
  return lines(`curl ${post ? "-X POST " : ""}${url}`, ...CHAT_HEADERS, `-d '${CHAT_COMPLETIONS_BODY}'`);
}

/** The answer path of the chat-completions family. */
export const CHAT_ANSWER_PATH = "choices[0].message.content";

export const AI_PROVIDERS: readonly ProviderRecord[] = [
  {
    id: "openai",
    curl: chatCompletions("https://api.openai.com/v1/chat/completions"),
    responseContentPath: CHAT_ANSWER_PATH,
    streaming: true,
  },
  {
    id: "claude",
    curl: lines(
      "curl https://api.anthropic.com/v1/messages",
      '-H "x-api-key: {{API_KEY}}"',
      '-H "anthropic-version: 2023-06-01"',
      '-H "anthropic-dangerous-direct-browser-access: true"',
      '-H "content-type: application/json"',
      `-d '${ANTHROPIC_BODY}'`,
    ),
    responseContentPath: "content[0].text",
    streaming: true,
  },
  {
    id: "grok",
    curl: chatCompletions("https://api.x.ai/v1/chat/completions"),
    responseContentPath: CHAT_ANSWER_PATH,
    streaming: true,
  },
  {
    id: "gemini",
    curl: chatCompletions("https://generativelanguage.googleapis.com/v1beta/openai/chat/completions"),
    responseContentPath: CHAT_ANSWER_PATH,
    streaming: true,
  },
  {
    id: "mistral",
    curl: lines(
      "curl https://api.mistral.ai/v1/chat/completions",
      ...CHAT_HEADERS,
      `-d '${CHAT_COMPLETIONS_BODY.replace(
        '{"type": "image_url", "image_url": {"url": "data:image/png;base64,{{IMAGE}}"}}',
        '{"type": "image_url", "image_url": "data:image/png;base64,{{IMAGE}}"}',
      )}'`,
    ),
    responseContentPath: CHAT_ANSWER_PATH,
    streaming: true,
  },
  {
    id: "cohere",
    curl: lines(
      "curl -X POST https://api.cohere.com/v2/chat",
      '-H "Authorization: Bearer {{API_KEY}}"',
      '-H "Content-Type: application/json"',
      // Chat v2 has no preamble: the system prompt travels as the system message.
      `-d '{"model": "{{MODEL}}", "messages": ${CHAT_MESSAGES}}'`,
    ),
    responseContentPath: "message.content[0].text",
    streaming: true,
  },
  {
    id: "groq",
    // One line with runs of spaces instead of continuations.
    curl: [
      "curl https://api.groq.com/openai/v1/chat/completions",
      ...CHAT_HEADERS,
      `-d '{"model": "{{MODEL}}", "messages": ${CHAT_MESSAGES}, "temperature": 1, "max_completion_tokens": 8192, "top_p": 1, "stream": true, "reasoning_effort": "medium", "stop": null}'`,
    ].join("   "),
    responseContentPath: CHAT_ANSWER_PATH,
    streaming: true,
  },
  {
    id: "perplexity",
    curl: chatCompletions("https://api.perplexity.ai/chat/completions", true),
    responseContentPath: CHAT_ANSWER_PATH,
    streaming: true,
  },
  {
    id: "openrouter",
    curl: ["curl https://openrouter.ai/api/v1/chat/completions", ...CHAT_HEADERS, `-d '${CHAT_COMPLETIONS_BODY}'`].join("   "),
    responseContentPath: CHAT_ANSWER_PATH,
    streaming: true,
  },
  {
    id: "ollama",
    curl: chatCompletions("http://127.0.0.1:11434/v1/chat/completions", true),
    responseContentPath: CHAT_ANSWER_PATH,
    streaming: true,
  },
  {
    id: "deepseek",
    curl: chatCompletions("https://api.deepseek.com/v1/chat/completions"),
    responseContentPath: CHAT_ANSWER_PATH,
    streaming: true,
  },
];

export const SPEECH_TO_TEXT_PROVIDERS: readonly ProviderRecord[] = [
  {
    id: "local-whisper",
    name: "Local Whisper (Offline)",
    curl: "",
    responseContentPath: "text",
    streaming: false,
    isLocalWhisper: true,
  },
  {
    id: "openai-whisper",
    name: "OpenAI Whisper",
    curl: lines(
      "curl -X POST https://api.openai.com/v1/audio/transcriptions",
      '-H "Authorization: Bearer {{API_KEY}}"',
      '-F "file={{AUDIO}}"',
      '-F "model={{MODEL}}"',
    ),
    responseContentPath: "text",
    streaming: false,
  },
  {
    id: "groq",
    name: "Groq Whisper",
    curl: lines(
      "curl -X POST https://api.groq.com/openai/v1/audio/transcriptions",
      '-H "Authorization: bearer {{API_KEY}}"',
      "-F file={{AUDIO}}",
      "-F model={{MODEL}}",
      "-F temperature=0",
      "-F response_format=text",
      "-F language=en",
    ),
    responseContentPath: "text",
    streaming: false,
  },
  {
    id: "elevenlabs-stt",
    name: "ElevenLabs Speech-to-Text",
    curl: lines(
      "curl -X POST https://api.elevenlabs.io/v1/speech-to-text",
      '-H "xi-api-key: {{API_KEY}}"',
      '-F "file={{AUDIO}}"',
      '-F "model_id={{MODEL}}"',
    ),
    responseContentPath: "text",
    streaming: false,
  },
  {
    id: "google-stt",
    name: "Google Speech-to-Text",
    curl: lines(
      "curl -X POST https://speech.googleapis.com/v1/speech:recognize",
      '-H "Authorization: Bearer {{API_KEY}}"',
      '-H "Content-Type: application/json"',
      '-H "x-goog-user-project: {{PROJECT_ID}}"',
      `-d '{"config": {"encoding": "LINEAR16", "sampleRateHertz": 16000, "languageCode": "en-US"}, "audio": {"content": "{{AUDIO}}"}}'`,
    ),
    responseContentPath: "results[0].alternatives[0].transcript",
    streaming: false,
  },
  {
    id: "deepgram-stt",
    name: "Deepgram Speech-to-Text",
    curl: lines(
      'curl -X POST "https://api.deepgram.com/v1/listen?model={{MODEL}}"',
      '-H "Authorization: TOKEN {{API_KEY}}"',
      '-H "Content-Type: audio/wav"',
      "--data-binary {{AUDIO}}",
    ),
    responseContentPath: "results.channels[0].alternatives[0].transcript",
    streaming: false,
  },
  {
    id: "azure-stt",
    name: "Azure Speech-to-Text",
    curl: lines(
      'curl -X POST "https://{{REGION}}.stt.speech.microsoft.com/speech/recognition/conversation/cognitiveservices/v1?language=en-US"',
      '-H "Ocp-Apim-Subscription-Key: {{API_KEY}}"',
      '-H "Content-Type: audio/wav"',
      "--data-binary {{AUDIO}}",
    ),
    responseContentPath: "DisplayText",
    streaming: false,
  },
  {
    id: "speechmatics-stt",
    name: "Speechmatics",
    curl: lines(
      "curl -X POST https://asr.api.speechmatics.com/v2/jobs",
      '-H "Authorization: Bearer {{API_KEY}}"',
      '-F "data_file={{AUDIO}}"',
      `-F 'config={"type": "transcription", "transcription_config": {"language": "en"}}'`,
    ),
    responseContentPath: "job.id",
    streaming: false,
  },
  {
    id: "rev-ai-stt",
    name: "Rev.ai Speech-to-Text",
    curl: lines(
      "curl -X POST https://api.rev.ai/speechtotext/v1/jobs",
      '-H "Authorization: Bearer {{API_KEY}}"',
      '-F "media={{AUDIO}}"',
      '-F "options={{OPTIONS}}"',
    ),
    responseContentPath: "id",
    streaming: false,
  },
  {
    id: "ibm-watson-stt",
    name: "IBM Watson Speech-to-Text",
    curl: lines(
      "curl -X POST https://api.us-south.speech-to-text.watson.cloud.ibm.com/v1/recognize",
      '-H "Authorization: Basic {{API_KEY}}"',
      '-H "Content-Type: audio/wav"',
      "--data-binary {{AUDIO}}",
    ),
    responseContentPath: "results[0].alternatives[0].transcript",
    streaming: false,
  },
];
