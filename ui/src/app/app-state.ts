// The application context's record and its loading, free of React.
import {
  customizableFromRecord,
  DEFAULT_SCREENSHOT_CONFIG,
  defaultCustomizableState,
  defaultSelectedAudioDevices,
  emptySelection,
  getActiveSystemPrompt,
  getCustomizableState,
  getStoredSystemPrompt,
  isRecord,
  readScreenshotConfig,
  readSelectedAudioDevices,
  readSelectedProvider,
  readStoredJson,
  safeLocalStorage,
  setCustomizableState,
  STORAGE_KEYS,
  type CustomizableState,
  type ScreenshotConfig,
  type SelectedAudioDevices,
  type SelectedProvider,
} from "@/engine/settings";
import {
  builtInAiProviders,
  builtInSttProviders,
  loadCustomProviders,
  type ProviderRecord,
} from "./catalogues";
import { applyCursor } from "./cursor";

export interface AppState {
  systemPrompt: string;
  allAiProviders: ProviderRecord[];
  customAiProviders: ProviderRecord[];
  selectedAIProvider: SelectedProvider;
  selectedImageProvider: SelectedProvider;
  allSttProviders: ProviderRecord[];
  customSttProviders: ProviderRecord[];
  selectedSttProvider: SelectedProvider;
  screenshotConfiguration: ScreenshotConfig;
  customizable: CustomizableState;
  selectedAudioDevices: SelectedAudioDevices;
  useDifferentImageModel: boolean;
}

/** Other windows' changes of these keys reload the context; the image provider alone does not. */
export const RELOAD_KEYS: readonly string[] = [
  STORAGE_KEYS.CUSTOM_AI_PROVIDERS,
  STORAGE_KEYS.SELECTED_AI_PROVIDER,
  STORAGE_KEYS.CUSTOM_SPEECH_PROVIDERS,
  STORAGE_KEYS.SELECTED_STT_PROVIDER,
  STORAGE_KEYS.SYSTEM_PROMPT,
  STORAGE_KEYS.SCREENSHOT_CONFIG,
  STORAGE_KEYS.CUSTOMIZABLE,
  STORAGE_KEYS.SELECTED_AUDIO_DEVICES,
];

export function readUseDifferentImageModel(): boolean {
  return safeLocalStorage.getItem(STORAGE_KEYS.USE_DIFFERENT_IMAGE_MODEL) === "true";
}

/** The record a window starts from, before loading. */
export function initialAppState(): AppState {
  return {
    systemPrompt: getActiveSystemPrompt(),
    allAiProviders: builtInAiProviders(),
    customAiProviders: [],
    selectedAIProvider: emptySelection(),
    selectedImageProvider: emptySelection(),
    allSttProviders: builtInSttProviders(),
    customSttProviders: [],
    selectedSttProvider: emptySelection(),
    screenshotConfiguration: { ...DEFAULT_SCREENSHOT_CONFIG },
    customizable: defaultCustomizableState(),
    selectedAudioDevices: defaultSelectedAudioDevices(),
    useDifferentImageModel: readUseDifferentImageModel(),
  };
}

/**
 * Brings the customizable record up to date: the defaults are written when
 * none is stored; an older record without `autostart` is completed.
 */
function loadCustomizable(): CustomizableState {
  const customizable = getCustomizableState();
  applyCursor(customizable.cursor.type || "invisible");
  const stored = readStoredJson(STORAGE_KEYS.CUSTOMIZABLE);
  if (stored.kind === "missing") {
    setCustomizableState(customizable);
  } else if (stored.kind === "invalid" || !isRecord(stored.value) || !("autostart" in stored.value)) {
    const completed = stored.kind === "value" && isRecord(stored.value) ? customizableFromRecord(stored.value) : customizable;
    setCustomizableState(completed);
    applyCursor(completed.cursor.type || "invisible");
  }
  return customizable;
}

/** The loading steps, in order; returns the new record. */
export function loadAppData(previous: AppState): AppState {
  const next: AppState = { ...previous };

  const prompt = getStoredSystemPrompt();
  if (prompt !== null) next.systemPrompt = prompt;

  const screenshot = readScreenshotConfig();
  if (screenshot) next.screenshotConfiguration = screenshot;

  next.customAiProviders = loadCustomProviders("AI");
  next.allAiProviders = [...builtInAiProviders(), ...next.customAiProviders];
  next.customSttProviders = loadCustomProviders("STT");
  next.allSttProviders = [...builtInSttProviders(), ...next.customSttProviders];

  next.selectedAIProvider = readSelectedProvider("ai") ?? next.selectedAIProvider;
  next.selectedImageProvider = readSelectedProvider("image") ?? next.selectedImageProvider;
  next.selectedSttProvider = readSelectedProvider("stt") ?? next.selectedSttProvider;

  next.customizable = loadCustomizable();

  const devices = readSelectedAudioDevices();
  if (devices) next.selectedAudioDevices = devices;

  next.useDifferentImageModel = readUseDifferentImageModel();
  return next;
}
