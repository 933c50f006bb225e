import { describe, expect, it, vi } from "vitest";
import { createHandsFree } from "./hands-free";
import type { DetectorOptions, SpeechDetector } from "./speech-detector";

interface Opening {
  options: DetectorOptions;
  open(): SpeechDetector & { destroyed: boolean };
  fail(error: unknown): void;
}

/** A detector factory whose openings the test settles, as a slow microphone or model would. */
function slowDetectors() {
  const openings: Opening[] = [];
  const createDetector = (options: DetectorOptions) =>
    new Promise<SpeechDetector>((resolve, reject) => {
      openings.push({
        options,
        open() {
          const detector = {
            destroyed: false,
            pause: async () => {},
            resume: async () => {},
            destroy: async () => void (detector.destroyed = true),
          };
          resolve(detector);
          return detector;
        },
        fail: reject,
      });
    });
  return { openings, createDetector };
}

function setup() {
  const { openings, createDetector } = slowDetectors();
  const deps = {
    createDetector,
    checkProvider: () => "ok" as const,
    transcribe: vi.fn(async () => "text"),
    submit: vi.fn(),
    setError: vi.fn(),
    onStartFailed: vi.fn(),
  };
  return { openings, deps, handsFree: createHandsFree(deps) };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("hands-free voice input while the microphone is opening", () => {
  it("a stop before the detector opened closes it as soon as it opens", async () => {
    const { openings, handsFree } = setup();
    handsFree.start(undefined);
    expect(handsFree.get().phase).toBe("starting");
    handsFree.stop();
    const late = openings[0]!.open();
    await settle();
    expect(late.destroyed).toBe(true);
    expect(handsFree.get().phase).toBe("off");
  });

  it("a restart on another device keeps only the newest detector, and only its utterances are asked", async () => {
    const { openings, deps, handsFree } = setup();
    handsFree.start("mic-a");
    handsFree.start("mic-b");
    const b = openings[1]!.open();
    const a = openings[0]!.open();
    await settle();
    expect(a.destroyed).toBe(true);
    expect(b.destroyed).toBe(false);
    expect(handsFree.get().phase).toBe("listening");

    openings[0]!.options.onUtterance(new Float32Array(1600));
    openings[1]!.options.onUtterance(new Float32Array(1600));
    await settle();
    expect(deps.transcribe).toHaveBeenCalledTimes(1);
    expect(deps.submit).toHaveBeenCalledWith("text");
  });

  it("an older opening that fails after a newer start reports nothing", async () => {
    const { openings, deps, handsFree } = setup();
    handsFree.start("mic-a");
    handsFree.start("mic-b");
    openings[0]!.fail(new DOMException("gone", "NotFoundError"));
    openings[1]!.open();
    await settle();
    expect(deps.onStartFailed).not.toHaveBeenCalled();
    expect(handsFree.get().phase).toBe("listening");
  });
});
