import { describe, expect, it } from "vitest";
import { downsampleForSpeech, SPEECH_RATE_HZ } from "./wav";

function wav(rate: number, samples: number[], { channels = 1, bits = 16 } = {}): Uint8Array {
  const out = new Uint8Array(44 + samples.length * 2);
  const v = new DataView(out.buffer);
  out.set(new TextEncoder().encode("RIFF"), 0);
  v.setUint32(4, out.length - 8, true);
  out.set(new TextEncoder().encode("WAVEfmt "), 8);
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true);
  v.setUint16(22, channels, true);
  v.setUint32(24, rate, true);
  v.setUint32(28, rate * 2, true);
  v.setUint16(32, 2, true);
  v.setUint16(34, bits, true);
  out.set(new TextEncoder().encode("data"), 36);
  v.setUint32(40, samples.length * 2, true);
  samples.forEach((s, i) => v.setInt16(44 + i * 2, s, true));
  return out;
}

const samplesOf = (w: Uint8Array) => {
  const v = new DataView(w.buffer, w.byteOffset);
  return Array.from({ length: (w.length - 44) / 2 }, (_, i) => v.getInt16(44 + i * 2, true));
};

describe("downsampleForSpeech", () => {
  it("averages 48 kHz down to 16 kHz with a consistent header", () => {
    const out = downsampleForSpeech(wav(48_000, [3, 6, 9, -300, -300, -300, 32767, 32767, 32767, 1]));
    expect(samplesOf(out)).toEqual([6, -300, 32767]);
    const v = new DataView(out.buffer);
    expect([v.getUint32(24, true), v.getUint32(28, true), v.getUint32(40, true), v.getUint32(4, true)]).toEqual([
      SPEECH_RATE_HZ,
      SPEECH_RATE_HZ * 2,
      6,
      out.length - 8,
    ]);
  });

  it.each([
    ["16 kHz already", wav(16_000, [1, 2, 3])],
    ["44.1 kHz", wav(44_100, [1, 2, 3])],
    ["stereo", wav(48_000, [1, 2, 3, 4, 5, 6], { channels: 2 })],
    ["not a WAV", new TextEncoder().encode("definitely not audio, but long enough to have a header")],
  ])("leaves %s as it is", (_name, input) => {
    expect(downsampleForSpeech(input)).toBe(input);
  });
});
