// No tooltips over the panel: a native tooltip would pop up above whatever the
// user shares or reads, so every `title` is parked in `data-original-title`.
export const TITLE_SWEEP_DELAY_MS = 100;
export const ORIGINAL_TITLE_ATTRIBUTE = "data-original-title";
export const TITLES_DISABLED_ATTRIBUTE = "data-titles-disabled";

function park(element: Element): void {
  const title = element.getAttribute("title");
  if (title === null) return;
  element.setAttribute(ORIGINAL_TITLE_ATTRIBUTE, title);
  element.removeAttribute("title");
}

/** Moves the title of the element and of everything under it. */
export function parkTitles(root: Element): void {
  park(root);
  for (const element of root.querySelectorAll("[title]")) park(element);
}

/** Starts suppressing titles in the document; returns the function that stops. */
export function suppressTitles(doc: Document, delayMs: number = TITLE_SWEEP_DELAY_MS): () => void {
  let observer: MutationObserver | null = null;
  const timer = setTimeout(() => {
    parkTitles(doc.documentElement);
    doc.documentElement.setAttribute(TITLES_DISABLED_ATTRIBUTE, "true");
    observer = new MutationObserver((mutations) => {
      for (const mutation of mutations) {
        if (mutation.type === "attributes") {
          if (mutation.target instanceof Element) park(mutation.target);
          continue;
        }
        for (const node of mutation.addedNodes) if (node instanceof Element) parkTitles(node);
      }
    });
    observer.observe(doc.documentElement, {
      childList: true,
      subtree: true,
      attributes: true,
      attributeFilter: ["title"],
    });
  }, delayMs);
  return () => {
    clearTimeout(timer);
    observer?.disconnect();
  };
}
