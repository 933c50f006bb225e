/** Text shown when the page runs outside the application (a plain browser). */
export const BRIDGE_UNAVAILABLE = "Core bridge is not available";

/** Turns anything thrown into the single text the UI shows. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}
