// Recordings arrive as the browser records them (WebM/Ogg/MP4); every speech service and the
// local model get 16 kHz mono WAV.
import { floatArrayToWav } from "./wav";

export const SPEECH_SAMPLE_RATE = 16000;

/** Decodes a recording at 16 kHz and writes its first channel as WAV; rejects when it does not decode. */
export async function recordingToWav(recording: Blob): Promise<Blob> {
  const bytes = await recording.arrayBuffer();
  // An offline context resamples while decoding and needs no audio output or user gesture.
  const context = new OfflineAudioContext({ numberOfChannels: 1, length: 1, sampleRate: SPEECH_SAMPLE_RATE });
  const decoded = await context.decodeAudioData(bytes);
  return floatArrayToWav(decoded.getChannelData(0), SPEECH_SAMPLE_RATE);
}
