import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";
import { resetBridge } from "@/bus/bridge";

// A loaded machine (CI runs every suite on two cores) stretches file reads and renders well past
// the library's 1 s; these waits bound a hang, they measure nothing.
configure({ asyncUtilTimeout: 5_000 });

afterEach(() => {
  cleanup();
  resetBridge();
});

// jsdom lacks these; Radix primitives call them when a list opens.
if (!Element.prototype.scrollIntoView) Element.prototype.scrollIntoView = () => {};
if (!Element.prototype.hasPointerCapture) Element.prototype.hasPointerCapture = () => false;
if (!Element.prototype.releasePointerCapture) Element.prototype.releasePointerCapture = () => {};
