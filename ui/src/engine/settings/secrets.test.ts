import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/bus/testing";
import {
  areSecretsInMemoryOnly,
  flushSecretWrites,
  getAllConfiguredVariables,
  getConfiguredVariables,
  getSecretsBackend,
  isSecretVariableName,
  loadSecrets,
  removeConfiguredVariables,
  SECRETS_CHANGED_KEY,
  setConfiguredVariables,
  subscribeConfiguredVariables,
} from ".";
import { resetSecretsForTests } from "./secrets";

const VARIABLES_KEY = "configured_provider_variables";
const SECRET = "sk-live-5f1e9c";

/** A keyring facility as the core offers it, over the fake bridge. */
function keyringCore(initial: Record<string, string> = {}, backend: "keyring" | "memory" = "keyring") {
  const bridge = installFakeBridge();
  const values = new Map(Object.entries(initial));
  bridge.handle("secrets.get_all", () => ({ backend, values: Object.fromEntries(values) }));
  bridge.handle("secrets.set", (args) => {
    values.set(String(args["key"]), String(args["value"]));
    return null;
  });
  bridge.handle("secrets.delete", (args) => {
    values.delete(String(args["key"]));
    return null;
  });
  bridge.handle("secrets.request_store_scrub", () => null);
  return { bridge, values };
}

function missingFacility(): FakeBridge {
  const bridge = installFakeBridge();
  for (const name of ["secrets.get_all", "secrets.set", "secrets.delete"]) {
    bridge.handle(name, () => {
      throw `Command ${name} not found`;
    });
  }
  return bridge;
}

function storedVariables(): unknown {
  return JSON.parse(localStorage.getItem(VARIABLES_KEY) ?? "null");
}

function storeDump(): string {
  return Object.keys(localStorage)
    .map((key) => `${key}=${localStorage.getItem(key)}`)
    .join("\n");
}

function otherWindowWrote(key: string, newValue: string) {
  window.dispatchEvent(new StorageEvent("storage", { key, newValue, storageArea: localStorage }));
}

beforeEach(() => {
  localStorage.clear();
  resetSecretsForTests();
});

afterEach(async () => {
  await flushSecretWrites();
  resetSecretsForTests();
});

describe("secret variable names", () => {
  it.each([
    ["API_KEY", true],
    ["ANTHROPIC_API_KEY", true],
    ["ACCESS_TOKEN", true],
    ["CLIENT_SECRET", true],
    ["DB_PASSWORD", true],
    ["api_key", true],
    ["MODEL", false],
    ["REGION", false],
    ["PROJECT_ID", false],
    ["KEYWORDS", false],
    ["TOKEN_LIMIT", false],
  ])("%s is secret: %s", (name, secret) => {
    expect(isSecretVariableName(name)).toBe(secret);
  });
});

describe("secrets with a keyring", () => {
  it("merges cached secrets into the synchronous accessors after loading", async () => {
    keyringCore({ "openai/API_KEY": SECRET, "groq/API_KEY": "gsk" });
    localStorage.setItem(VARIABLES_KEY, JSON.stringify({ openai: { variables: { MODEL: "gpt-4o" } } }));
    await loadSecrets();
    expect(getSecretsBackend()).toBe("keyring");
    expect(areSecretsInMemoryOnly()).toBe(false);
    expect(getConfiguredVariables("openai")).toEqual({ MODEL: "gpt-4o", API_KEY: SECRET });
    expect(getConfiguredVariables("groq")).toEqual({ API_KEY: "gsk" });
    expect(getConfiguredVariables("claude")).toBeUndefined();
    expect(getAllConfiguredVariables()).toEqual({
      openai: { variables: { MODEL: "gpt-4o", API_KEY: SECRET } },
      groq: { variables: { API_KEY: "gsk" } },
    });
  });

  it("sends secrets to the keyring and keeps them out of the store", async () => {
    const { bridge, values } = keyringCore();
    await loadSecrets();
    setConfiguredVariables("openai", { API_KEY: SECRET, MODEL: "gpt-4o", ORG_TOKEN: "tok-9" });

    // Readable at once, before the keyring answered.
    expect(getConfiguredVariables("openai")).toEqual({ API_KEY: SECRET, MODEL: "gpt-4o", ORG_TOKEN: "tok-9" });
    expect(storedVariables()).toEqual({ openai: { variables: { MODEL: "gpt-4o" } } });

    await flushSecretWrites();
    expect(Object.fromEntries(values)).toEqual({ "openai/API_KEY": SECRET, "openai/ORG_TOKEN": "tok-9" });
    expect(bridge.callsTo("secrets.set").map((c) => c.args["key"])).toEqual(["openai/API_KEY", "openai/ORG_TOKEN"]);
    expect(storeDump()).not.toContain(SECRET);
    expect(storeDump()).not.toContain("tok-9");
  });

  it("deletes secrets left out of a replaced map, and with the provider's entry", async () => {
    const { values } = keyringCore({ "openai/API_KEY": SECRET, "openai/ORG_TOKEN": "tok-9" });
    await loadSecrets();
    setConfiguredVariables("openai", { API_KEY: SECRET, MODEL: "m" });
    await flushSecretWrites();
    expect([...values.keys()]).toEqual(["openai/API_KEY"]);

    removeConfiguredVariables("openai");
    expect(getConfiguredVariables("openai")).toBeUndefined();
    await flushSecretWrites();
    expect(values.size).toBe(0);
    expect(storedVariables()).toEqual({});
  });

  it("treats an emptied secret as deleted", async () => {
    const { values } = keyringCore({ "openai/API_KEY": SECRET });
    await loadSecrets();
    setConfiguredVariables("openai", { API_KEY: "", MODEL: "m" });
    await flushSecretWrites();
    expect(values.size).toBe(0);
    expect(getConfiguredVariables("openai")).toEqual({ MODEL: "m" });
  });

  it("moves a clear-text secret of an older store to the keyring", async () => {
    const { values } = keyringCore();
    localStorage.setItem(
      VARIABLES_KEY,
      JSON.stringify({ openai: { variables: { API_KEY: SECRET, MODEL: "gpt-4o" } } }),
    );
    await loadSecrets();
    expect(getConfiguredVariables("openai")).toEqual({ API_KEY: SECRET, MODEL: "gpt-4o" });
    await flushSecretWrites();
    expect(values.get("openai/API_KEY")).toBe(SECRET);
    expect(storedVariables()).toEqual({ openai: { variables: { MODEL: "gpt-4o" } } });
    expect(storeDump()).not.toContain(SECRET);
  });

  it("keeps the keyring's value over a stale clear-text one, and drops the clear text", async () => {
    const { bridge } = keyringCore({ "openai/API_KEY": "newer" });
    localStorage.setItem(VARIABLES_KEY, JSON.stringify({ openai: { variables: { API_KEY: "older" } } }));
    await loadSecrets();
    await flushSecretWrites();
    expect(getConfiguredVariables("openai")).toEqual({ API_KEY: "newer" });
    expect(bridge.callsTo("secrets.set")).toHaveLength(0);
    expect(storeDump()).not.toContain("older");
  });

  it("leaves the clear text in place when the keyring refuses it", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { bridge } = keyringCore();
    bridge.handle("secrets.set", () => {
      throw "Failed to write secret: collection is locked";
    });
    localStorage.setItem(VARIABLES_KEY, JSON.stringify({ openai: { variables: { API_KEY: SECRET } } }));
    await loadSecrets();
    await flushSecretWrites();
    expect(getConfiguredVariables("openai")).toEqual({ API_KEY: SECRET });
    expect(storedVariables()).toEqual({ openai: { variables: { API_KEY: SECRET } } });
    // The failure is logged by key name only.
    expect(error).toHaveBeenCalled();
    expect(JSON.stringify(error.mock.calls)).not.toContain(SECRET);
  });

  it("re-reads the keyring when another window marks a change", async () => {
    const { bridge, values } = keyringCore({ "openai/API_KEY": "first" });
    await loadSecrets();
    const heard = vi.fn();
    const stop = subscribeConfiguredVariables(heard);

    values.set("openai/API_KEY", "second");
    otherWindowWrote(SECRETS_CHANGED_KEY, "1-abc");
    await vi.waitFor(() => expect(getConfiguredVariables("openai")).toEqual({ API_KEY: "second" }));
    expect(bridge.callsTo("secrets.get_all")).toHaveLength(2);
    expect(heard).toHaveBeenCalled();
    stop();
  });

  it("marks a change for the other windows only once the keyring has the secret", async () => {
    const { bridge } = keyringCore();
    await loadSecrets();
    let answerSet: () => void = () => {};
    bridge.handle(
      "secrets.set",
      () =>
        new Promise((resolve) => {
          answerSet = () => resolve(null);
        }),
    );
    setConfiguredVariables("openai", { API_KEY: SECRET });
    await vi.waitFor(() => expect(bridge.callsTo("secrets.set")).toHaveLength(1));
    expect(localStorage.getItem(SECRETS_CHANGED_KEY)).toBeNull();

    answerSet();
    await flushSecretWrites();
    expect(localStorage.getItem(SECRETS_CHANGED_KEY)).toMatch(/^\d+-/);
  });

  it("keeps a write in flight over an older keyring answer", async () => {
    const { bridge } = keyringCore({ "openai/API_KEY": "old" });
    await loadSecrets();
    let answerSet: () => void = () => {};
    bridge.handle(
      "secrets.set",
      () =>
        new Promise((resolve) => {
          answerSet = () => resolve(null);
        }),
    );
    setConfiguredVariables("openai", { API_KEY: "new" });
    otherWindowWrote(SECRETS_CHANGED_KEY, "2-def");
    await vi.waitFor(() => expect(bridge.callsTo("secrets.get_all")).toHaveLength(2));
    await Promise.resolve();
    expect(getConfiguredVariables("openai")).toEqual({ API_KEY: "new" });
    answerSet();
  });

  it("reports a core that keeps secrets in memory", async () => {
    keyringCore({}, "memory");
    await loadSecrets();
    expect(getSecretsBackend()).toBe("memory");
    expect(areSecretsInMemoryOnly()).toBe(true);
  });

  it("reads an unreadable variables record as empty, secrets still merged", async () => {
    keyringCore({ "openai/API_KEY": SECRET });
    localStorage.setItem(VARIABLES_KEY, "{broken");
    expect(getConfiguredVariables("groq")).toBeUndefined();
    expect(getAllConfiguredVariables()).toEqual({});
    await loadSecrets();
    expect(getConfiguredVariables("openai")).toEqual({ API_KEY: SECRET });
  });
});

interface ScrubCase {
  case: string;
  keyring: Record<string, string>;
  clear: Record<string, unknown>;
  requests: number;
}

// Each window writes the whole variables record from its own copy of the store, which Chromium
// updates lazily: the copy may still hold a clear-text key another window has moved since.
describe("a window writing from a stale copy of the store", () => {
  const STALE = { groq: { variables: { API_KEY: SECRET, MODEL: "llama" } } };

  it.each([
    ["saving another provider's variables", () => setConfiguredVariables("openai", { MODEL: "gpt-4o" })],
    ["removing another provider's entry", () => removeConfiguredVariables("mistral")],
  ])("puts back no moved key when %s", async (_name, write) => {
    const { bridge, values } = keyringCore({ "groq/API_KEY": SECRET });
    localStorage.setItem(VARIABLES_KEY, JSON.stringify({ groq: { variables: { MODEL: "llama" } }, mistral: { variables: {} } }));
    await loadSecrets();
    // The other window's move has not reached this window's copy yet.
    localStorage.setItem(VARIABLES_KEY, JSON.stringify({ ...STALE, mistral: { variables: {} } }));

    write();
    await flushSecretWrites();
    expect(storeDump()).not.toContain(SECRET);
    expect((storedVariables() as Record<string, unknown>)["groq"]).toEqual({ variables: { MODEL: "llama" } });
    expect(values.get("groq/API_KEY")).toBe(SECRET);
    expect(bridge.callsTo("secrets.set")).toHaveLength(0);
  });

  it("drops a clear-text key the keyring no longer has rather than bringing it back", async () => {
    // Another window deleted the key; this window's copy still shows it in the clear.
    const { values } = keyringCore({});
    await loadSecrets();
    localStorage.setItem(VARIABLES_KEY, JSON.stringify(STALE));
    setConfiguredVariables("openai", { MODEL: "gpt-4o" });
    await flushSecretWrites();
    expect(storedVariables()).toEqual({ groq: { variables: { MODEL: "llama" } }, openai: { variables: { MODEL: "gpt-4o" } } });
    expect(values.size).toBe(0);
    expect(getConfiguredVariables("groq")).toEqual({ MODEL: "llama" });
  });

  it("keeps a key this window is still moving until the keyring has it", async () => {
    const { bridge, values } = keyringCore();
    let admit = () => {};
    const admitted = new Promise<void>((resolve) => (admit = resolve));
    bridge.handle("secrets.set", async (args) => {
      await admitted;
      values.set(String(args["key"]), String(args["value"]));
      return null;
    });
    localStorage.setItem(VARIABLES_KEY, JSON.stringify(STALE));
    await loadSecrets();

    setConfiguredVariables("openai", { MODEL: "gpt-4o" });
    expect((storedVariables() as Record<string, unknown>)["groq"]).toEqual(STALE.groq);
    admit();
    await flushSecretWrites();
    await vi.waitFor(() => expect(storeDump()).not.toContain(SECRET));
    expect(values.get("groq/API_KEY")).toBe(SECRET);
    expect(storedVariables()).toEqual({ groq: { variables: { MODEL: "llama" } }, openai: { variables: { MODEL: "gpt-4o" } } });
  });

  it("keeps every clear-text key when secrets live in memory only", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    missingFacility();
    localStorage.setItem(VARIABLES_KEY, JSON.stringify(STALE));
    await loadSecrets();
    setConfiguredVariables("openai", { MODEL: "gpt-4o" });
    expect(storedVariables()).toEqual({ ...STALE, openai: { variables: { MODEL: "gpt-4o" } } });
  });
});

describe("scrubbing moved clear text from the store's files", () => {
  it.each<ScrubCase>([
    {
      case: "two keys moved and a stale one dropped",
      keyring: { "claude/API_KEY": "newer" },
      clear: {
        openai: { variables: { API_KEY: SECRET, MODEL: "m" } },
        groq: { variables: { GROQ_TOKEN: "gsk-1" } },
        claude: { variables: { API_KEY: "older" } },
      },
      requests: 1,
    },
    {
      case: "an empty clear-text key dropped",
      keyring: {},
      clear: { openai: { variables: { API_KEY: "" } } },
      requests: 1,
    },
    {
      case: "no clear text",
      keyring: {},
      clear: { openai: { variables: { MODEL: "m" } } },
      requests: 0,
    },
  ])("$case: $requests request(s)", async ({ keyring, clear, requests }) => {
    const { bridge } = keyringCore(keyring);
    const storedWhenAsked: string[] = [];
    bridge.handle("secrets.request_store_scrub", () => {
      storedWhenAsked.push(storeDump());
      return null;
    });
    localStorage.setItem(VARIABLES_KEY, JSON.stringify(clear));
    const original = storeDump();
    await loadSecrets();
    await flushSecretWrites();
    await vi.waitFor(() => expect(bridge.callsTo("secrets.request_store_scrub")).toHaveLength(requests));
    expect(bridge.callsTo("secrets.request_store_scrub").every((c) => c.settled)).toBe(true);
    // Asked once something left the store; the rewrite comes after this run, later removals too.
    for (const dump of storedWhenAsked) expect(dump).not.toBe(original);
    expect(storeDump()).not.toContain(SECRET);
  });

  it("does not ask while the clear text has to stay", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const memory = keyringCore({}, "memory");
    localStorage.setItem(VARIABLES_KEY, JSON.stringify({ openai: { variables: { API_KEY: SECRET } } }));
    await loadSecrets();
    await flushSecretWrites();
    expect(memory.bridge.callsTo("secrets.request_store_scrub")).toHaveLength(0);

    resetSecretsForTests();
    const refusing = keyringCore();
    refusing.bridge.handle("secrets.set", () => {
      throw "Failed to store secret in the keyring: collection is locked";
    });
    await loadSecrets();
    await flushSecretWrites();
    expect(storedVariables()).toEqual({ openai: { variables: { API_KEY: SECRET } } });
    expect(refusing.bridge.callsTo("secrets.request_store_scrub")).toHaveLength(0);
  });

  it("warns without the value when the core cannot take the request, and the move stands", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { bridge, values } = keyringCore();
    bridge.handle("secrets.request_store_scrub", () => {
      throw "Failed to request a scrub of the local storage: Permission denied";
    });
    localStorage.setItem(VARIABLES_KEY, JSON.stringify({ openai: { variables: { API_KEY: SECRET } } }));
    await loadSecrets();
    await flushSecretWrites();
    await vi.waitFor(() => expect(warn).toHaveBeenCalled());
    expect(JSON.stringify(warn.mock.calls)).not.toContain(SECRET);
    expect(values.get("openai/API_KEY")).toBe(SECRET);
    expect(storeDump()).not.toContain(SECRET);
  });
});

describe("secrets without the facility", () => {
  it("keeps secrets in memory for this run and says so", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const bridge = missingFacility();
    await loadSecrets();
    expect(getSecretsBackend()).toBe("memory");
    expect(areSecretsInMemoryOnly()).toBe(true);
    expect(warn).toHaveBeenCalledWith(
      "Secrets facility unavailable, keeping secrets in memory for this run:",
      "Command secrets.get_all not found",
    );

    setConfiguredVariables("openai", { API_KEY: SECRET, MODEL: "m" });
    await flushSecretWrites();
    expect(getConfiguredVariables("openai")).toEqual({ API_KEY: SECRET, MODEL: "m" });
    expect(storeDump()).not.toContain(SECRET);
    expect(bridge.callsTo("secrets.set")).toHaveLength(0);
  });

  it("does not delete a clear-text secret it cannot keep beyond this run", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    missingFacility();
    localStorage.setItem(VARIABLES_KEY, JSON.stringify({ openai: { variables: { API_KEY: SECRET } } }));
    await loadSecrets();
    expect(getConfiguredVariables("openai")).toEqual({ API_KEY: SECRET });
    expect(storedVariables()).toEqual({ openai: { variables: { API_KEY: SECRET } } });
  });

  it("falls back to memory when the page has no bridge at all", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    installFakeBridge({ unavailable: "Core bridge is not available" });
    await loadSecrets();
    expect(areSecretsInMemoryOnly()).toBe(true);
  });
});
