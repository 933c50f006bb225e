// The chat operation and the system prompt it sends.
export {
  ANSWER_TOO_LONG,
  FETCH_ERROR_PREFIX,
  MAX_ANSWER_CHARS,
  MAX_WHOLE_BODY_BYTES,
  PROVIDER_REPORTED_PREFIX,
  fetchAIResponse,
  type ChatOperationInput,
} from "./fetch-ai-response";
export { buildEnhancedSystemPrompt } from "./system-prompt";
export { ProviderError, isProviderError, messageOf, type ProviderErrorKind } from "./errors";
