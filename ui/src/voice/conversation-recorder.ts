// The conversation view's recorder without React: up to three minutes, then sent as by
// "Send to AI"; the recording is decoded to 16 kHz WAV before transcription.
import { recordingToWav } from "./decode";
import { findSpeechProvider } from "./dictation";
import { chooseMicrophone } from "./microphones";
import { CONVERSATION_FORMATS, startRecording, type Recording } from "./recorder";
import { readSelectedAudioDevices } from "@/engine/settings";
import { fetchSTT } from "@/engine/speech";

export const MAX_DURATION = 180000;
export const CLOCK_INTERVAL_MS = 100;

/** m:ss */
export function formatElapsed(ms: number): string {
  const seconds = Math.floor(ms / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

/** Opens the chosen microphone; `onNotice` hears when the default one is used in its place. */
export async function openConversationRecording(
  onInterrupted: () => void,
  onNotice: (notice: string) => void = () => {},
): Promise<Recording> {
  const choice = await chooseMicrophone(readSelectedAudioDevices()?.input.id);
  if (choice.notice !== null) {
    console.warn(choice.notice);
    onNotice(choice.notice);
  }
  return startRecording({ deviceId: choice.deviceId, formats: CONVERSATION_FORMATS, onInterrupted });
}

/** The recording's text through the selected speech provider. */
export async function transcribeRecording(recording: Blob): Promise<string> {
  const choice = findSpeechProvider();
  if (choice === null) throw new Error("No speech provider selected. Please select one in settings.");
  const wav = await recordingToWav(recording);
  return fetchSTT(choice.provider, choice.selected, wav);
}
