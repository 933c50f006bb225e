// Shapes shared by the provider catalogues, the template engine and its callers.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [member: string]: JsonValue };
export type JsonObject = { [member: string]: JsonValue };

/** The body family a custom chat provider's template was built from. */
export type ApiFormat = "openai" | "anthropic";

export interface ProviderRecord {
  /** Unique within its catalogue (chat and speech ids are separate name spaces). */
  id: string;
  /** Display name; built-in chat providers have none. */
  name?: string;
  /** The request template: a curl command line with {{NAME}} placeholders. */
  curl: string;
  /** Where the answer text sits in a response, e.g. "choices[0].message.content". */
  responseContentPath: string;
  streaming: boolean;
  /** Only the local speech provider: the core transcribes, not HTTP. */
  isLocalWhisper?: boolean;
  isCustom?: boolean;
  apiFormat?: ApiFormat;
}

export type ProviderKind = "AI" | "STT";

/** Placeholder values by name; callers may pass names in any case. */
export type VariableValues = Record<string, string>;

/** An earlier message of the conversation, as the caller supplies it. */
export interface HistoryMessage {
  role: string;
  content: JsonValue;
}
