const OPENABLE = new Set(["http:", "https:", "mailto:"]);

/**
 * The address a link may open in the system browser, normalised, or null.
 * The URL parser drops the tabs, line breaks and control characters that
 * browsers ignore, so "java\tscript:" is seen for what it is.
 */
export function safeLinkUrl(raw: string): string | null {
  let url: URL;
  try {
    url = new URL(raw.trim());
  } catch {
    return null;
  }
  if (!OPENABLE.has(url.protocol)) return null;
  if (url.protocol !== "mailto:" && url.hostname === "") return null;
  return url.href;
}
