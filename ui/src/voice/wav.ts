// The UI's WAV writer: 16-bit PCM, one channel, little-endian, 44-byte header.

export const WAV_MIME_TYPE = "audio/wav";
export const WAV_HEADER_BYTES = 44;

function writeAscii(view: DataView, offset: number, text: string): void {
  for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i));
}

const LITTLE_ENDIAN = new Uint8Array(Uint16Array.of(1).buffer)[0] === 1;

/** One sample as 16-bit PCM: clamped to -1..1, NaN as silence, truncated toward zero. */
function pcm16(raw: number): number {
  const s = raw > 1 ? 1 : raw < -1 ? -1 : Number.isNaN(raw) ? 0 : raw;
  return Math.trunc(s < 0 ? s * 32768 : s * 32767);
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
  // This loop runs once per utterance, so never warm: cold, typed-array stores take about half
  // the time of DataView's. They truncate like Math.trunc. The file is little-endian.
  if (LITTLE_ENDIAN) {
    const out = new Int16Array(buffer, WAV_HEADER_BYTES, n);
    for (let i = 0; i < n; i++) {
      // pcm16 written out (a call per sample costs more than it saves); raw !== raw only for NaN.
      const raw = samples[i] ?? 0;
      const s = raw > 1 ? 1 : raw < -1 ? -1 : raw === raw ? raw : 0;
      out[i] = s < 0 ? s * 32768 : s * 32767;
    }
  } else {
    for (let i = 0; i < n; i++) view.setInt16(WAV_HEADER_BYTES + 2 * i, pcm16(samples[i] ?? 0), true);
  }
  return new Uint8Array(buffer);
}

/** Float samples (-1..1) as a WAV file of type "audio/wav". */
export function floatArrayToWav(samples: ArrayLike<number>, sampleRate = 16000): Blob {
  return new Blob([floatArrayToWavBytes(samples, sampleRate) as Uint8Array<ArrayBuffer>], { type: WAV_MIME_TYPE });
}
