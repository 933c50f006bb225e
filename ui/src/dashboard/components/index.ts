export { PageLayout, type PageLayoutProps } from "./PageLayout";
export { Header, type HeaderProps } from "./Header";
export { EmptyState, type EmptyStateProps } from "./EmptyState";
export { CopyButton, type CopyButtonProps } from "./CopyButton";
export { SelectionList, groupOptions, CUSTOM_OPTIONS_HEADING } from "./SelectionList";
export type { SelectionListProps, SelectionOption } from "./SelectionList";
