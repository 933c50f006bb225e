// What both controllers do to ask one question: choose the providers, run the
// chat operation for the current request, and report how it ended.
import { fetchAIResponse, type ChatOperationInput } from "@/engine/chat";
import type { HistoryMessage, ProviderRecord } from "@/engine/providers";
import {
  getConfiguredVariables,
  readSelectedProvider,
  safeLocalStorage,
  STORAGE_KEYS,
  type SelectedProvider,
} from "@/engine/settings";
import type { Message } from "@/store/conversations";
import type { RequestTicket } from "./requests";
import { GENERIC_ERROR, INVALID_PROVIDER, NO_PROVIDER_SELECTED } from "./texts";

/** What the controllers read from the application context at each request. */
export interface ChatContext {
  systemPrompt: string;
  selectedAIProvider: SelectedProvider;
  allAiProviders: readonly ProviderRecord[];
}

export type ProviderChoice =
  | { ok: true; providers: Pick<ChatOperationInput, "provider" | "selectedProvider" | "imageProvider" | "selectedImageProvider"> }
  | { ok: false; error: string };

/**
 * The chat provider with its configured variables, and the separate image
 * provider when the settings ask for one and the request carries images.
 */
export function chooseProviders(context: ChatContext, hasImages: boolean): ProviderChoice {
  const id = context.selectedAIProvider.provider;
  if (!id) return { ok: false, error: NO_PROVIDER_SELECTED };
  const provider = context.allAiProviders.find((p) => p.id === id);
  if (!provider) return { ok: false, error: INVALID_PROVIDER };

  const providers: Extract<ProviderChoice, { ok: true }>["providers"] = {
    provider,
    selectedProvider: { provider: id, variables: getConfiguredVariables(id) ?? {} },
  };
  if (hasImages && safeLocalStorage.getItem(STORAGE_KEYS.USE_DIFFERENT_IMAGE_MODEL) === "true") {
    const imageId = readSelectedProvider("image")?.provider;
    const imageProvider = imageId ? context.allAiProviders.find((p) => p.id === imageId) : undefined;
    if (imageId && imageProvider) {
      providers.imageProvider = imageProvider;
      providers.selectedImageProvider = { provider: imageId, variables: getConfiguredVariables(imageId) ?? {} };
    }
  }
  return { ok: true, providers };
}

/** The text an error carries, or the fallback when it has none. */
export function errorTextOr(error: unknown, fallback: string): string {
  const text = typeof error === "string" ? error : (error as { message?: unknown } | null)?.message;
  return typeof text === "string" && text !== "" ? text : fallback;
}

export function historyOf(messages: readonly Message[]): HistoryMessage[] {
  return messages.map(({ role, content }) => ({ role, content }));
}

export type AskOutcome =
  /** The answer arrived whole (it may be empty). */
  | { kind: "answered"; answer: string }
  /** The request failed; `answer` is what arrived before. */
  | { kind: "failed"; error: string; answer: string }
  /** Replaced or cancelled: nothing more may be done for it. */
  | { kind: "dropped"; answer: string };

/**
 * Runs the chat operation for a ticket. Every fragment reaches onText (with
 * the answer so far) only while the ticket is live, so a late fragment of a
 * replaced request never shows.
 */
export async function askForTicket(
  ticket: RequestTicket,
  input: Omit<ChatOperationInput, "signal">,
  onText: (answer: string) => void,
): Promise<AskOutcome> {
  let answer = "";
  try {
    for await (const fragment of fetchAIResponse({ ...input, signal: ticket.signal })) {
      if (!ticket.live()) return { kind: "dropped", answer };
      answer += fragment;
      onText(answer);
    }
  } catch (error) {
    if (!ticket.live()) return { kind: "dropped", answer };
    return { kind: "failed", error: errorTextOr(error, GENERIC_ERROR), answer };
  }
  if (!ticket.live()) return { kind: "dropped", answer };
  return { kind: "answered", answer };
}
