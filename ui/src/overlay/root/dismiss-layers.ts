// Closing the panel's popovers from outside: a press outside a popover closes
// it, Escape closes the one opened last. Popovers opened later sit above the
// earlier ones, so a press inside one of them leaves those below alone.
import { DRAG_REGION_ATTRIBUTE } from "./window-resize";

export type DismissReason = "outside" | "escape";

export interface DismissLayer {
  /** The popover itself: presses inside keep it open. */
  element(): Element | null;
  /** The control that opens and closes it: its own click decides. */
  toggle?(): Element | null;
  dismiss(reason: DismissReason): void;
}

export interface DismissLayers {
  /** Puts a popover on top; returns the function that takes it away. */
  push(layer: DismissLayer): () => void;
  readonly size: number;
}

function holds(element: Element | null | undefined, target: Node): boolean {
  return !!element && element.contains(target);
}

export function createDismissLayers(doc: Document): DismissLayers {
  const layers: DismissLayer[] = [];

  const onMouseDown = (event: MouseEvent) => {
    const target = event.target;
    if (!(target instanceof Node)) return;
    // Moving the panel is no click on anything.
    if (target instanceof Element && target.closest(`[${DRAG_REGION_ATTRIBUTE}]`)) return;
    const snapshot = [...layers];
    snapshot.forEach((layer, index) => {
      if (holds(layer.element(), target) || holds(layer.toggle?.(), target)) return;
      if (snapshot.slice(index + 1).some((above) => holds(above.element(), target))) return;
      layer.dismiss("outside");
    });
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || layers.length === 0) return;
    layers[layers.length - 1]!.dismiss("escape");
  };

  const listen = () => {
    doc.addEventListener("mousedown", onMouseDown, true);
    doc.addEventListener("keydown", onKeyDown);
  };
  const unlisten = () => {
    doc.removeEventListener("mousedown", onMouseDown, true);
    doc.removeEventListener("keydown", onKeyDown);
  };

  return {
    push(layer) {
      if (layers.length === 0) listen();
      layers.push(layer);
      return () => {
        const index = layers.indexOf(layer);
        if (index < 0) return;
        layers.splice(index, 1);
        if (layers.length === 0) unlisten();
      };
    },
    get size() {
      return layers.length;
    },
  };
}

const perDocument = new WeakMap<Document, DismissLayers>();

/** The one stack of a document. */
export function dismissLayersOf(doc: Document): DismissLayers {
  let layers = perDocument.get(doc);
  if (!layers) {
    layers = createDismissLayers(doc);
    perDocument.set(doc, layers);
  }
  return layers;
}
