// Failures of a chat request after it was sent. They are raised, never
// delivered as answer text, so that no caller can mistake one for an answer.

export type ProviderErrorKind =
  /** The request could not be sent or no answer head arrived. */
  | "network"
  /** The provider answered with a status outside 200–299. */
  | "http"
  /** A whole answer that is not JSON or has no text where the answer path points. */
  | "parse"
  /** A streaming provider answered without a body. */
  | "no-body"
  /** Reading a streamed answer failed after some of it may have arrived. */
  | "stream"
  /** The provider answered 200 but reported an error in the answer (its stream or body). */
  | "provider"
  /** The provider answered with nothing to show. */
  | "empty"
  /** The answer is larger than any answer we keep. */
  | "too-large";

export class ProviderError extends Error {
  readonly kind: ProviderErrorKind;
  /** The HTTP status, for kind "http". */
  readonly status: number | undefined;

  constructor(kind: ProviderErrorKind, message: string, status?: number) {
    super(message);
    this.name = "ProviderError";
    this.kind = kind;
    this.status = status;
  }
}

export function isProviderError(error: unknown): error is ProviderError {
  return error instanceof ProviderError;
}

/** The text of anything thrown; "Unknown error" when it carries none. */
export function messageOf(error: unknown): string {
  if (typeof error === "string") return error || "Unknown error";
  if (typeof error === "object" && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string" && message !== "") return message;
  }
  return "Unknown error";
}
