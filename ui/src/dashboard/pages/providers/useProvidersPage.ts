// The providers page: which cards it shows and the removal of custom providers.
import { useCallback, useMemo, useState } from "react";
import { useApp } from "@/app";
import { removeCustomAiProvider, removeCustomSttProvider } from "@/engine/providers/custom";
import type { ProviderRecord } from "@/engine/providers/types";
import { readSelectedProvider, removeConfiguredVariables } from "@/engine/settings";
import { useAddProviderDialog, type AddProviderDialog } from "./useAddProviderDialog";
import { useConfiguredVariables } from "./useConfiguredVariables";

export type ProviderKindTab = "ai" | "stt";

export interface PendingDelete {
  provider: ProviderRecord;
  kind: ProviderKindTab;
}

export interface ProvidersPage {
  customAi: ProviderRecord[];
  builtInAi: ProviderRecord[];
  customStt: ProviderRecord[];
  /** The built-in speech providers but the local one, which has its own card. */
  builtInStt: ProviderRecord[];
  storedVariables(providerId: string): Record<string, string> | undefined;
  /** Secrets live for this run only: the page says so. */
  secretsInMemoryOnly: boolean;
  reload(): void;
  addDialog: AddProviderDialog;
  pendingDelete: PendingDelete | null;
  askDelete(provider: ProviderRecord, kind: ProviderKindTab): void;
  cancelDelete(): void;
  confirmDelete(): void;
}

export function useProvidersPage(): ProvidersPage {
  const app = useApp();
  const configured = useConfiguredVariables();
  const [pendingDelete, setPendingDelete] = useState<PendingDelete | null>(null);
  const reload = app.loadData;
  const addDialog = useAddProviderDialog(reload);

  const lists = useMemo(
    () => ({
      customAi: app.customAiProviders,
      builtInAi: app.allAiProviders.filter((p) => !p.isCustom),
      customStt: app.customSttProviders,
      builtInStt: app.allSttProviders.filter((p) => !p.isCustom && !p.isLocalWhisper),
    }),
    [app.customAiProviders, app.allAiProviders, app.customSttProviders, app.allSttProviders],
  );

  const confirmDelete = useCallback(() => {
    if (!pendingDelete) return;
    const { provider, kind } = pendingDelete;
    if (kind === "ai") {
      removeCustomAiProvider(provider.id);
      // A stored image choice must not name a provider that is gone.
      if (readSelectedProvider("image")?.provider === provider.id) {
        app.onSetSelectedImageProvider({ provider: "", variables: {} });
      }
    } else {
      removeCustomSttProvider(provider.id);
    }
    removeConfiguredVariables(provider.id);
    setPendingDelete(null);
    reload();
  }, [pendingDelete, app, reload]);

  return {
    ...lists,
    storedVariables: (id) => configured[id]?.variables,
    secretsInMemoryOnly: app.secretsInMemoryOnly,
    reload,
    addDialog,
    pendingDelete,
    askDelete: (provider, kind) => setPendingDelete({ provider, kind }),
    cancelDelete: () => setPendingDelete(null),
    confirmDelete,
  };
}
