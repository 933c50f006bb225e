// Throughput of the streamed-answer reader (readStreamFragments) on a large recorded stream of
// server-sent events, cut into chunks the way the network and the core's HTTP facility hand
// them over. Floors beside it: decoding the same chunks only, and decoding plus parsing every
// event's JSON (what any reader must do). MB/s = stream size x hz; README has the figures.
// Run: cd ui && npx vitest bench --run --config vitest.bench.config.ts stream-reader
import { bench, describe } from "vitest";
import { decodeBase64 } from "@/bus/base64";
import { readStreamFragments, type ByteReader, type ByteStream } from "@/engine/providers/stream";

const CHAT_PATH = "choices[0].message.content";
const CLAUDE_PATH = "content[0].text";

/** A small deterministic generator: every run reads the same bytes. */
function random(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

// Tokens as models emit them: mostly short English pieces, some accents, CJK and emoji, code
// and Markdown; one to four of them per event.
const TOKENS = [
  " the", " answer", " is", ",", " and", " of", " to", " in", " a", " function", "(", ")", " {",
  "\n", "\n\n", "```", "ts", " const", " =", " return", ";", " —", " über", " café", " naïve",
  " 数据", "库", " 🎉", " ✓", " $$", "x^2", "**", "|", " 1", "0", ".", " Hello", " world",
];

function answerPieces(events: number, seed: number): string[] {
  const next = random(seed);
  const pieces: string[] = [];
  for (let i = 0; i < events; i += 1) {
    let piece = "";
    const count = 1 + Math.floor(next() * 4);
    for (let t = 0; t < count; t += 1) piece += TOKENS[Math.floor(next() * TOKENS.length)];
    pieces.push(piece);
  }
  return pieces;
}

/** A chat-completions stream as OpenAI-compatible services send it. */
function chatStream(pieces: string[]): string {
  const created = 1_765_000_000;
  const lines = pieces.map(
    (content, i) =>
      `data: ${JSON.stringify({
        id: "chatcmpl-9Xq2bench",
        object: "chat.completion.chunk",
        created,
        model: "gpt-4o-mini-2024-07-18",
        system_fingerprint: "fp_bench",
        choices: [{ index: 0, delta: i === 0 ? { role: "assistant", content } : { content }, logprobs: null, finish_reason: null }],
      })}\n\n`,
  );
  return lines.join("") + "data: [DONE]\n\n";
}

/** The same answer in Anthropic's event format: event lines, pings, text deltas. */
function claudeStream(pieces: string[]): string {
  const parts: string[] = [
    `event: message_start\ndata: ${JSON.stringify({ type: "message_start", message: { id: "msg_bench", type: "message", role: "assistant", model: "claude-3-5-haiku-20241022", content: [], usage: { input_tokens: 25, output_tokens: 1 } } })}\n\n`,
    `event: content_block_start\ndata: ${JSON.stringify({ type: "content_block_start", index: 0, content_block: { type: "text", text: "" } })}\n\n`,
  ];
  pieces.forEach((text, i) => {
    if (i % 200 === 0) parts.push(`event: ping\ndata: {"type": "ping"}\n\n`);
    parts.push(
      `event: content_block_delta\ndata: ${JSON.stringify({ type: "content_block_delta", index: 0, delta: { type: "text_delta", text } })}\n\n`,
    );
  });
  parts.push(`event: content_block_stop\ndata: {"type":"content_block_stop","index":0}\n\n`);
  parts.push(`event: message_stop\ndata: {"type":"message_stop"}\n\n`);
  return parts.join("");
}

const EVENTS = 20_000;
const PIECES = answerPieces(EVENTS, 7);
const ANSWER = PIECES.join("");
const encoder = new TextEncoder();
const CHAT_BYTES = encoder.encode(chatStream(PIECES));
const CLAUDE_BYTES = encoder.encode(claudeStream(PIECES));

/** Cuts at every `size` bytes: lines and multi-byte characters fall across chunk borders. */
function fixedChunks(bytes: Uint8Array, size: number): Uint8Array[] {
  const chunks: Uint8Array[] = [];
  for (let at = 0; at < bytes.length; at += size) chunks.push(bytes.subarray(at, at + size));
  return chunks;
}

/** One event per chunk, as a provider that flushes after each event arrives over a socket. */
function eventChunks(bytes: Uint8Array): Uint8Array[] {
  const chunks: Uint8Array[] = [];
  let start = 0;
  for (let i = 0; i + 1 < bytes.length; i += 1) {
    if (bytes[i] === 0x0a && bytes[i + 1] === 0x0a) {
      chunks.push(bytes.subarray(start, i + 2));
      start = i + 2;
    }
  }
  if (start < bytes.length) chunks.push(bytes.subarray(start));
  return chunks;
}

/** Sizes that vary as TCP segments and socket reads do (a few hundred bytes to 4 KiB). */
function segmentChunks(bytes: Uint8Array, seed: number): Uint8Array[] {
  const next = random(seed);
  const chunks: Uint8Array[] = [];
  for (let at = 0; at < bytes.length; ) {
    const size = 200 + Math.floor(next() * 3900);
    chunks.push(bytes.subarray(at, at + size));
    at += size;
  }
  return chunks;
}

function toBase64(chunk: Uint8Array): string {
  return Buffer.from(chunk.buffer, chunk.byteOffset, chunk.byteLength).toString("base64");
}

/** A body handing out prepared chunks, one per read, as coreFetch's reader does. */
function body(chunks: readonly Uint8Array[]): ByteStream {
  let index = 0;
  const reader: ByteReader = {
    read: () =>
      Promise.resolve(index < chunks.length ? { done: false, value: chunks[index++] } : { done: true, value: undefined }),
    cancel: () => Promise.resolve(),
  };
  return { getReader: () => reader };
}

/** The same, with each chunk decoded from the base64 text the bus carries. */
function busBody(chunks: readonly string[]): ByteStream {
  let index = 0;
  const reader: ByteReader = {
    read: () =>
      Promise.resolve(
        index < chunks.length ? { done: false, value: decodeBase64(chunks[index++]!) } : { done: true, value: undefined },
      ),
    cancel: () => Promise.resolve(),
  };
  return { getReader: () => reader };
}

async function readAll(stream: ByteStream, path: string): Promise<void> {
  let length = 0;
  for await (const fragment of readStreamFragments(stream, path)) length += fragment.length;
  if (length !== ANSWER.length) throw new Error(`read ${length} characters of ${ANSWER.length}`);
}

const MB = (bytes: Uint8Array) => (bytes.length / 1e6).toFixed(2);
const options = { time: 2000, warmupTime: 500 };

const CHAT_CHUNKINGS: [string, Uint8Array[]][] = [
  ["one event per chunk", eventChunks(CHAT_BYTES)],
  ["socket-sized chunks (200 B-4 KiB)", segmentChunks(CHAT_BYTES, 11)],
  ["16 KiB chunks", fixedChunks(CHAT_BYTES, 16 * 1024)],
  ["256 KiB chunks (the facility's largest)", fixedChunks(CHAT_BYTES, 256 * 1024)],
  ["7-byte chunks (worst case)", fixedChunks(CHAT_BYTES, 7)],
];

describe(`chat-completions stream, ${EVENTS} events, ${MB(CHAT_BYTES)} MB`, () => {
  for (const [name, chunks] of CHAT_CHUNKINGS) {
    bench(`reader, ${name}`, () => readAll(body(chunks), CHAT_PATH), options);
  }

  const socket = CHAT_CHUNKINGS[1]![1];
  const base64 = socket.map(toBase64);
  bench("reader, socket-sized chunks as base64 from the bus", () => readAll(busBody(base64), CHAT_PATH), options);

  // Floors: what any reader spends on the same chunks.
  bench("floor: UTF-8 decoding only, socket-sized chunks", () => {
    const decoder = new TextDecoder("utf-8");
    let length = 0;
    for (const chunk of socket) length += decoder.decode(chunk, { stream: true }).length;
    if (length === 0) throw new Error("nothing decoded");
  }, options);

  bench("floor: decoding, splitting and JSON.parse of every event", () => {
    const text = new TextDecoder("utf-8").decode(CHAT_BYTES);
    let events = 0;
    for (const line of text.split("\n")) {
      if (line.startsWith("data: {")) {
        JSON.parse(line.slice(6));
        events += 1;
      }
    }
    if (events !== EVENTS) throw new Error(`parsed ${events} events`);
  }, options);
});

describe(`Anthropic event stream, ${EVENTS} text deltas, ${MB(CLAUDE_BYTES)} MB`, () => {
  bench("reader, one event per chunk", () => readAll(body(eventChunks(CLAUDE_BYTES)), CLAUDE_PATH), options);
  bench("reader, socket-sized chunks (200 B-4 KiB)", () => readAll(body(segmentChunks(CLAUDE_BYTES, 13)), CLAUDE_PATH), options);
});
