import { describe, expect, it } from "vitest";
import { NO_SPEECH_PROVIDER, SPEECH_PROVIDER_NOT_FOUND, createUtteranceQueue, type ProviderCheck } from "./utterances";

function deferred() {
  let resolve!: (text: string) => void;
  let reject!: (e: Error) => void;
  const promise = new Promise<string>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

function rig(check: ProviderCheck = "ok") {
  const pending: ReturnType<typeof deferred>[] = [];
  const asked: string[] = [];
  const errors: string[] = [];
  const busy: boolean[] = [];
  const queue = createUtteranceQueue({
    checkProvider: () => check,
    transcribe: () => {
      const d = deferred();
      pending.push(d);
      return d.promise;
    },
    submit: (t) => asked.push(t),
    setError: (e) => errors.push(e),
    onBusyChange: (b) => busy.push(b),
  });
  return { queue, pending, asked, errors, busy };
}

describe("hands-free utterances", () => {
  it("asks in the order spoken when a later transcription finishes first", async () => {
    const r = rig();
    r.queue.push(new Float32Array(16000));
    r.queue.push(new Float32Array(4000));
    r.queue.push(new Float32Array(4000));
    r.pending[2]!.resolve("third");
    r.pending[1]!.resolve("second");
    await flush();
    expect(r.asked).toEqual([]);
    r.pending[0]!.resolve("first");
    await flush();
    expect(r.asked).toEqual(["first", "second", "third"]);
    expect(r.busy).toEqual([true, true, true, false]);
  });

  it("a failed or empty utterance holds back nothing after it", async () => {
    const r = rig();
    r.queue.push(new Float32Array(10));
    r.queue.push(new Float32Array(10));
    r.queue.push(new Float32Array(10));
    r.pending[2]!.resolve("after");
    r.pending[0]!.reject(new Error("503 from the service"));
    r.pending[1]!.resolve("  ");
    await flush();
    expect(r.errors).toEqual(["503 from the service"]);
    expect(r.asked).toEqual(["after"]);
  });

  it.each([
    ["none", NO_SPEECH_PROVIDER],
    ["not-found", SPEECH_PROVIDER_NOT_FOUND],
  ] as const)("without a usable provider (%s) nothing is transcribed", (check, error) => {
    const r = rig(check);
    r.queue.push(new Float32Array(10));
    expect(r.pending).toHaveLength(0);
    expect(r.errors).toEqual([error]);
  });

  it("drops results that arrive after the detector went away", async () => {
    const r = rig();
    r.queue.push(new Float32Array(10));
    r.queue.dispose();
    r.pending[0]!.resolve("late");
    await flush();
    expect(r.asked).toEqual([]);
  });
});
