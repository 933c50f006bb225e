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
  /** The secrets are cached (or the wait for them is over). */
  secretsReady: boolean;
  /** See whenSecretsReady. */
  whenSecretsReady(): Promise<void> | null;
}

const AppContext = createContext<AppContextValue | null>(null);

// A keyring that never answers must not hold anything back for good.
export const SECRETS_WAIT_MS = 3000;

/**
 * For work that reads the configured variables (a request): null when the
 * secrets are cached, else a promise that settles once they are, or after
 * SECRETS_WAIT_MS at the latest. Never rejects.
 */
export function whenSecretsReady(waitMs: number = SECRETS_WAIT_MS): Promise<void> | null {
  if (secretsLoaded()) return null;
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, waitMs);
    void loadSecrets().then(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

function useSecretsReady(): boolean {
  const [ready, setReady] = useState(secretsLoaded);
  useEffect(() => {
    if (ready) return;
    let active = true;
    void whenSecretsReady()?.then(() => {
      if (active) setReady(true);
    });
    return () => {
      active = false;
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
  /**
   * Hold the children back until the secrets are cached, for views that read
   * the configured variables while rendering (the dashboard's forms). The
   * panel renders at once: its requests wait through whenSecretsReady.
   */
  waitForSecrets?: boolean;
}

/** Holds the window's application context and starts loading its secrets. */
export function AppProvider({ children, controller: given, waitForSecrets = true }: AppProviderProps) {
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
      secretsReady: ready,
      whenSecretsReady: () => whenSecretsReady(),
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
    [state, secretsBackend, ready, controller],
  );

  return <AppContext.Provider value={value}>{ready || !waitForSecrets ? children : null}</AppContext.Provider>;
}

/** The window's application context; only inside AppProvider. */
export function useApp(): AppContextValue {
  const value = useContext(AppContext);
  if (!value) throw new Error("useApp must be used inside AppProvider");
  return value;
}
