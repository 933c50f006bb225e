// The voice-to-text controller wired to this page: the microphone, the speech client, the
// core's clipboard and paste.
import { builtInSttProviders, loadCustomProviders } from "@/app/catalogues";
import {
  getConfiguredVariables,
  getVoiceToTextConfig,
  readSelectedAudioDevices,
  readSelectedProvider,
} from "@/engine/settings";
import { fetchSTT } from "@/engine/speech";
import { keepClipboard, restoreClipboard, simulatePaste, writeClipboardText } from "./clipboard";
import { recordingToWav } from "./decode";
import { chooseMicrophone } from "./microphones";
import { DICTATION_FORMATS, startRecording } from "./recorder";
import { readKeepClipboard } from "./settings";
import { createVoiceToTextController, type SpeechChoice, type VoiceToTextController } from "./voice-to-text-controller";

/** The selected speech provider as stored now, when it is one of the configured ones. */
export function findSpeechProvider(): SpeechChoice | null {
  const selected = readSelectedProvider("stt");
  if (selected === null || selected.provider === "") return null;
  const all = [...builtInSttProviders(), ...loadCustomProviders("STT")];
  const provider = all.find((p) => p.id === selected.provider);
  if (!provider) return null;
  return { provider, selected: { provider: provider.id, variables: getConfiguredVariables(provider.id) ?? {} } };
}

export function createPageDictation(): VoiceToTextController {
  return createVoiceToTextController({
    readConfig: getVoiceToTextConfig,
    readKeepClipboard,
    findProvider: findSpeechProvider,
    startRecording: async (onInterrupted) => {
      const choice = await chooseMicrophone(readSelectedAudioDevices()?.input.id);
      if (choice.notice !== null) console.warn(choice.notice);
      return startRecording({ deviceId: choice.deviceId, formats: DICTATION_FORMATS, onInterrupted });
    },
    toWav: recordingToWav,
    transcribe: (choice, wav, signal) => fetchSTT(choice.provider, choice.selected, wav, { signal }),
    writeClipboard: writeClipboardText,
    keepClipboard,
    restoreClipboard,
    paste: simulatePaste,
    now: () => performance.now(),
  });
}
