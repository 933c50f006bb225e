// The setup page: the speech provider, the language model and the separate image provider.
import { useEffect, useMemo } from "react";
import { useApp } from "@/app";
import type { SelectionOption } from "../../components/SelectionList";
import { useConfiguredVariables } from "../providers/useConfiguredVariables";
import { configuredChatOptions, localSpeechProvider, speechOptions } from "./setup-options";

export interface SetupPage {
  speechOptions: SelectionOption[];
  speechProvider: string;
  chooseSpeechProvider(id: string): void;
  /** The local provider is chosen: the place of its model choice is shown. */
  localSpeechChosen: boolean;
  chatOptions: SelectionOption[];
  chatProvider: string;
  chooseChatProvider(id: string): void;
  useDifferentImageModel: boolean;
  setUseDifferentImageModel(enabled: boolean): void;
  imageProvider: string;
  chooseImageProvider(id: string): void;
}

export function useSetupPage(): SetupPage {
  const app = useApp();
  const configured = useConfiguredVariables();
  const local = localSpeechProvider(app.allSttProviders);
  const speechProvider = app.selectedSttProvider.provider;

  // Nothing chosen yet: the local provider is the default.
  useEffect(() => {
    if (speechProvider === "" && local) app.onSetSelectedSttProvider({ provider: local.id, variables: {} });
  }, [speechProvider, local, app]);

  const chatOptions = useMemo(
    () => configuredChatOptions(app.allAiProviders, configured),
    [app.allAiProviders, configured],
  );

  return {
    speechOptions: useMemo(() => speechOptions(app.allSttProviders), [app.allSttProviders]),
    speechProvider,
    chooseSpeechProvider: (id) => app.onSetSelectedSttProvider({ provider: id, variables: {} }),
    localSpeechChosen: local !== undefined && speechProvider === local.id,
    chatOptions,
    chatProvider: app.selectedAIProvider.provider,
    chooseChatProvider: (id) => app.onSetSelectedAIProvider({ provider: id, variables: {} }),
    useDifferentImageModel: app.useDifferentImageModel,
    setUseDifferentImageModel: app.setUseDifferentImageModel,
    imageProvider: app.selectedImageProvider.provider,
    chooseImageProvider: (id) => app.onSetSelectedImageProvider({ provider: id, variables: {} }),
  };
}
