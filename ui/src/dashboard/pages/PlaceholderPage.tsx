import { PageLayout } from "../components/PageLayout";

export interface PlaceholderPageProps {
  title: string;
  description?: string;
  allowBackButton?: boolean;
}

/** Stands in for a page whose content has not landed yet. */
export function PlaceholderPage({ title, description, allowBackButton }: PlaceholderPageProps) {
  return <PageLayout title={title} description={description} allowBackButton={allowBackButton} />;
}
