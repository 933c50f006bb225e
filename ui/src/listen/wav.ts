// Speech is sent to transcription at 16 kHz: the core records at the output's rate (usually
// 48 kHz), and a third of the bytes is a third of the upload through the bridge and the network.

export const SPEECH_RATE_HZ = 16_000;
const HEADER_BYTES = 44;

/**
 * A 16-bit mono PCM WAV (the core's 44-byte header) whose rate is a whole multiple of 16 kHz,
 * averaged down to 16 kHz; anything else is returned as it is.
 */
export function downsampleForSpeech(wav: Uint8Array): Uint8Array {
  if (wav.length < HEADER_BYTES) return wav;
  const view = new DataView(wav.buffer, wav.byteOffset, wav.byteLength);
  const text = (at: number) => String.fromCharCode(...wav.subarray(at, at + 4));
  if (text(0) !== "RIFF" || text(8) !== "WAVE" || text(12) !== "fmt " || text(36) !== "data") return wav;
  const format = view.getUint16(20, true);
  const channels = view.getUint16(22, true);
  const rate = view.getUint32(24, true);
  const bits = view.getUint16(34, true);
  if (format !== 1 || channels !== 1 || bits !== 16 || rate <= SPEECH_RATE_HZ || rate % SPEECH_RATE_HZ !== 0) return wav;
  const factor = rate / SPEECH_RATE_HZ;
  const dataBytes = Math.min(view.getUint32(40, true), wav.length - HEADER_BYTES);
  const frames = Math.floor(dataBytes / 2 / factor);
  const out = new Uint8Array(HEADER_BYTES + frames * 2);
  out.set(wav.subarray(0, HEADER_BYTES));
  const o = new DataView(out.buffer);
  o.setUint32(4, out.length - 8, true);
  o.setUint32(24, SPEECH_RATE_HZ, true);
  o.setUint32(28, SPEECH_RATE_HZ * 2, true);
  o.setUint32(40, frames * 2, true);
  // The mean of each group of samples: a box filter that keeps what speech needs below 8 kHz.
  for (let f = 0; f < frames; f++) {
    let sum = 0;
    for (let k = 0; k < factor; k++) sum += view.getInt16(HEADER_BYTES + (f * factor + k) * 2, true);
    o.setInt16(HEADER_BYTES + f * 2, Math.round(sum / factor), true);
  }
  return out;
}
