// The state and operations of one chat provider card: fields kept until "Save", the provider's
// model list, the connection test.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  fetchAvailableModels,
  listsModels,
  testProviderConnection,
  type ModelEntry,
  type ProviderTestResult,
} from "@/engine/providers/connection";
import type { ProviderRecord } from "@/engine/providers/types";
import { removeConfiguredVariables, setConfiguredVariables } from "@/engine/settings";
import {
  configurableVariables,
  fieldValues,
  isApiKeyMissing,
  isProviderConfigured,
  providerFormat,
} from "./provider-display";

export interface ChatCardServices {
  fetchModels: typeof fetchAvailableModels;
  testConnection: typeof testProviderConnection;
}

const SERVICES: ChatCardServices = { fetchModels: fetchAvailableModels, testConnection: testProviderConnection };

/** Typing a key asks for the list once the typing pauses, not per character. */
export const MODEL_LIST_DELAY_MS = 300;

/** The value of the model selection's last option. */
export const OTHER_MODEL_VALUE = "__other__";

export interface ChatProviderCard {
  variables: string[];
  configured: boolean;
  open: boolean;
  toggleOpen(): void;
  values: Record<string, string>;
  setField(name: string, value: string): void;
  changed: boolean;
  /** A blank API key field where the template sends one: Test and Save wait for it. */
  keyMissing: boolean;
  models: ModelEntry[];
  modelsLoading: boolean;
  refreshModels(): void;
  /** The model selection's value: a listed id, OTHER_MODEL_VALUE, or "" for none. */
  modelChoice: string;
  chooseModel(value: string): void;
  /** The manual model field is shown. */
  manualModel: boolean;
  testResult: ProviderTestResult | null;
  testing: boolean;
  test(): Promise<void>;
  save(): void;
  unconfigure(): void;
}

/**
 * `stored` is the provider's stored variables; `onStored` runs after Save and
 * Unconfigure changed them (the page reloads the application context).
 */
export function useChatProviderCard(
  provider: ProviderRecord,
  stored: Readonly<Record<string, string>> | undefined,
  onStored: () => void,
  services: ChatCardServices = SERVICES,
): ChatProviderCard {
  const variables = useMemo(() => configurableVariables(provider), [provider]);
  const storedKey = JSON.stringify(stored ?? null);
  const format = providerFormat(provider);

  const [open, setOpen] = useState(false);
  const [values, setValues] = useState(() => fieldValues(variables, stored));
  const [changed, setChanged] = useState(false);
  const [models, setModels] = useState<ModelEntry[]>([]);
  const [modelsLoading, setModelsLoading] = useState(false);
  const [manual, setManual] = useState(false);
  const [testResult, setTestResult] = useState<ProviderTestResult | null>(null);
  const [testing, setTesting] = useState(false);

  // Each fetch and test takes a number; a result whose number is no longer the last is dropped.
  const listRun = useRef(0);
  const testRun = useRef(0);
  const valuesRef = useRef(values);
  valuesRef.current = values;

  // Stored values changed elsewhere (Save, another window): show them unless the user is editing.
  // storedKey stands for stored.
  useEffect(() => {
    if (!changed) setValues(fieldValues(variables, stored));
  }, [storedKey, variables]);

  const keyMissing = isApiKeyMissing(provider, values);
  const canList = open && listsModels(provider.curl, format) && !keyMissing;
  const apiKey = values["API_KEY"] ?? "";

  const loadModels = useCallback(async () => {
    const run = ++listRun.current;
    setModelsLoading(true);
    let list: ModelEntry[];
    try {
      list = await services.fetchModels(provider.curl, valuesRef.current, format);
    } catch {
      list = [];
    }
    if (run !== listRun.current) return;
    setModels(list);
    setModelsLoading(false);
  }, [services, provider.curl, format]);

  useEffect(() => {
    if (!canList) {
      listRun.current += 1;
      setModels([]);
      setModelsLoading(false);
      return;
    }
    const timer = setTimeout(() => void loadModels(), MODEL_LIST_DELAY_MS);
    return () => clearTimeout(timer);
  }, [canList, apiKey, loadModels]);

  const toggleOpen = useCallback(() => {
    setOpen((was) => {
      if (was) {
        listRun.current += 1;
        testRun.current += 1;
        setModels([]);
        setModelsLoading(false);
        setManual(false);
        setTestResult(null);
        setTesting(false);
      }
      return !was;
    });
  }, []);

  const setField = useCallback((name: string, value: string) => {
    setValues((now) => ({ ...now, [name]: value }));
    setChanged(true);
  }, []);

  const model = values["MODEL"] ?? "";
  const listed = models.some((m) => m.id === model);
  const manualModel = models.length > 0 && (manual || (model !== "" && !listed));
  const modelChoice = models.length === 0 ? "" : manualModel ? OTHER_MODEL_VALUE : listed ? model : "";

  const chooseModel = useCallback(
    (value: string) => {
      if (value === OTHER_MODEL_VALUE) {
        setManual(true);
        setField("MODEL", "");
      } else {
        setManual(false);
        setField("MODEL", value);
      }
    },
    [setField],
  );

  const test = useCallback(async () => {
    if (testing || isApiKeyMissing(provider, valuesRef.current)) return;
    const run = ++testRun.current;
    setTestResult(null);
    setTesting(true);
    let result: ProviderTestResult;
    try {
      result = await services.testConnection(provider.curl, valuesRef.current, format);
    } catch {
      result = { success: false, error: "Test failed" };
    }
    if (run !== testRun.current) return;
    setTestResult(result);
    setTesting(false);
  }, [testing, provider, services, format]);

  const save = useCallback(() => {
    if (isApiKeyMissing(provider, valuesRef.current)) return;
    setConfiguredVariables(provider.id, { ...valuesRef.current });
    setChanged(false);
    onStored();
  }, [provider, onStored]);

  const unconfigure = useCallback(() => {
    removeConfiguredVariables(provider.id);
    setValues(fieldValues(variables, undefined));
    setManual(false);
    setChanged(false);
    onStored();
  }, [provider.id, variables, onStored]);

  return {
    variables,
    configured: isProviderConfigured(variables, stored),
    open,
    toggleOpen,
    values,
    setField,
    changed,
    keyMissing,
    models,
    modelsLoading,
    refreshModels: () => {
      if (canList) void loadModels();
    },
    modelChoice,
    chooseModel,
    manualModel,
    testResult,
    testing,
    test,
    save,
    unconfigure,
  };
}
