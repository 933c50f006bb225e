import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import {
  getSecretsBackend,
  loadSecrets,
  secretsLoaded,
  subscribeSecrets,
  type SecretsBackend,
} from "@/engine/settings";
import { createAppController, type AppController, type AppOperations } from "./app-controller";
import type { AppState } from "./app-state";

export interface AppContextValue extends AppState, AppOperations {
  /** Where provider secrets are kept; "memory" means for this run only. */
  secretsBackend: SecretsBackend;
  secretsInMemoryOnly: boolean;
}

const AppContext = createContext<AppContextValue | null>(null);

// A keyring that never answers must not keep the window blank for good.
const SECRETS_WAIT_MS = 3000;

function useSecretsReady(): boolean {
  const [ready, setReady] = useState(secretsLoaded);
  useEffect(() => {
    if (ready) return;
    let active = true;
    const done = () => {
      if (active) setReady(true);
    };
    void loadSecrets().then(done);
    const timer = setTimeout(done, SECRETS_WAIT_MS);
    return () => {
      active = false;
      clearTimeout(timer);
    };
  }, [ready]);
  return ready;
}

function useSecretsBackend(): SecretsBackend {
  return useSyncExternalStore(subscribeSecrets, getSecretsBackend);
}

export interface AppProviderProps {
  children: ReactNode;
  /** A prepared controller (tests); one is made otherwise. */
  controller?: AppController;
}

/**
 * Holds the window's application context. Children render once the
 * window's secrets are cached, so the variable accessors see them.
 */
export function AppProvider({ children, controller: given }: AppProviderProps) {
  // Loaded while rendering, so that the first frame shows the stored choices.
  const controller = useMemo(() => {
    const made = given ?? createAppController();
    made.loadData();
    return made;
  }, [given]);
  useEffect(() => controller.start(), [controller]);
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  const secretsBackend = useSecretsBackend();
  const ready = useSecretsReady();

  const value = useMemo<AppContextValue>(
    () => ({
      ...state,
      secretsBackend,
      secretsInMemoryOnly: secretsBackend === "memory",
      setSystemPrompt: controller.setSystemPrompt,
      onSetSelectedAIProvider: controller.onSetSelectedAIProvider,
      onSetSelectedImageProvider: controller.onSetSelectedImageProvider,
      onSetSelectedSttProvider: controller.onSetSelectedSttProvider,
      setScreenshotConfiguration: controller.setScreenshotConfiguration,
      toggleAppIconVisibility: controller.toggleAppIconVisibility,
      toggleAlwaysOnTop: controller.toggleAlwaysOnTop,
      toggleInvisibleMode: controller.toggleInvisibleMode,
      toggleAutostart: controller.toggleAutostart,
      setCursorType: controller.setCursorType,
      setSelectedAudioDevices: controller.setSelectedAudioDevices,
      setUseDifferentImageModel: controller.setUseDifferentImageModel,
      loadData: controller.loadData,
    }),
    [state, secretsBackend, controller],
  );

  return <AppContext.Provider value={value}>{ready ? children : null}</AppContext.Provider>;
}

/** The window's application context; only inside AppProvider. */
export function useApp(): AppContextValue {
  const value = useContext(AppContext);
  if (!value) throw new Error("useApp must be used inside AppProvider");
  return value;
}
