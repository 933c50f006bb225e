/**
 * The place of the local speech provider's model choice and download card,
 * which arrive with the local speech models.
 */
export function LocalModelChoice() {
  return <div data-testid="local-model-choice" className="contents" />;
}
