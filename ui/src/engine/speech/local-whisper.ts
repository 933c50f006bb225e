// Local transcription: makes sure the core has a speech model loaded (the
// default one, downloaded on demand) and hands it the audio.
import { bytesToBase64 } from "@/engine/providers";
import { invoke } from "@/bus";
import { audioBytes, type SpeechAudio } from "./audio";

/** The model used when none is active. */
export const DEFAULT_WHISPER_MODEL = "base.en";
export const ERROR_WHISPER_UNAVAILABLE = "Whisper model not available. Please check Ostrel settings.";
/** The rate the core's speech segments and voice input record at. */
export const WHISPER_SAMPLE_RATE = 16000;

async function loadDefault(): Promise<void> {
  await invoke("whisper_load_model", { modelId: DEFAULT_WHISPER_MODEL });
}

async function makeReady(): Promise<boolean> {
  try {
    const active = await invoke<string | null>("whisper_get_active_model");
    if (typeof active === "string" && active !== "") return true;
  } catch {
    // No answer about the active model: loading the default tells us more.
  }
  try {
    await loadDefault();
    return true;
  } catch (error) {
    if (!String(error instanceof Error ? error.message : error).includes("not downloaded")) return false;
  }
  try {
    await invoke("whisper_download_model", { modelId: DEFAULT_WHISPER_MODEL });
    await loadDefault();
    return true;
  } catch {
    return false;
  }
}

let inFlight: Promise<boolean> | null = null;

/**
 * True when the core has a usable local model. Calls made while one is
 * running share it, so segments arriving together start one download.
 */
export function ensureWhisperReady(): Promise<boolean> {
  if (!inFlight) {
    inFlight = makeReady().finally(() => {
      inFlight = null;
    });
  }
  return inFlight;
}

/** The transcript of the audio (a whole WAV file, header included) from the core's model. */
export async function fetchLocalWhisper(audio: SpeechAudio): Promise<string> {
  if (!(await ensureWhisperReady())) throw new Error(ERROR_WHISPER_UNAVAILABLE);
  const audioBase64 = bytesToBase64(await audioBytes(audio));
  let text: unknown;
  try {
    text = await invoke<string | null>("whisper_transcribe", { audioBase64, sampleRate: WHISPER_SAMPLE_RATE });
  } catch (error) {
    throw error instanceof Error ? error : new Error(String(error));
  }
  return typeof text === "string" ? text : "";
}
