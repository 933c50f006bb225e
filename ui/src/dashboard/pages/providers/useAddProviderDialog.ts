// The add-provider dialog's entries and the add itself.
import { useCallback, useState } from "react";
import {
  addCustomAiProvider,
  addCustomSttProvider,
  buildCustomAiProvider,
  buildCustomSttProvider,
  customProviderUrlError,
} from "@/engine/providers/custom";
import type { ApiFormat, ProviderKind } from "@/engine/providers/types";

export const BASE_URL_PLACEHOLDERS: Record<ProviderKind, string> = {
  AI: "https://api.example.com/v1",
  STT: "https://api.example.com/v1/audio/transcriptions",
};

export const ADD_FAILED = "The provider could not be stored. Try again.";

export interface AddProviderDialog {
  open: boolean;
  setOpen(open: boolean): void;
  name: string;
  setName(name: string): void;
  kind: ProviderKind;
  setKind(kind: ProviderKind): void;
  format: ApiFormat;
  setFormat(format: ApiFormat): void;
  baseUrl: string;
  setBaseUrl(url: string): void;
  canAdd: boolean;
  /** Why the last attempt was refused; null otherwise. */
  error: string | null;
  add(): void;
}

/** `onAdded` reloads the application context so that the new provider shows in every list. */
export function useAddProviderDialog(onAdded: () => void): AddProviderDialog {
  const [open, setOpenState] = useState(false);
  const [name, setName] = useState("");
  const [kind, setKind] = useState<ProviderKind>("AI");
  const [format, setFormat] = useState<ApiFormat>("openai");
  const [baseUrl, setBaseUrl] = useState("");
  const [error, setError] = useState<string | null>(null);

  const reset = useCallback(() => {
    setName("");
    setKind("AI");
    setFormat("openai");
    setBaseUrl("");
    setError(null);
  }, []);

  const setOpen = useCallback(
    (next: boolean) => {
      if (!next) reset();
      setOpenState(next);
    },
    [reset],
  );

  const canAdd = name.trim() !== "" && baseUrl.trim() !== "";

  const add = useCallback(() => {
    if (!canAdd) return;
    const urlError = customProviderUrlError(baseUrl);
    if (urlError) {
      setError(urlError);
      return;
    }
    const record = kind === "AI" ? buildCustomAiProvider(name, baseUrl, format) : buildCustomSttProvider(name, baseUrl);
    const created = record && (kind === "AI" ? addCustomAiProvider(record) : addCustomSttProvider(record));
    if (!created) {
      setError(ADD_FAILED);
      return;
    }
    onAdded();
    setOpen(false);
  }, [canAdd, baseUrl, kind, name, format, onAdded, setOpen]);

  return {
    open,
    setOpen,
    name,
    setName: (v) => {
      setName(v);
      setError(null);
    },
    kind,
    setKind,
    format,
    setFormat,
    baseUrl,
    setBaseUrl: (v) => {
      setBaseUrl(v);
      setError(null);
    },
    canAdd,
    error,
    add,
  };
}
