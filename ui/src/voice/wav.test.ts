import { describe, expect, it } from "vitest";
import { audioBytes } from "@/engine/speech/audio";
import { floatArrayToWav, floatArrayToWavBytes } from "./wav";

function header(bytes: Uint8Array) {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const ascii = (o: number) => String.fromCharCode(...bytes.slice(o, o + 4));
  return {
    riff: ascii(0),
    riffSize: v.getUint32(4, true),
    wave: ascii(8),
    fmt: ascii(12),
    fmtSize: v.getUint32(16, true),
    format: v.getUint16(20, true),
    channels: v.getUint16(22, true),
    rate: v.getUint32(24, true),
    byteRate: v.getUint32(28, true),
    blockAlign: v.getUint16(32, true),
    bits: v.getUint16(34, true),
    data: ascii(36),
    dataSize: v.getUint32(40, true),
    sample: (i: number) => v.getInt16(44 + 2 * i, true),
  };
}

describe("floatArrayToWav", () => {
  it("writes the 44-byte header with the sizes and rate", () => {
    const h = header(floatArrayToWavBytes(new Float32Array(3), 22050));
    expect(h).toMatchObject({
      riff: "RIFF",
      riffSize: 36 + 6,
      wave: "WAVE",
      fmt: "fmt ",
      fmtSize: 16,
      format: 1,
      channels: 1,
      rate: 22050,
      byteRate: 44100,
      blockAlign: 2,
      bits: 16,
      data: "data",
      dataSize: 6,
    });
  });

  it("writes an empty sample list as a bare header at 16 kHz by default", () => {
    const bytes = floatArrayToWavBytes(new Float32Array(0));
    expect(bytes.length).toBe(44);
    expect(header(bytes)).toMatchObject({ dataSize: 0, riffSize: 36, rate: 16000, byteRate: 32000 });
  });

  it.each([
    [-1, -32768],
    [1, 32767],
    [0.5, 16383],
    [-0.5, -16384],
    [0, 0],
    [2, 32767],
    [-3, -32768],
    [0.99999, 32766],
    [-0.00001, 0],
    [Number.NaN, 0],
  ])("sample %f becomes %i", (input, expected) => {
    expect(header(floatArrayToWavBytes(Float32Array.of(input))).sample(0)).toBe(expected);
  });

  it("is a Blob of type audio/wav holding the same bytes", async () => {
    const blob = floatArrayToWav([0.25, -0.25]);
    expect(blob.type).toBe("audio/wav");
    expect(await audioBytes(blob)).toEqual(floatArrayToWavBytes([0.25, -0.25]));
  });
});
