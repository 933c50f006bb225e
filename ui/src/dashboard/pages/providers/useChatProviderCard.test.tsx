import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "@/bus/testing";
import type { ModelEntry, ProviderTestResult } from "@/engine/providers/connection";
import { AI_PROVIDERS } from "@/engine/providers/catalogues";
import type { ProviderRecord } from "@/engine/providers/types";
import { getConfiguredVariables, STORAGE_KEYS } from "@/engine/settings";
import { primeSecretsForTests, resetSecretsForTests } from "@/engine/settings/secrets";
import { OTHER_MODEL_VALUE, useChatProviderCard, type ChatCardServices } from "./useChatProviderCard";

const openai = AI_PROVIDERS.find((p) => p.id === "openai")!;
const keyless: ProviderRecord = {
  id: "custom-keyless",
  name: "Local server",
  curl: 'curl "http://127.0.0.1:8080/v1/chat/completions" -H "Content-Type: application/json" -d \'{"model": "{{MODEL}}"}\'',
  responseContentPath: "choices[0].message.content",
  streaming: true,
  isCustom: true,
  apiFormat: "openai",
};

interface Pending<T> {
  values: Record<string, string>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

/** Services whose answers the test gives, one call at a time. */
function controlledServices() {
  const lists: Pending<ModelEntry[]>[] = [];
  const tests: Pending<ProviderTestResult>[] = [];
  const services: ChatCardServices = {
    fetchModels: (_template, values) =>
      new Promise((resolve, reject) => lists.push({ values: { ...values }, resolve, reject })),
    testConnection: (_template, values) =>
      new Promise((resolve, reject) => tests.push({ values: { ...values }, resolve, reject })),
  };
  return { services, lists, tests };
}

beforeEach(() => {
  localStorage.clear();
  primeSecretsForTests();
  installFakeBridge().handle("secrets.set", () => null);
});

afterEach(() => {
  resetSecretsForTests();
});

/** Starts a test and lets its first state change render; the promise settles with the test. */
function startTest(card: { test(): Promise<void> }): Promise<void> {
  let running: Promise<void> = Promise.resolve();
  act(() => {
    running = card.test();
  });
  return running;
}

function renderCard(provider: ProviderRecord, services: ChatCardServices, stored?: Record<string, string>) {
  const onStored = vi.fn();
  const view = renderHook(({ s }) => useChatProviderCard(provider, s, onStored, services), { initialProps: { s: stored } });
  return { ...view, onStored };
}

describe("chat provider card", () => {
  it("drops a model list that arrives after a newer fetch started", async () => {
    const { services, lists } = controlledServices();
    const { result } = renderCard(openai, services);
    act(() => result.current.toggleOpen());
    act(() => result.current.setField("API_KEY", "sk-old"));
    await waitFor(() => expect(lists).toHaveLength(1));
    act(() => result.current.setField("API_KEY", "sk-new"));
    await waitFor(() => expect(lists).toHaveLength(2));
    expect(lists.map((l) => l.values["API_KEY"])).toEqual(["sk-old", "sk-new"]);
    expect(result.current.modelsLoading).toBe(true);

    await act(async () => lists[1]!.resolve([{ id: "new-model", contextLength: 128000 }]));
    await act(async () => lists[0]!.resolve([{ id: "old-model" }]));
    expect(result.current.models).toEqual([{ id: "new-model", contextLength: 128000 }]);
    expect(result.current.modelsLoading).toBe(false);
  });

  it("asks for no list while the key is blank, and empties it when the key is cleared", async () => {
    const { services, lists } = controlledServices();
    const { result } = renderCard(openai, services, { API_KEY: "sk-stored", MODEL: "" });
    await new Promise((r) => setTimeout(r, 400));
    expect(lists).toHaveLength(0); // closed
    act(() => result.current.toggleOpen());
    await waitFor(() => expect(lists).toHaveLength(1));
    await act(async () => lists[0]!.resolve([{ id: "a" }]));
    expect(result.current.models).toEqual([{ id: "a" }]);

    act(() => result.current.setField("API_KEY", "  "));
    expect(result.current.models).toEqual([]);
    expect(result.current.keyMissing).toBe(true);
    await new Promise((r) => setTimeout(r, 400));
    expect(lists).toHaveLength(1);
  });

  it("lists, tests and saves a provider whose template sends no key", async () => {
    const { services, lists, tests } = controlledServices();
    const { result, onStored } = renderCard(keyless, services);
    expect(result.current.variables).toEqual(["MODEL"]);
    act(() => result.current.toggleOpen());
    expect(result.current.keyMissing).toBe(false);
    await waitFor(() => expect(lists).toHaveLength(1));

    const testing = startTest(result.current);
    expect(tests).toHaveLength(1);
    tests[0]!.resolve({ success: true, latencyMs: 12 });
    await act(() => testing);
    expect(result.current.testResult).toEqual({ success: true, latencyMs: 12 });

    act(() => result.current.setField("MODEL", "local-model"));
    act(() => result.current.save());
    expect(getConfiguredVariables(keyless.id)).toEqual({ MODEL: "local-model" });
    expect(onStored).toHaveBeenCalledTimes(1);
  });

  it("chooses a listed model, or a typed one through Other", async () => {
    const { services, lists } = controlledServices();
    const { result } = renderCard(openai, services, { API_KEY: "k", MODEL: "gpt-b" });
    act(() => result.current.toggleOpen());
    await waitFor(() => expect(lists).toHaveLength(1));
    await act(async () => lists[0]!.resolve([{ id: "gpt-a" }, { id: "gpt-b" }]));
    expect(result.current.modelChoice).toBe("gpt-b");
    expect(result.current.manualModel).toBe(false);

    act(() => result.current.chooseModel(OTHER_MODEL_VALUE));
    expect(result.current.values["MODEL"]).toBe("");
    expect(result.current.manualModel).toBe(true);
    expect(result.current.modelChoice).toBe(OTHER_MODEL_VALUE);
    act(() => result.current.setField("MODEL", "my-finetune"));
    expect(result.current.modelChoice).toBe(OTHER_MODEL_VALUE);

    act(() => result.current.chooseModel("gpt-a"));
    expect(result.current).toMatchObject({ manualModel: false, modelChoice: "gpt-a", changed: true });
    expect(result.current.values["MODEL"]).toBe("gpt-a");
  });

  it("stores nothing until Save; the key goes to the keyring, the model to the store", async () => {
    const bridge = installFakeBridge();
    bridge.handle("secrets.set", () => null);
    const { services } = controlledServices();
    const { result, onStored } = renderCard(openai, services);
    act(() => result.current.toggleOpen());
    act(() => result.current.setField("API_KEY", "sk-typed"));
    act(() => result.current.setField("MODEL", "gpt-x"));
    expect(getConfiguredVariables("openai")).toBeUndefined();
    expect(bridge.callsTo("secrets.set")).toHaveLength(0);
    expect(result.current.changed).toBe(true);

    act(() => result.current.save());
    expect(result.current.changed).toBe(false);
    expect(onStored).toHaveBeenCalledTimes(1);
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.CONFIGURED_PROVIDER_VARIABLES)!)).toEqual({
      openai: { variables: { MODEL: "gpt-x" } },
    });
    await waitFor(() =>
      expect(bridge.callsTo("secrets.set").map((c) => c.args)).toEqual([{ key: "openai/API_KEY", value: "sk-typed" }]),
    );
    expect(getConfiguredVariables("openai")).toEqual({ MODEL: "gpt-x", API_KEY: "sk-typed" });
  });

  it("words a test that throws as a failure and drops a result that comes after closing", async () => {
    const { services, tests } = controlledServices();
    const { result } = renderCard(openai, services, { API_KEY: "k", MODEL: "m" });
    act(() => result.current.toggleOpen());

    const first = startTest(result.current);
    expect(result.current.testing).toBe(true);
    tests[0]!.reject(new Error("boom"));
    await act(() => first);
    expect(result.current.testResult).toEqual({ success: false, error: "Test failed" });

    const second = startTest(result.current);
    expect(result.current.testResult).toBeNull();
    act(() => result.current.toggleOpen());
    tests[1]!.resolve({ success: true, latencyMs: 5 });
    await act(() => second);
    expect(result.current).toMatchObject({ testResult: null, testing: false, open: false });
  });

  it("refuses Test and Save while the key is blank", async () => {
    const { services, tests } = controlledServices();
    const { result, onStored } = renderCard(openai, services);
    act(() => result.current.toggleOpen());
    act(() => result.current.setField("MODEL", "m"));
    expect(result.current.keyMissing).toBe(true);
    await act(() => result.current.test());
    act(() => result.current.save());
    expect(tests).toHaveLength(0);
    expect(onStored).not.toHaveBeenCalled();
    expect(getConfiguredVariables("openai")).toBeUndefined();
  });

  it("unconfigure removes the stored values and the key and empties the fields", async () => {
    const bridge = installFakeBridge();
    bridge.handle("secrets.delete", () => null);
    primeSecretsForTests({ "openai/API_KEY": "sk-stored" });
    localStorage.setItem(STORAGE_KEYS.CONFIGURED_PROVIDER_VARIABLES, JSON.stringify({ openai: { variables: { MODEL: "m" } } }));
    const { services } = controlledServices();
    const { result, onStored } = renderCard(openai, services, getConfiguredVariables("openai"));
    expect(result.current.configured).toBe(true);
    expect(result.current.values).toEqual({ API_KEY: "sk-stored", MODEL: "m" });

    act(() => result.current.unconfigure());
    expect(result.current.values).toEqual({ API_KEY: "", MODEL: "" });
    expect(getConfiguredVariables("openai")).toBeUndefined();
    expect(onStored).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(bridge.callsTo("secrets.delete").map((c) => c.args)).toEqual([{ key: "openai/API_KEY" }]));
  });
});
