// A speech provider card stores every change at once: there is no "Save" to wait for.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { ProviderRecord } from "@/engine/providers/types";
import { removeConfiguredVariables, setConfiguredVariables } from "@/engine/settings";
import { configurableVariables, fieldValues, isProviderConfigured } from "./provider-display";

export interface SpeechProviderCard {
  variables: string[];
  configured: boolean;
  open: boolean;
  toggleOpen(): void;
  values: Record<string, string>;
  setField(name: string, value: string): void;
  unconfigure(): void;
}

export function useSpeechProviderCard(
  provider: ProviderRecord,
  stored: Readonly<Record<string, string>> | undefined,
  onStored: () => void,
): SpeechProviderCard {
  const variables = useMemo(() => configurableVariables(provider), [provider]);
  const storedKey = JSON.stringify(stored ?? null);
  const [open, setOpen] = useState(false);
  const [values, setValues] = useState(() => fieldValues(variables, stored));

  // Follows the store (another window, Unconfigure); storedKey stands for stored.
  useEffect(() => {
    setValues(fieldValues(variables, stored));
  }, [storedKey, variables]);

  const valuesRef = useRef(values);
  valuesRef.current = values;

  const setField = useCallback(
    (name: string, value: string) => {
      const next = { ...valuesRef.current, [name]: value };
      valuesRef.current = next;
      setValues(next);
      setConfiguredVariables(provider.id, next);
    },
    [provider.id],
  );

  const unconfigure = useCallback(() => {
    removeConfiguredVariables(provider.id);
    setValues(fieldValues(variables, undefined));
    onStored();
  }, [provider.id, variables, onStored]);

  return {
    variables,
    configured: isProviderConfigured(variables, stored),
    open,
    toggleOpen: () => setOpen((was) => !was),
    values,
    setField,
    unconfigure,
  };
}
