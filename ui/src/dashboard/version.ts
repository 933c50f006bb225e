/** The document the update endpoint serves; other fields are ignored. */
export interface UpdateInfo {
  version: string;
  download_url: string;
}

/** A part that is not a plain decimal number never decides. */
function versionPart(part: string | undefined): number {
  if (part === undefined) return 0;
  return /^\d+$/.test(part) ? Number(part) : Number.NaN;
}

/**
 * Whether `candidate` is a newer version than `current`: dotted parts compared
 * as numbers from the left, a missing part counting as 0.
 */
export function isNewerVersion(candidate: string, current: string): boolean {
  const a = candidate.split(".");
  const b = current.split(".");
  const length = Math.max(a.length, b.length);
  for (let i = 0; i < length; i += 1) {
    const x = versionPart(a[i]);
    const y = versionPart(b[i]);
    if (Number.isNaN(x) || Number.isNaN(y)) continue;
    if (x > y) return true;
    if (x < y) return false;
  }
  return false;
}

function isWebAddress(text: string): boolean {
  try {
    const url = new URL(text);
    return url.protocol === "https:" || url.protocol === "http:";
  } catch {
    return false;
  }
}

/**
 * Reads a version document. The download address comes from the network and
 * goes to the system browser, so only web addresses are accepted.
 */
export function parseUpdateInfo(value: unknown): UpdateInfo | null {
  if (typeof value !== "object" || value === null) return null;
  const { version, download_url } = value as Record<string, unknown>;
  if (typeof version !== "string" || version.trim() === "") return null;
  if (typeof download_url !== "string" || !isWebAddress(download_url)) return null;
  return { version, download_url };
}
