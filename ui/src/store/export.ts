// A conversation as a Markdown file, and offering it as a download.
import type { Conversation } from "./conversations";

export const MARKDOWN_MIME_TYPE = "text/markdown";
const BLOB_URL_LIFETIME_MS = 10_000;

function localDateTime(ms: number): string {
  return new Date(ms).toLocaleString();
}

export function conversationToMarkdown(c: Conversation): string {
  let out = `# ${c.title}\n\n`;
  out += `**Created:** ${localDateTime(c.createdAt)}\n`;
  out += `**Updated:** ${localDateTime(c.updatedAt)}\n`;
  out += `**Messages:** ${c.messages.length}\n\n---\n\n`;
  out += c.messages.map((m) => `## ${m.role.toUpperCase()}: ${m.content}\n`).join("\n");
  return out;
}

/** Letters A-Z and digits kept, anything else "_", lower case, 16 characters at most. */
export function conversationFileName(title: string): string {
  // Per code point, so a character outside the BMP becomes one "_", not two.
  const safe = Array.from(title, (ch) => (/^[A-Za-z0-9]$/.test(ch) ? ch : "_")).join("");
  return `${safe.toLowerCase().slice(0, 16)}.md`;
}

/** Hands the export to the page's download machinery. */
export function downloadConversation(c: Conversation): void {
  const blob = new Blob([conversationToMarkdown(c)], { type: MARKDOWN_MIME_TYPE });
  const url = URL.createObjectURL(blob);
  try {
    const anchor = document.createElement("a");
    anchor.href = url;
    anchor.download = conversationFileName(c.title);
    anchor.style.display = "none";
    document.body.appendChild(anchor);
    anchor.click();
    anchor.remove();
  } finally {
    // The download reads the blob after the click returns; revoking at once can cut it off.
    setTimeout(() => URL.revokeObjectURL(url), BLOB_URL_LIFETIME_MS);
  }
}
