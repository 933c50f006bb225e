// The UI's WAV writer: 16-bit PCM, one channel, little-endian, 44-byte header.

export const WAV_MIME_TYPE = "audio/wav";
export const WAV_HEADER_BYTES = 44;

function writeAscii(view: DataView, offset: number, text: string): void {
  for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i));
}

/** The file's bytes; see floatArrayToWav. */
export function floatArrayToWavBytes(samples: ArrayLike<number>, sampleRate = 16000): Uint8Array {
  const n = samples.length;
  const buffer = new ArrayBuffer(WAV_HEADER_BYTES + 2 * n);
  const view = new DataView(buffer);
  writeAscii(view, 0, "RIFF");
  view.setUint32(4, 36 + 2 * n, true);
  writeAscii(view, 8, "WAVE");
  writeAscii(view, 12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  writeAscii(view, 36, "data");
  view.setUint32(40, 2 * n, true);
  for (let i = 0; i < n; i++) {
    const raw = samples[i] ?? 0;
    // NaN would otherwise become 0 only by accident of Math.trunc; make it explicit.
    const s = Number.isNaN(raw) ? 0 : Math.max(-1, Math.min(1, raw));
    view.setInt16(WAV_HEADER_BYTES + 2 * i, Math.trunc(s < 0 ? s * 32768 : s * 32767), true);
  }
  return new Uint8Array(buffer);
}

/** Float samples (-1..1) as a WAV file of type "audio/wav". */
export function floatArrayToWav(samples: ArrayLike<number>, sampleRate = 16000): Blob {
  return new Blob([floatArrayToWavBytes(samples, sampleRate) as Uint8Array<ArrayBuffer>], { type: WAV_MIME_TYPE });
}
