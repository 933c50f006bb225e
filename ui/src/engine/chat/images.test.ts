import type { ServerResponse } from "node:http";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "@/bus/testing";
import { AI_PROVIDERS, templateNamesImageType, type ProviderRecord } from "@/engine/providers";
import { fetchAIResponse, type ChatOperationInput } from "./index";
import { sniffImageType } from "./images";
import { routeHttpToNode, startTestServer, writeStream, type TestServer } from "./testing";

// An 8×8 grey baseline JPEG, and the PNG the canvas below gives for anything it draws.
const JPEG =
  "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQH/wAALCAAIAAgBAREA/8QAJgABAAAAAAAAAAAAAAAAAAAAABABAAAAAAAAAAAAAAAAAAAAAP/aAAgBAQAAPwA//9k=";
const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAAAAADhZOFXAAAADklEQVR4nGNogAIGyhgAgIQgAQ2AJGEAAAAASUVORK5CYII=";
const bytesBase64 = (...parts: (string | number[])[]) =>
  Buffer.concat(parts.map((p) => (typeof p === "string" ? Buffer.from(p, "latin1") : Buffer.from(p)))).toString("base64");
// Only their first bytes matter here: the canvas is the test's.
const WEBP = bytesBase64("RIFF", [36, 0, 0, 0], "WEBPVP8 ", [0, 0, 0, 0, 0, 0]);
const GIF = bytesBase64("GIF89a", [8, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
const BMP = bytesBase64("BM", [70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 8, 0]);
const NOT_AN_IMAGE = "aW1hZ2UgYnl0ZXM=";

const OLLAMA_NATIVE =
  `curl http://ORIGIN/api/chat -d '{"model": "{{MODEL}}", "messages": [{"role": "user", "content": "{{TEXT}}", "images": ["{{IMAGE}}"]}]}'`;

describe("templateNamesImageType", () => {
  it.each(AI_PROVIDERS.map((p) => [p.id, p.curl]))("the built-in %s template names its image type", (_id, curl) => {
    expect(templateNamesImageType(curl)).toBe(true);
  });

  it.each([
    ["images in a list of their own", OLLAMA_NATIVE],
    [
      "the type named outside the image element",
      `curl http://x/ -d '{"messages": [{"role": "user", "note": "image/png", "content": [{"text": "{{TEXT}}"}, {"b64": "{{IMAGE}}"}]}]}'`,
    ],
    ["no message list", `curl http://x/ -d '{"prompt": "{{TEXT}}", "image": "data:image/png;base64,{{IMAGE}}"}'`],
    ["a template that does not parse", `curl -d '{`],
  ])("false for %s", (_name, curl) => {
    expect(templateNamesImageType(curl)).toBe(false);
  });
});

describe("sniffImageType", () => {
  it.each([
    [JPEG, "image/jpeg"],
    [PNG, "image/png"],
    [WEBP, "image/webp"],
    [GIF, "image/gif"],
    [BMP, "image/bmp"],
    [bytesBase64([0, 0, 0, 28], "ftypavif", [0, 0, 0, 0, 0, 0]), "image/avif"],
    [NOT_AN_IMAGE, null],
    [bytesBase64("BM"), null],
    ["", null],
    ["@@not base64@@", null],
  ])("%s is %s", (base64, type) => {
    expect(sniffImageType(base64)).toBe(type);
  });
});

describe("attached images reach the provider as its template can take them", () => {
  let server: TestServer;
  const drawn: { type: string; size: number }[] = [];
  let decodes = true;

  beforeAll(async () => {
    server = await startTestServer((_request, res: ServerResponse) => writeStream(res, ["Seen."]));
  });
  afterAll(() => server.close());
  beforeEach(() => {
    server.received.length = 0;
    drawn.length = 0;
    decodes = true;
    routeHttpToNode(installFakeBridge());
    // jsdom has no image decoder: this canvas records what it was given and always gives PNG.
    vi.stubGlobal("createImageBitmap", async (blob: Blob) => {
      if (!decodes) throw new DOMException("The source image could not be decoded.", "InvalidStateError");
      drawn.push({ type: blob.type, size: blob.size });
      return { width: 8, height: 8, close: () => {} };
    });
    vi.stubGlobal(
      "OffscreenCanvas",
      class {
        getContext() {
          return { drawImage: () => {} };
        }
        async convertToBlob(options: { type: string }) {
          expect(options.type).toBe("image/png");
          return new Blob([Buffer.from(PNG, "base64")], { type: "image/png" });
        }
      },
    );
  });
  afterEach(() => vi.unstubAllGlobals());

  const builtIn = (id: string): ProviderRecord => {
    const provider = AI_PROVIDERS.find((p) => p.id === id)!;
    return { ...provider, curl: provider.curl.replace(/https:\/\/[^/\s]+/, server.origin) };
  };
  const ollamaNative = (): ProviderRecord => ({
    id: "ollama-native",
    curl: OLLAMA_NATIVE.replace("http://ORIGIN", server.origin),
    responseContentPath: "message.content",
    streaming: true,
  });

  type Body = { messages: Record<string, unknown>[] };
  /** The image of the last message as the provider received it. */
  const sentImages: Record<string, (body: Body) => unknown[]> = {
    claude: (body) =>
      (body.messages.at(-1)!["content"] as { type: string; source?: unknown }[])
        .filter((part) => part.type === "image")
        .map((part) => part.source),
    chat: (body) =>
      (body.messages.at(-1)!["content"] as { type: string; image_url?: { url: string } }[])
        .filter((part) => part.type === "image_url")
        .map((part) => part.image_url!.url),
    mistral: (body) =>
      (body.messages.at(-1)!["content"] as { type: string; image_url?: string }[])
        .filter((part) => part.type === "image_url")
        .map((part) => part.image_url),
    ollama: (body) => body.messages.at(-1)!["images"] as unknown[],
  };
  const claudeImage = (media_type: string, data: string) => ({ type: "base64", media_type, data });

  async function ask(provider: ProviderRecord, images: string[]) {
    const input: ChatOperationInput = {
      provider,
      selectedProvider: { provider: provider.id, variables: { API_KEY: "sk-test", MODEL: "m" } },
      userMessage: "What is in the picture?",
      imagesBase64: images,
    };
    const fragments: string[] = [];
    try {
      for await (const fragment of fetchAIResponse(input)) fragments.push(fragment);
      return { fragments, error: null as string | null };
    } catch (error) {
      return { fragments, error: (error as Error).message };
    }
  }

  it.each([
    ["a JPEG to claude goes as it is, labelled image/jpeg", "claude", [JPEG], [claudeImage("image/jpeg", JPEG)], []],
    [
      "PNG, WebP and GIF to claude each carry their own type",
      "claude",
      [PNG, WEBP, GIF],
      [claudeImage("image/png", PNG), claudeImage("image/webp", WEBP), claudeImage("image/gif", GIF)],
      [],
    ],
    ["a JPEG to a chat-completions data URL", "openai", [JPEG], [`data:image/jpeg;base64,${JPEG}`], []],
    ["a JPEG to mistral's plain data URL", "mistral", [JPEG], [`data:image/jpeg;base64,${JPEG}`], []],
    ["a BMP is converted to PNG even where the type is named", "claude", [BMP], [claudeImage("image/png", PNG)], ["image/bmp"]],
    ["a JPEG to a template without a type is converted to PNG", "ollama", [JPEG, PNG], [PNG, PNG], ["image/jpeg"]],
    ["bytes that are no known image are sent unchanged", "ollama", [NOT_AN_IMAGE], [NOT_AN_IMAGE], []],
  ])("%s", async (_name, providerId, images, expected, converted) => {
    const provider = providerId === "ollama" ? ollamaNative() : builtIn(providerId);
    const extract = sentImages[providerId === "openai" ? "chat" : providerId]!;
    const result = await ask(provider, images);
    expect(result).toEqual({ fragments: ["Seen."], error: null });
    expect(extract(server.received[0]!.json() as Body)).toEqual(expected);
    expect(drawn.map((d) => d.type)).toEqual(converted);
  });

  it("an image that does not decode fails the question before anything is sent", async () => {
    decodes = false;
    const result = await ask(ollamaNative(), [JPEG]);
    expect(result).toEqual({
      fragments: [],
      error:
        "Error in fetchAIResponse: Failed to convert an attached image (image/jpeg) to PNG: The source image could not be decoded.",
    });
    expect(server.received).toEqual([]);
  });
});
