import { beforeEach, describe, expect, it, vi } from "vitest";
import { STORAGE_KEYS } from "@/engine/settings/keys";
import { AI_PROVIDERS } from "./catalogues";
import { curl2Json } from "./curl";
import {
  addCustomAiProvider,
  addCustomSttProvider,
  buildCustomAiProvider,
  buildCustomSttProvider,
  customProviderUrlError,
  getCustomAiProviders,
  INVALID_PROVIDER_URL,
  getCustomSttProviders,
  removeCustomAiProvider,
  removeCustomSttProvider,
  setCustomAiProviders,
  setCustomSttProviders,
  validateAndProcessCurlProviders,
} from "./custom";
import type { ProviderRecord } from "./types";

const AI_KEY = STORAGE_KEYS.CUSTOM_AI_PROVIDERS;
const STT_KEY = STORAGE_KEYS.CUSTOM_SPEECH_PROVIDERS;
const GOOD_CURL = 'curl https://x.example/v1/chat/completions -H "Authorization: Bearer {{API_KEY}}"';

const record = (id: string, extra: Partial<ProviderRecord> = {}): ProviderRecord => ({
  id,
  name: id,
  curl: GOOD_CURL,
  responseContentPath: "choices[0].message.content",
  streaming: true,
  isCustom: true,
  ...extra,
});

const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? "null") as unknown;

/** Something JSON.stringify cannot write. */
const unwritable = () => ({ ...record("x"), big: BigInt(1) }) as unknown as ProviderRecord;

beforeEach(() => {
  localStorage.clear();
});

describe.each([
  {
    kind: "AI",
    key: AI_KEY,
    get: getCustomAiProviders,
    set: setCustomAiProviders,
    add: addCustomAiProvider,
    remove: removeCustomAiProvider,
    id: /^custom-1700000000000-[0-9a-z]{1,9}$/,
  },
  {
    kind: "STT",
    key: STT_KEY,
    get: getCustomSttProviders,
    set: setCustomSttProviders,
    add: addCustomSttProvider,
    remove: removeCustomSttProvider,
    id: /^custom-stt-1700000000000$/,
  },
])("custom $kind providers", ({ kind, key, get, set, add, remove, id }) => {
  it("reads nothing from an empty store", () => {
    expect(get()).toEqual([]);
  });

  it("adds a provider with a new id, marked custom, after the stored ones", () => {
    set([record("first")]);
    vi.spyOn(Date, "now").mockReturnValue(1700000000000);
    const { id: _, isCustom: __, ...fields } = record("ignored");
    const created = add({ ...fields, name: "Mine" });
    expect(created).toMatchObject({ name: "Mine", isCustom: true });
    expect(created!.id).toMatch(id);
    expect(stored(key)).toEqual([record("first"), created]);
    expect(get()).toEqual([record("first"), created]);
  });

  it("removes a provider by id and tells whether one was removed", () => {
    set([record("a"), record("b")]);
    expect(remove("a")).toBe(true);
    expect(get().map((p) => p.id)).toEqual(["b"]);
    expect(remove("a")).toBe(false);
    expect(get().map((p) => p.id)).toEqual(["b"]);
  });

  it("reads text that is not JSON as an empty list and says so", () => {
    localStorage.setItem(key, "{oops");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(get()).toEqual([]);
    expect(error).toHaveBeenCalledWith(`Error retrieving custom ${kind} providers:`, expect.any(SyntaxError));
  });

  it("reads JSON that is not a list as an empty list", () => {
    localStorage.setItem(key, '{"id": "x"}');
    expect(get()).toEqual([]);
  });

  it("logs a failed write", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    set([unwritable()]);
    expect(error).toHaveBeenCalledWith(`Error setting custom ${kind} providers:`, expect.any(TypeError));
  });

  it("logs a failed add and returns nothing", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(add(unwritable())).toBeUndefined();
    expect(error).toHaveBeenCalledWith(`Error adding custom ${kind} provider:`, expect.any(TypeError));
    expect(localStorage.getItem(key)).toBeNull();
  });

  it("logs a failed removal and returns false", () => {
    localStorage.setItem(key, "{oops");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(remove("a")).toBe(false);
    expect(error).toHaveBeenCalledWith(`Error removing custom ${kind} provider:`, expect.any(SyntaxError));
  });
});

describe("reading stored custom providers", () => {
  it("keeps chat entries with an id, isCustom and a text template", () => {
    localStorage.setItem(
      AI_KEY,
      JSON.stringify([record("ok"), { ...record("no-custom"), isCustom: false }, { ...record(""), id: "" }, { ...record("no-curl"), curl: 5 }, "text", null]),
    );
    expect(getCustomAiProviders().map((p) => p.id)).toEqual(["ok"]);
  });

  it("keeps speech entries with an id and isCustom, whatever their template", () => {
    localStorage.setItem(STT_KEY, JSON.stringify([record("ok"), { ...record("no-curl"), curl: undefined }, { ...record("x"), isCustom: undefined }]));
    expect(getCustomSttProviders().map((p) => p.id)).toEqual(["ok", "no-curl"]);
  });
});

describe("validateAndProcessCurlProviders", () => {
  it("keeps entries whose template parses, in stored order, and marks them custom", () => {
    const text = JSON.stringify([
      { ...record("a"), isCustom: false },
      record("bad", { curl: "curl not-a-url" }),
      record("none", { curl: undefined as unknown as string }),
      record("b"),
      "text",
    ]);
    const result = validateAndProcessCurlProviders(text, "AI");
    expect(result.map((p) => [p.id, p.isCustom])).toEqual([
      ["a", true],
      ["b", true],
    ]);
  });

  it("gives speech templates {{AUDIO}} for {{AUDIO_BASE64}} without rewriting the store", () => {
    const curl = `curl https://x.example/stt -d '{"audio": "{{AUDIO_BASE64}}", "again": "{{AUDIO_BASE64}}"}'`;
    const text = JSON.stringify([record("s", { curl })]);
    localStorage.setItem(STT_KEY, text);
    expect(validateAndProcessCurlProviders(text, "STT")[0]!.curl).toBe(
      `curl https://x.example/stt -d '{"audio": "{{AUDIO}}", "again": "{{AUDIO}}"}'`,
    );
    expect(localStorage.getItem(STT_KEY)).toBe(text);
    expect(validateAndProcessCurlProviders(text, "AI")[0]!.curl).toBe(curl);
  });

  it.each(["AI", "STT"] as const)("warns and gives nothing for %s text that is not JSON", (kind) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(validateAndProcessCurlProviders("[{", kind)).toEqual([]);
    expect(warn).toHaveBeenCalledWith(`Failed to parse custom ${kind} providers`);
  });

  it.each(['{"a": 1}', "null", "42", '"x"'])("gives nothing for %s", (text) => {
    expect(validateAndProcessCurlProviders(text, "AI")).toEqual([]);
  });
});

describe("buildCustomAiProvider", () => {
  const claude = curl2Json(AI_PROVIDERS.find((p) => p.id === "claude")!.curl);
  const openai = curl2Json(AI_PROVIDERS.find((p) => p.id === "openai")!.curl);

  it.each(["https://llm.example/v1", "https://llm.example/v1/", "https://llm.example/v1///", "  https://llm.example/v1/ "])(
    "builds an openai-family provider from %j",
    (base) => {
      const provider = buildCustomAiProvider("  My LLM ", base, "openai")!;
      expect(provider).toMatchObject({
        name: "My LLM",
        streaming: true,
        responseContentPath: "choices[0].message.content",
        apiFormat: "openai",
      });
      const parsed = curl2Json(provider.curl);
      expect(parsed.url).toBe("https://llm.example/v1/chat/completions");
      expect(parsed.header).toEqual(openai.header);
      expect(parsed.data).toEqual(openai.data);
    },
  );

  it("builds an anthropic-family provider without the direct-browser header", () => {
    const provider = buildCustomAiProvider("Proxy", "https://proxy.example//", "anthropic")!;
    expect(provider).toMatchObject({ name: "Proxy", streaming: true, responseContentPath: "choices[0].message.content", apiFormat: "anthropic" });
    const parsed = curl2Json(provider.curl);
    expect(parsed.url).toBe("https://proxy.example/v1/messages");
    expect(parsed.header).toEqual({
      "x-api-key": "{{API_KEY}}",
      "anthropic-version": "2023-06-01",
      "content-type": "application/json",
    });
    expect(parsed.data).toEqual(claude.data);
  });

  it.each([
    ["", "https://x.example"],
    ["  ", "https://x.example"],
    ["Name", ""],
    ["Name", " / "],
    ["Name", "llm.example/v1"],
    ["Name", "ftp://llm.example/v1"],
    ["Name", "file:///etc/passwd"],
    ["Name", "http://"],
    ["Name", "https://llm example/v1"],
    ["Name", 'https://llm.example/v1" -H "X: y'],
    ["Name", "https://llm.example/v1' -d 'x"],
    ["Name", "https://llm.example/v1\\"],
  ])("adds nothing for name %j and URL %j", (name, url) => {
    expect(buildCustomAiProvider(name, url, "openai")).toBeNull();
    expect(buildCustomAiProvider(name, url, "anthropic")).toBeNull();
    expect(buildCustomSttProvider(name, url)).toBeNull();
  });

  it.each([
    ["https://llm.example/v1", null],
    ["http://127.0.0.1:11434/v1/", null],
    ["http://[::1]:8080", null],
    ["", INVALID_PROVIDER_URL],
    ["not a url", INVALID_PROVIDER_URL],
    ["javascript:alert(1)", INVALID_PROVIDER_URL],
    ['http://x.example/"', INVALID_PROVIDER_URL],
  ])("words what is wrong with the address %j", (url, error) => {
    expect(customProviderUrlError(url)).toBe(error);
  });

  it("builds templates that the parser reads back for every usable address", () => {
    for (const url of ["https://llm.example/v1", "http://127.0.0.1:11434/v1/", "http://[::1]:8080/a%20b?x=1"]) {
      for (const format of ["openai", "anthropic"] as const) {
        expect(() => curl2Json(buildCustomAiProvider("N", url, format)!.curl)).not.toThrow();
      }
      expect(() => curl2Json(buildCustomSttProvider("N", url)!.curl)).not.toThrow();
    }
  });
});

describe("buildCustomSttProvider", () => {
  it("builds a multipart POST to the URL as entered, without trailing slashes", () => {
    const provider = buildCustomSttProvider(" Whisper box ", "http://10.0.0.2:9000/v1/audio/transcriptions//")!;
    expect(provider).toMatchObject({ name: "Whisper box", responseContentPath: "text", streaming: false });
    expect(provider.curl).toMatch(/^curl -X POST "http:\/\/10\.0\.0\.2:9000\/v1\/audio\/transcriptions" \\\n/);
    expect(curl2Json(provider.curl)).toEqual({
      url: "http://10.0.0.2:9000/v1/audio/transcriptions",
      method: "POST",
      header: { Authorization: "Bearer {{API_KEY}}" },
      form: ["file={{AUDIO}}", "model={{MODEL}}"],
    });
  });
});
