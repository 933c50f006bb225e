// Where a built-in chat service keeps its model list when the address derived from its chat
// path is not it, and what that list looks like. Looked up by the chat address a template
// calls, so a custom provider pointing at the same service is served the same way.

/** The member of the answer holding the list, and the member of an entry naming the model. */
export interface ModelListShape {
  listMember: string;
  idMember: string;
}

export interface ProviderRoute {
  /** The chat address (scheme, host, path, no query) this route answers for. */
  chatUrl: string;
  /** Where the models are listed; may carry a query. */
  modelsUrl: string;
  list: ModelListShape;
  /**
   * What the connection test of the chat-completions family asks instead of the model list,
   * for a service whose list answers without a key and so says nothing about it.
   */
  testUrl?: string;
}

/** The chat-completions family's list: `data[].id`. */
export const DATA_ID_LIST: ModelListShape = { listMember: "data", idMember: "id" };

export const PROVIDER_ROUTES: readonly ProviderRoute[] = [
  // Lists with the same key headers as its messages; paged by 20 unless asked for more.
  {
    chatUrl: "https://api.anthropic.com/v1/messages",
    modelsUrl: "https://api.anthropic.com/v1/models?limit=1000",
    list: DATA_ID_LIST,
  },
  // The list sits beside the chat path under the /openai prefix, not at the host's root.
  {
    chatUrl: "https://api.groq.com/openai/v1/chat/completions",
    modelsUrl: "https://api.groq.com/openai/v1/models",
    list: DATA_ID_LIST,
  },
  {
    chatUrl: "https://generativelanguage.googleapis.com/v1beta/openai/chat/completions",
    modelsUrl: "https://generativelanguage.googleapis.com/v1beta/openai/models",
    list: DATA_ID_LIST,
  },
  // The list is public: only the key endpoint refuses a wrong key.
  {
    chatUrl: "https://openrouter.ai/api/v1/chat/completions",
    modelsUrl: "https://openrouter.ai/api/v1/models",
    list: DATA_ID_LIST,
    testUrl: "https://openrouter.ai/api/v1/key",
  },
  // Chat has no version segment; the list is under /v1.
  {
    chatUrl: "https://api.perplexity.ai/chat/completions",
    modelsUrl: "https://api.perplexity.ai/v1/models",
    list: DATA_ID_LIST,
  },
  // Chat is v2, the list is v1's `models[].name`; unfiltered it also holds embedding and
  // rerank models, and it is paged by 20.
  {
    chatUrl: "https://api.cohere.com/v2/chat",
    modelsUrl: "https://api.cohere.com/v1/models?endpoint=chat&page_size=1000",
    list: { listMember: "models", idMember: "name" },
  },
];

/** The route of the service a chat address belongs to, if it has one. */
export function routeForChatUrl(url: string): ProviderRoute | undefined {
  return PROVIDER_ROUTES.find((route) => route.chatUrl === url);
}
