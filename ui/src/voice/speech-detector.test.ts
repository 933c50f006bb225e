// The detector's decisions with the real model: recorded speech (and splices of it with silence)
// framed as the page frames it, through the frame processor configured as the page configures it.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import * as ort from "onnxruntime-web";
import { FrameProcessor, Message } from "@ricky0123/vad-web";
import { SileroLegacy } from "@ricky0123/vad-web/dist/models/legacy.js";
import { beforeAll, describe, expect, it } from "vitest";
import { DETECTOR_FRAME_OPTIONS } from "./speech-detector";
import { VAD_FRAME_MS, VAD_FRAME_SAMPLES } from "./utterances";

// Vitest runs in the UI folder.
const UI_DIR = process.cwd();
const MODEL = join(UI_DIR, "node_modules/@ricky0123/vad-web/dist/silero_vad_legacy.onnx");

function fixturesDir(): string {
  const candidates = [process.env["OSTREL_FIXTURES"], join(UI_DIR, "../../shared/fixtures"), "/work/shared/fixtures"];
  const found = candidates.find((dir): dir is string => !!dir && existsSync(join(dir, "audio", "jfk.wav")));
  if (!found) throw new Error(`no test data (jfk.wav) in ${candidates.filter(Boolean).join(", ")}`);
  return found;
}

/** 16-bit mono 16 kHz PCM as floats, cut to whole frames. */
function readSpeech(): Float32Array {
  const wav = readFileSync(join(fixturesDir(), "audio", "jfk.wav"));
  expect(wav.readUInt32LE(24)).toBe(16000);
  const data = wav.indexOf("data");
  const count = Math.floor(wav.readUInt32LE(data + 4) / 2 / VAD_FRAME_SAMPLES) * VAD_FRAME_SAMPLES;
  const out = new Float32Array(count);
  for (let i = 0; i < count; i++) out[i] = wav.readInt16LE(data + 8 + 2 * i) / 32768;
  return out;
}

const frame = (audio: Float32Array, n: number) => audio.subarray(n * VAD_FRAME_SAMPLES, (n + 1) * VAD_FRAME_SAMPLES);
const silence = (frames: number) => new Float32Array(frames * VAD_FRAME_SAMPLES);
const frames = (audio: Float32Array, from: number, to: number) => audio.slice(from * VAD_FRAME_SAMPLES, to * VAD_FRAME_SAMPLES);
function join_(...parts: Float32Array[]): Float32Array {
  const out = new Float32Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

interface Utterance {
  /** Index of the frame at which the utterance ended (the 8th quiet one). */
  endFrame: number;
  samples: Float32Array;
}
interface Run {
  probabilities: number[];
  starts: number[];
  misfires: number[];
  utterances: Utterance[];
}

let model: Awaited<ReturnType<typeof SileroLegacy.new>>;

async function detect(audio: Float32Array): Promise<Run> {
  model.reset_state();
  const processor = new FrameProcessor(model.process, model.reset_state, DETECTOR_FRAME_OPTIONS, VAD_FRAME_MS);
  processor.resume();
  const run: Run = { probabilities: [], starts: [], misfires: [], utterances: [] };
  for (let n = 0; n * VAD_FRAME_SAMPLES < audio.length; n++) {
    await processor.process(frame(audio, n).slice(), (event) => {
      if (event.msg === Message.FrameProcessed) run.probabilities.push(event.probs.isSpeech);
      else if (event.msg === Message.SpeechStart) run.starts.push(n);
      else if (event.msg === Message.VADMisfire) run.misfires.push(n);
      else if (event.msg === Message.SpeechEnd) run.utterances.push({ endFrame: n, samples: event.audio });
    });
  }
  return run;
}

function lastSpeechFrame(probabilities: number[], before: number): number {
  for (let n = before - 1; n >= 0; n--) if (probabilities[n]! >= 0.5) return n;
  return -1;
}

/** Where an utterance sits in the input: its first frame, or -1. */
function offsetOf(audio: Float32Array, samples: Float32Array): number {
  const head = samples.subarray(0, VAD_FRAME_SAMPLES);
  for (let n = 0; (n + 1) * VAD_FRAME_SAMPLES <= audio.length; n++) {
    if (frame(audio, n).every((v, i) => v === head[i])) return n;
  }
  return -1;
}

let speech: Float32Array;

beforeAll(async () => {
  ort.env.wasm.numThreads = 1;
  ort.env.logLevel = "error";
  model = await SileroLegacy.new(ort, async () => new Uint8Array(readFileSync(MODEL)).buffer);
  speech = readSpeech();
});

describe("the speech detector on recorded speech", () => {
  it("finds the utterances of the recording, each with one frame of lead-in, ended by 8 quiet frames", async () => {
    const run = await detect(speech);
    expect(run.utterances.length).toBeGreaterThanOrEqual(2);
    expect(run.misfires).toEqual([]);
    for (const u of run.utterances) {
      const first = offsetOf(speech, u.samples);
      expect(first).toBeGreaterThanOrEqual(0);
      expect(u.samples.length % VAD_FRAME_SAMPLES).toBe(0);
      // The lead-in frame is below the start threshold; the one after it starts the speech.
      expect(run.probabilities[first]).toBeLessThan(0.5);
      expect(run.probabilities[first + 1]).toBeGreaterThanOrEqual(0.5);
      expect(run.starts).toContain(first + 1);
      // The samples run from the lead-in to the frame that ended the utterance.
      expect(first + u.samples.length / VAD_FRAME_SAMPLES - 1).toBe(u.endFrame);
      const lastSpeech = lastSpeechFrame(run.probabilities, u.endFrame + 1);
      const quiet = run.probabilities.slice(lastSpeech + 1, u.endFrame + 1).filter((p) => p < 0.35);
      expect(quiet).toHaveLength(8);
      expect(run.probabilities[u.endFrame]).toBeLessThan(0.35);
    }
    // Whatever speech the recording ends with was never closed by quiet frames.
    const lastEnd = run.utterances.at(-1)!.endFrame;
    expect(run.starts.filter((s) => s > lastEnd).length).toBeLessThanOrEqual(1);
  });

  it("hears nothing in silence", async () => {
    const run = await detect(silence(40));
    expect(run).toMatchObject({ starts: [], misfires: [], utterances: [] });
    expect(Math.max(...run.probabilities)).toBeLessThan(0.35);
  });

  it("ends an utterance on the 8th quiet frame, and not when speech comes back after 7", async () => {
    const first = await detect(speech);
    const opening = first.utterances[0]!;
    const openingEnd = offsetOf(speech, opening.samples) + opening.samples.length / VAD_FRAME_SAMPLES;
    const lastSpeech = lastSpeechFrame(first.probabilities, opening.endFrame);
    // The opening words, then silence: the end comes 8 frames after the last speech frame at most.
    const words = frames(speech, 0, lastSpeech + 1);
    const closed = await detect(join_(words, silence(20)));
    expect(closed.utterances).toHaveLength(1);
    const quietAfter = closed.probabilities.slice(lastSpeech + 1, closed.utterances[0]!.endFrame + 1);
    expect(quietAfter.filter((p) => p < 0.35)).toHaveLength(8);
    expect(closed.utterances[0]!.endFrame).toBeLessThan(lastSpeech + 1 + 20);

    // The same words, 7 silent frames and the words again from their first speech frame: one
    // utterance holding both.
    const again = frames(speech, first.starts[0]!, lastSpeech + 1);
    const rejoined = await detect(join_(words, silence(7), again, silence(20)));
    expect(rejoined.utterances).toHaveLength(1);
    expect(rejoined.utterances[0]!.samples.length).toBeGreaterThanOrEqual(words.length + again.length);
    expect(openingEnd).toBeGreaterThan(lastSpeech);
  });

  it("drops a burst of fewer than 3 speech frames", async () => {
    const first = await detect(speech);
    const start = first.starts[0]!;
    // The first speech frames, spliced alone into silence; the model needs the frame before.
    const outcomes: string[] = [];
    for (const length of [1, 2, 3, 4, 5]) {
      const run = await detect(join_(silence(10), frames(speech, start - 1, start + length), silence(15)));
      const speechFrames = run.probabilities.filter((p) => p >= 0.5).length;
      outcomes.push(`${speechFrames}:${run.utterances.length}u${run.misfires.length}m`);
    }
    for (const outcome of outcomes) {
      const [frames_, result] = outcome.split(":");
      const n = Number(frames_);
      if (n === 0) expect(result).toBe("0u0m");
      else expect(result).toBe(n < 3 ? "0u1m" : "1u0m");
    }
    // The burst cases did reach both sides of the limit.
    expect(outcomes.some((o) => o.startsWith("1:") || o.startsWith("2:"))).toBe(true);
    expect(outcomes.some((o) => Number(o.split(":")[0]) >= 3)).toBe(true);
  });
});
