// The one renderer of answers for the overlay and the dashboard.
export { Markdown, type MarkdownProps } from "./Markdown";
export type { DiagramTheme as MarkdownTheme } from "./mermaid";
export type { TextSource } from "./frame-text";
