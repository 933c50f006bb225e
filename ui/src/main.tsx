import { createRoot } from "react-dom/client";
import { exposeBusForAutomation, windowLabel } from "./bus";
import { WindowRoot } from "./overlay/WindowRoot";
import { resolveWindowKind } from "./overlay/windowKind";
import "./index.css";

// Read once, before the first render: a window never changes its kind.
const kind = resolveWindowKind(windowLabel());
document.documentElement.dataset["window"] = kind.kind;
exposeBusForAutomation();

const container = document.getElementById("root");
if (!container) throw new Error("Missing #root element");
createRoot(container).render(<WindowRoot kind={kind} />);
