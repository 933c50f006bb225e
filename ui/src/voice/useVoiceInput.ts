// The bar's hands-free microphone as a hook: the detector lives while `enableVAD` is set and is
// opened again when the audio page's input changes; utterances go to the completion controller.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { useApp } from "@/app";
import { getConfiguredVariables, onStorageChange, readSelectedAudioDevices, STORAGE_KEYS } from "@/engine/settings";
import { fetchSTT } from "@/engine/speech";
import { createHandsFree, handsFreeIcon, type HandsFreeIcon, type HandsFreeState } from "./hands-free";
import { openSpeechDetector, type DetectorFactory } from "./speech-detector";
import type { ProviderCheck } from "./utterances";

/** What the control needs of the completion controller. */
export interface VoiceInputCompletion {
  enableVAD: boolean;
  micOpen: boolean;
  setEnableVAD(enabled: boolean): void;
  setMicOpen(open: boolean): void;
  submit(text?: string): Promise<void>;
  setError(text: string | null): void;
}

export interface VoiceInput {
  state: HandsFreeState;
  icon: HandsFreeIcon;
  enabled: boolean;
  popoverOpen: boolean;
  /** No speech-to-text provider is selected: the popover explains where to set one. */
  providerMissing: boolean;
  click(): void;
}

function storedInputId(): string | undefined {
  return readSelectedAudioDevices()?.input.id;
}

export function useVoiceInput(
  completion: VoiceInputCompletion,
  createDetector: DetectorFactory = openSpeechDetector,
): VoiceInput {
  const app = useApp();
  const providerMissing = app.selectedSttProvider.provider === "";
  // The utterance queue asks at the moment each utterance ends, with the context as it is then.
  const live = useRef({ app, completion });
  live.current = { app, completion };

  const [handsFree] = useState(() =>
    createHandsFree({
      createDetector: (options) => createDetector(options),
      checkProvider: (): ProviderCheck => {
        const { selectedSttProvider, allSttProviders } = live.current.app;
        if (selectedSttProvider.provider === "") return "none";
        return allSttProviders.some((p) => p.id === selectedSttProvider.provider) ? "ok" : "not-found";
      },
      transcribe: (wav) => {
        const { selectedSttProvider, allSttProviders } = live.current.app;
        const provider = allSttProviders.find((p) => p.id === selectedSttProvider.provider);
        const variables = getConfiguredVariables(selectedSttProvider.provider) ?? selectedSttProvider.variables;
        return fetchSTT(provider, { provider: selectedSttProvider.provider, variables }, wav);
      },
      submit: (text) => void live.current.completion.submit(text),
      setError: (text) => live.current.completion.setError(text),
      onStartFailed: (text) => {
        const c = live.current.completion;
        c.setEnableVAD(false);
        c.setMicOpen(false);
        c.setError(text);
      },
    }),
  );
  const state = useSyncExternalStore(handsFree.subscribe, handsFree.get);

  const [inputId, setInputId] = useState(storedInputId);
  useEffect(
    () => onStorageChange([STORAGE_KEYS.SELECTED_AUDIO_DEVICES], () => setInputId(storedInputId())),
    [],
  );

  const enabled = completion.enableVAD;
  useEffect(() => {
    if (!enabled) return;
    handsFree.start(inputId);
    return () => handsFree.stop();
  }, [enabled, inputId, handsFree]);

  useEffect(() => () => handsFree.dispose(), [handsFree]);

  const click = () => {
    const c = live.current.completion;
    if (!c.enableVAD) {
      c.setEnableVAD(true);
      c.setMicOpen(!c.micOpen);
    } else if (handsFree.get().phase === "paused") {
      handsFree.resume();
    } else {
      handsFree.pause();
      c.setEnableVAD(false);
      c.setMicOpen(!c.micOpen);
    }
  };

  return {
    state,
    icon: enabled ? handsFreeIcon(state) : state.transcribing ? "transcribing" : "microphone",
    enabled,
    popoverOpen: completion.micOpen,
    providerMissing,
    click,
  };
}
