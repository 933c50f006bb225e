import { describe, expect, it } from "vitest";
import { coreFetch } from "@/bus";
import { StreamErrorEvent, readStreamFragments, type ByteReader, type ByteStream } from "./stream";
import { fakeCoreHttp } from "./testing";

const CHAT = "choices[0].message.content";
const delta = (content: unknown) => JSON.stringify({ choices: [{ delta: { content } }] });

/** One stream with every kind of line the reader meets, CRLF and LF line ends mixed. */
const STREAM = [
  ": keep-alive comment\n",
  "event: message\r\n",
  `data: ${delta("Grüße, ")}\r\n`,
  "\r\n",
  `data:${delta("世界 ")}\n`,
  `data: ${delta("🎉")}\n`,
  "data: \n",
  `data: ${delta("")}\n`,
  "data: {not json\n",
  `data: ${JSON.stringify({ type: "content_block_delta", delta: { type: "text_delta", text: "¡claude! " } })}\r\n`,
  `data: ${JSON.stringify({ candidates: [{ content: { parts: [{ text: "gemini " }] } }] })}\n`,
  "data: [DONE]\n",
  `data: ${delta("after-done ")}\n`,
  "data:[DONE]\r\n",
  `  data: ${delta("indented lines are not events")}\n`,
  `data: ${delta("last")}\n`,
  `data: ${delta("unfinished, dropped")}`,
].join("");

const EXPECTED = ["Grüße, ", "世界 ", "🎉", "¡claude! ", "gemini ", "after-done ", "last"];

interface Source extends ByteStream {
  reads: number;
  cancelled: number;
}

/** A body that hands out the given chunks, one per read. */
function source(chunks: Uint8Array[], onRead?: (index: number) => void): Source {
  const state = { reads: 0, cancelled: 0 };
  const queue = [...chunks];
  const reader: ByteReader = {
    async read() {
      onRead?.(state.reads);
      state.reads += 1;
      const value = queue.shift();
      return value ? { done: false, value } : { done: true, value: undefined };
    },
    async cancel() {
      state.cancelled += 1;
    },
  };
  return {
    getReader: () => reader,
    get reads() {
      return state.reads;
    },
    get cancelled() {
      return state.cancelled;
    },
  };
}

/** A small deterministic generator, so that a failing chunking can be replayed. */
function random(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

function chunk(bytes: Uint8Array, cuts: number[]): Uint8Array[] {
  const points = [0, ...[...new Set(cuts)].sort((a, b) => a - b), bytes.length];
  const pieces: Uint8Array[] = [];
  for (let i = 1; i < points.length; i += 1) pieces.push(bytes.slice(points[i - 1], points[i]));
  return pieces;
}

async function collect(body: ByteStream, path = CHAT, signal?: AbortSignal): Promise<string[]> {
  const fragments: string[] = [];
  for await (const fragment of readStreamFragments(body, path, signal)) fragments.push(fragment);
  return fragments;
}

const BYTES = new TextEncoder().encode(STREAM);

describe("readStreamFragments", () => {
  it("delivers the fragments of a whole buffer, skipping everything that carries none", async () => {
    expect(await collect(source([BYTES]))).toEqual(EXPECTED);
  });

  it.each(Array.from({ length: 40 }, (_, seed) => seed))("gives the same fragments for random chunking %i", async (seed) => {
    const next = random(seed + 1);
    const cuts = Array.from({ length: 1 + Math.floor(next() * 30) }, () => 1 + Math.floor(next() * (BYTES.length - 1)));
    expect(await collect(source(chunk(BYTES, cuts)))).toEqual(EXPECTED);
  });

  it("gives the same fragments one byte at a time", async () => {
    expect(await collect(source(chunk(BYTES, [...Array(BYTES.length).keys()].slice(1))))).toEqual(EXPECTED);
  });

  it("completes a character split between chunks at every byte of it", async () => {
    const emoji = new TextEncoder().encode(`data: ${delta("a🎉b")}\n`);
    const at = emoji.indexOf(0xf0);
    for (const cut of [at + 1, at + 2, at + 3]) {
      expect(await collect(source(chunk(emoji, [cut])))).toEqual(["a🎉b"]);
    }
  });

  it("loses an event whose line has no line feed at the end", async () => {
    const text = `data: ${delta("one")}\ndata: ${delta("two")}`;
    expect(await collect(source([new TextEncoder().encode(text)]))).toEqual(["one"]);
  });

  it("skips empty chunks and reads until the body ends", async () => {
    const body = source([new Uint8Array(0), new TextEncoder().encode(`data: ${delta("x")}\n`), new Uint8Array(0)]);
    expect(await collect(body)).toEqual(["x"]);
    expect(body.reads).toBe(4);
    expect(body.cancelled).toBe(0);
  });

  it("delivers a fragment before the next chunk is read", async () => {
    const lines = ["a", "b", "c"].map((t) => new TextEncoder().encode(`data: ${delta(t)}\n`));
    const log: string[] = [];
    const body = source(lines, (index) => log.push(`read ${index}`));
    for await (const fragment of readStreamFragments(body, CHAT)) log.push(fragment);
    expect(log).toEqual(["read 0", "a", "read 1", "b", "read 2", "c", "read 3"]);
  });

  describe("cancellation", () => {
    const three = ["a", "b", "c"].map((t) => new TextEncoder().encode(`data: ${delta(t)}\n`));

    it("reads nothing when cancelled before the first read", async () => {
      const controller = new AbortController();
      controller.abort();
      const body = source(three);
      expect(await collect(body, CHAT, controller.signal)).toEqual([]);
      expect(body.reads).toBe(0);
      expect(body.cancelled).toBe(1);
    });

    it("stops after the chunk during which it was cancelled, delivering nothing more", async () => {
      const controller = new AbortController();
      const body = source(three, (index) => {
        if (index === 1) controller.abort();
      });
      expect(await collect(body, CHAT, controller.signal)).toEqual(["a"]);
      expect(body.cancelled).toBe(1);
    });

    it("delivers no further line of a chunk once the caller cancels", async () => {
      const controller = new AbortController();
      const body = source([new TextEncoder().encode(three.map((b) => new TextDecoder().decode(b)).join(""))]);
      const fragments: string[] = [];
      for await (const fragment of readStreamFragments(body, CHAT, controller.signal)) {
        fragments.push(fragment);
        controller.abort();
      }
      expect(fragments).toEqual(["a"]);
      expect(body.cancelled).toBe(1);
    });

    it("cancels the body when the caller stops reading", async () => {
      const body = source(three);
      for await (const fragment of readStreamFragments(body, CHAT)) if (fragment === "b") break;
      expect(body.cancelled).toBe(1);
    });

    it("ends quietly when a read fails because of the cancellation", async () => {
      const controller = new AbortController();
      const reader: ByteReader = {
        read: async () => {
          controller.abort();
          throw new DOMException("The operation was aborted.", "AbortError");
        },
        cancel: async () => undefined,
      };
      expect(await collect({ getReader: () => reader }, CHAT, controller.signal)).toEqual([]);
    });

    it("throws other read failures after the fragments before them", async () => {
      let reads = 0;
      const reader: ByteReader = {
        read: async () => {
          reads += 1;
          if (reads === 1) return { done: false, value: new TextEncoder().encode(`data: ${delta("ok")}\n`) };
          throw new Error("Connection reset");
        },
        cancel: async () => undefined,
      };
      const fragments: string[] = [];
      await expect(
        (async () => {
          for await (const fragment of readStreamFragments({ getReader: () => reader }, CHAT)) fragments.push(fragment);
        })(),
      ).rejects.toThrow("Connection reset");
      expect(fragments).toEqual(["ok"]);
    });
  });

  describe("error events of the provider", () => {
    const anthropicDelta = (text: string) =>
      `event: content_block_delta\ndata: ${JSON.stringify({ type: "content_block_delta", index: 0, delta: { type: "text_delta", text } })}\n\n`;
    const anthropicError = (type: string, message: string) =>
      `event: error\ndata: ${JSON.stringify({ type: "error", error: { type, message } })}\n\n`;
    const openAiError = (error: unknown) => `data: ${JSON.stringify({ error })}\n\n`;

    /** The fragments before the error and the provider's message (null: no error). */
    async function read(text: string): Promise<{ fragments: string[]; error: string | null; cancelled: number }> {
      const body = source([new TextEncoder().encode(text)]);
      const fragments: string[] = [];
      try {
        for await (const fragment of readStreamFragments(body, CHAT)) fragments.push(fragment);
        return { fragments, error: null, cancelled: body.cancelled };
      } catch (error) {
        expect(error).toBeInstanceOf(StreamErrorEvent);
        return { fragments, error: (error as StreamErrorEvent).providerMessage, cancelled: body.cancelled };
      }
    }

    it.each([
      [
        "OpenAI's error object after text",
        `data: ${delta("Partial ")}\n\n` +
          openAiError({ message: "The server had an error while processing your request.", type: "server_error", code: null }),
        ["Partial "],
        "The server had an error while processing your request. (server_error)",
      ],
      [
        "OpenAI's error object alone, its type already in the message",
        openAiError({ message: "Rate limit reached for requests", type: "requests", code: "rate_limit_exceeded" }),
        [],
        "Rate limit reached for requests",
      ],
      [
        "Anthropic's error event after text",
        anthropicDelta("Bonjour") + "event: ping\ndata: {\"type\": \"ping\"}\n\n" + anthropicError("overloaded_error", "Overloaded"),
        ["Bonjour"],
        "Overloaded (overloaded_error)",
      ],
      [
        "Anthropic's error event alone, CRLF line ends",
        anthropicError("api_error", "Internal server error").replace(/\n/g, "\r\n"),
        [],
        "Internal server error (api_error)",
      ],
      [
        "an error event without its event line",
        `data: ${JSON.stringify({ type: "error", error: { type: "overloaded_error", message: "Overloaded" } })}\n\n`,
        [],
        "Overloaded (overloaded_error)",
      ],
      [
        "an error given as text",
        `data: ${delta("a")}\n` + openAiError("upstream rate limited"),
        ["a"],
        "upstream rate limited",
      ],
      [
        "an error with a numeric code next to an empty delta ending the choice",
        `data: ${delta("Half")}\n\ndata: ${JSON.stringify({
          choices: [{ delta: { content: "" }, finish_reason: "error" }],
          error: { code: 502, message: "Provider disconnected" },
        })}\n\n`,
        ["Half"],
        "Provider disconnected (502)",
      ],
      ["an error object without a message", openAiError({ code: "unknown" }), [], '{"code":"unknown"}'],
      ["an event named error whose data is not JSON", "event: error\ndata: upstream timed out\n\n", [], "upstream timed out"],
      ["a very long message, cut", openAiError({ message: "x".repeat(5000) }), [], `${"x".repeat(2000)}…`],
    ])("%s", async (_name, text, fragments, message) => {
      const result = await read(text);
      expect(result).toEqual({ fragments, error: message, cancelled: 1 });
    });

    it.each([
      ["a null error member beside text", `data: ${JSON.stringify({ choices: [{ delta: { content: "ok" } }], error: null })}\n\n`, ["ok"]],
      ["text that mentions an error", `data: ${delta('{"error":{"message":"no"}}')}\n\n`, ['{"error":{"message":"no"}}']],
      ["an error event name ends with its event", `event: error\n\ndata: ${delta("after")}\n\n`, ["after"]],
      ["a text delta of Anthropic's stream", anthropicDelta("fine"), ["fine"]],
    ])("not an error: %s", async (_name, text, fragments) => {
      expect(await read(text)).toEqual({ fragments, error: null, cancelled: 0 });
    });

    it("reads nothing after the error event", async () => {
      const chunks = [`data: ${delta("one")}\n`, openAiError({ message: "boom" }), `data: ${delta("two")}\n`, `data: ${delta("three")}\n`];
      const body = source(chunks.map((c) => new TextEncoder().encode(c)));
      const fragments: string[] = [];
      await expect(
        (async () => {
          for await (const fragment of readStreamFragments(body, CHAT)) fragments.push(fragment);
        })(),
      ).rejects.toThrow("boom");
      expect(fragments).toEqual(["one"]);
      expect(body.reads).toBe(2);
      expect(body.cancelled).toBe(1);
    });
  });

  it("reads a body from the core's HTTP facility", async () => {
    const cuts = [7, 30, BYTES.indexOf(0xf0) + 2, 200];
    fakeCoreHttp(() => ({ headers: [["Content-Type", "text/event-stream"]], chunks: chunk(BYTES, cuts) }));
    const response = await coreFetch("https://x.example/v1/chat/completions", { method: "POST", body: "{}" });
    expect(await collect(response.body!)).toEqual(EXPECTED);
  });

  it("frees the core's request when cancelled mid-stream", async () => {
    const http = fakeCoreHttp(() => ({ chunks: ["a", "b"].map((t) => `data: ${delta(t)}\n`) }));
    const controller = new AbortController();
    const response = await coreFetch("https://x.example/", { signal: controller.signal });
    const fragments: string[] = [];
    for await (const fragment of readStreamFragments(response.body!, CHAT, controller.signal)) {
      fragments.push(fragment);
      controller.abort();
    }
    expect(fragments).toEqual(["a"]);
    await expect.poll(() => http.cancelled).toEqual([1]);
  });
});
