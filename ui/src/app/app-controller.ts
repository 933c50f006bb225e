// The application context as a small stateful controller: React only
// subscribes to it (see AppContext.tsx).
import { invoke } from "@/bus";
import {
  onStorageChange,
  removeSelectedProvider,
  safeLocalStorage,
  STORAGE_KEYS,
  updateAlwaysOnTop,
  updateAppIconVisibility,
  updateAutostart,
  updateCursorType,
  updateInvisibleMode,
  writeScreenshotConfig,
  writeSelectedProvider,
  emptySelection,
  type CursorType,
  type ProviderRole,
  type ScreenshotConfig,
  type SelectedAudioDevices,
  type SelectedProvider,
} from "@/engine/settings";
import { initialAppState, loadAppData, RELOAD_KEYS, type AppState } from "./app-state";
import { pushCustomizableState, setLoginItem } from "./core-settings";
import { applyCursor } from "./cursor";
import { runFirstStartActions } from "./first-start";

export interface AppOperations {
  setSystemPrompt(prompt: string): void;
  onSetSelectedAIProvider(selection: SelectedProvider): void;
  onSetSelectedImageProvider(selection: SelectedProvider): void;
  onSetSelectedSttProvider(selection: SelectedProvider): void;
  setScreenshotConfiguration(config: ScreenshotConfig | ((previous: ScreenshotConfig) => ScreenshotConfig)): void;
  toggleAppIconVisibility(visible: boolean): Promise<void>;
  toggleAlwaysOnTop(enabled: boolean): Promise<void>;
  toggleInvisibleMode(enabled: boolean): Promise<void>;
  toggleAutostart(enabled: boolean): Promise<void>;
  setCursorType(type: CursorType): void;
  setSelectedAudioDevices(devices: SelectedAudioDevices): void;
  setUseDifferentImageModel(enabled: boolean): void;
  loadData(): void;
}

export interface AppController extends AppOperations {
  getState(): AppState;
  subscribe(listener: () => void): () => void;
  /**
   * Loads, follows other windows and runs the first-start actions. Returns
   * the function that stops following. Resolves `firstStart` when done.
   */
  start(): () => void;
  /** Settles when the first-start actions of start() are over (tests). */
  readonly firstStart: Promise<void>;
}

const INVALID_ID_WARNINGS: Record<ProviderRole, string> = {
  ai: "Invalid AI provider ID: ",
  image: "Invalid Image provider ID: ",
  stt: "Invalid STT provider ID: ",
};

const SELECTION_FIELDS = {
  ai: "selectedAIProvider",
  image: "selectedImageProvider",
  stt: "selectedSttProvider",
} as const satisfies Record<ProviderRole, keyof AppState>;

export function createAppController(): AppController {
  let state = initialAppState();
  let pushedCustomizable: string | null = null;
  const listeners = new Set<() => void>();
  let resolveFirstStart: () => void = () => {};
  const firstStart = new Promise<void>((resolve) => {
    resolveFirstStart = resolve;
  });

  const setState = (next: AppState) => {
    if (next === state) return;
    state = next;
    // The core keeps no copy: tell it whenever the record really changed.
    const customizable = JSON.stringify(next.customizable);
    if (customizable !== pushedCustomizable) {
      pushedCustomizable = customizable;
      void pushCustomizableState(next.customizable);
    }
    for (const listener of [...listeners]) listener();
  };

  const loadData = () => setState(loadAppData(state));

  const select = (role: ProviderRole, selection: SelectedProvider) => {
    const id = selection.provider;
    const list = role === "stt" ? state.allSttProviders : state.allAiProviders;
    if (id !== "" && !list.some((p) => p.id === id)) {
      console.warn(INVALID_ID_WARNINGS[role] + id);
      return;
    }
    const record: SelectedProvider = { provider: id, variables: { ...selection.variables } };
    setState({ ...state, [SELECTION_FIELDS[role]]: record });
    // An empty chat or speech selection keeps the last stored choice.
    if (id !== "") writeSelectedProvider(role, record);
    else if (role === "image") removeSelectedProvider(role);
  };

  const toggle = async (
    store: () => void,
    call: () => Promise<unknown>,
    failure: string,
    undo?: () => void,
  ): Promise<void> => {
    store();
    try {
      await call();
      loadData();
    } catch (e) {
      console.error(failure, e);
      undo?.();
    }
  };

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    firstStart,
    start() {
      loadData();
      const stop = onStorageChange(RELOAD_KEYS, loadData);
      void runFirstStartActions()
        .then(({ seededPrompt }) => {
          if (seededPrompt !== null) setState({ ...state, systemPrompt: seededPrompt });
        })
        .finally(resolveFirstStart);
      return stop;
    },
    loadData,
    setSystemPrompt: (prompt) => setState({ ...state, systemPrompt: prompt }),
    onSetSelectedAIProvider: (selection) => select("ai", selection),
    onSetSelectedImageProvider: (selection) => select("image", selection),
    onSetSelectedSttProvider: (selection) => select("stt", selection),
    setScreenshotConfiguration(config) {
      const next = typeof config === "function" ? config(state.screenshotConfiguration) : config;
      setState({ ...state, screenshotConfiguration: next });
      writeScreenshotConfig(next);
    },
    toggleAppIconVisibility: (visible) =>
      toggle(
        () => updateAppIconVisibility(visible),
        () => invoke("set_app_icon_visibility", { visible }),
        "Failed to toggle app icon visibility:",
      ),
    toggleAlwaysOnTop: (enabled) =>
      toggle(
        () => updateAlwaysOnTop(enabled),
        () => invoke("set_always_on_top", { enabled }),
        "Failed to toggle always on top:",
      ),
    toggleInvisibleMode: (enabled) =>
      toggle(
        () => updateInvisibleMode(enabled),
        () => invoke("set_content_protected", { enabled }),
        "Failed to toggle invisible mode:",
      ),
    toggleAutostart: (enabled) =>
      toggle(
        () => updateAutostart(enabled),
        () => setLoginItem(enabled),
        "Failed to toggle autostart:",
        () => updateAutostart(!enabled),
      ),
    setCursorType(type) {
      setState({ ...state, customizable: { ...state.customizable, cursor: { type } } });
      applyCursor(type);
      updateCursorType(type);
      loadData();
    },
    setSelectedAudioDevices: (devices) => setState({ ...state, selectedAudioDevices: devices }),
    setUseDifferentImageModel(enabled) {
      safeLocalStorage.setItem(STORAGE_KEYS.USE_DIFFERENT_IMAGE_MODEL, enabled ? "true" : "false");
      setState({ ...state, useDifferentImageModel: enabled });
      if (!enabled) select("image", emptySelection());
    },
  };
}
