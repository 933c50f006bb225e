// Recorded audio as the speech operations take it.

/** A Blob carries its media type; bare bytes are taken as WAV. */
export type SpeechAudio = Blob | Uint8Array;

export const DEFAULT_AUDIO_TYPE = "audio/wav";

export function audioBlob(audio: SpeechAudio): Blob {
  if (audio instanceof Uint8Array) return new Blob([audio as Uint8Array<ArrayBuffer>], { type: DEFAULT_AUDIO_TYPE });
  return audio;
}

export async function audioBytes(audio: SpeechAudio): Promise<Uint8Array> {
  if (audio instanceof Uint8Array) return audio;
  if (typeof audio.arrayBuffer === "function") return new Uint8Array(await audio.arrayBuffer());
  // Older DOM implementations only offer FileReader.
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error("Failed to read the audio"));
    reader.readAsArrayBuffer(audio);
  });
}

export function audioSize(audio: SpeechAudio): number {
  return audio instanceof Uint8Array ? audio.length : audio.size;
}
