// Sound for tests and benchmarks of the system-audio assistant: a private PulseAudio (through
// tests/with_pulse.sh), pieces of jfk.wav played into its null sink, and a speech-to-text server
// speaking OpenAI's transcription format (multipart in, {"text": ...} out).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { readFile, writeFile } from "node:fs/promises";
import http from "node:http";
import { join, resolve } from "node:path";

import { findFolder, fixturesDir, pollUntil, repoRoot, sleep } from "./harness.mjs";

export { findFolder, fixturesDir };

// 16-bit PCM mono pieces of jfk.wav (16 kHz), each followed by `silenceS` of digital silence.
export async function speechPieces(dir, { silenceS = 2 } = {}) {
  const wav = await readFile(join(fixturesDir(), "audio", "jfk.wav"));
  const dataAt = wav.indexOf("data") + 8;
  const rate = wav.readUInt32LE(24);
  const pcm = wav.subarray(dataAt);
  const cut = (fromS, toS) => pcm.subarray(Math.round(fromS * rate) * 2, Math.round(toS * rate) * 2);
  const write = async (name, parts) => {
    const body = Buffer.concat([...parts, Buffer.alloc(Math.round(rate * silenceS) * 2)]);
    const header = Buffer.alloc(44);
    header.write("RIFF", 0);
    header.writeUInt32LE(36 + body.length, 4);
    header.write("WAVEfmt ", 8);
    header.writeUInt32LE(16, 16);
    header.writeUInt16LE(1, 20);
    header.writeUInt16LE(1, 22);
    header.writeUInt32LE(rate, 24);
    header.writeUInt32LE(rate * 2, 28);
    header.writeUInt16LE(2, 32);
    header.writeUInt16LE(16, 34);
    header.write("data", 36);
    header.writeUInt32LE(body.length, 40);
    const path = join(dir, name);
    await writeFile(path, Buffer.concat([header, body]));
    return path;
  };
  // "And so my fellow Americans" (about 2 s) and "ask what you can do ..." (about 5 s).
  return { short: await write("short.wav", [cut(0.15, 2.15)]), long: await write("long.wav", [cut(5.3, 10.4)]) };
}


/** A private PulseAudio through tests/with_pulse.sh, kept alive by a sleeping child. */
export async function startPulse() {
  const child = spawn("sh", [join(repoRoot, "tests", "with_pulse.sh"), "sh", "-c", 'echo "$$ $PULSE_SERVER $PULSE_CLIENTCONFIG"; exec sleep 100000'], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (out += d));
  await pollUntil(() => /unix:\S+ \S+\n/.test(out) || child.exitCode !== null, { timeoutMs: 20_000, message: () => `PulseAudio did not start: ${out}` });
  const [sleeper, server, clientConfig] = out.trim().split("\n").at(-1).split(" ");
  assert.match(server ?? "", /^unix:/, out);
  return {
    env: { PULSE_SERVER: server, PULSE_CLIENTCONFIG: clientConfig },
    stop: async () => {
      if (child.exitCode !== null) return;
      process.kill(Number(sleeper), "SIGTERM");
      await new Promise((r) => child.once("exit", r));
    },
  };
}

export function play(pulse, path) {
  return new Promise((resolvePlay, reject) => {
    const p = spawn("paplay", ["--device=ostrel_test_sink", path], { env: { ...process.env, ...pulse.env }, stdio: "ignore" });
    p.once("error", reject);
    p.once("exit", (code) => (code === 0 ? resolvePlay() : reject(new Error(`paplay exited ${code}`))));
  });
}

export function wavSeconds(body) {
  const at = body.indexOf("RIFF");
  if (at < 0) return -1;
  const wav = body.subarray(at);
  const rate = wav.readUInt32LE(24);
  const bytesPerFrame = wav.readUInt16LE(32);
  const data = wav.indexOf("data", 12);
  return wav.readUInt32LE(data + 4) / (rate * bytesPerFrame);
}

/** The speech-to-text server; stop() kills it, start() brings it back on the same port. */
export async function startSttServer() {
  const state = { mode: "utterance", chunks: 0, received: [] };
  let server;
  let port = 0;
  const start = () =>
    new Promise((r) => {
      server = http.createServer((req, res) => {
        const parts = [];
        req.on("data", (d) => parts.push(d));
        req.on("end", async () => {
          const body = Buffer.concat(parts);
          const seconds = wavSeconds(body);
          const multipart = String(req.headers["content-type"] ?? "").startsWith("multipart/form-data");
          state.received.push({ path: req.url, seconds, multipart });
          let text;
          if (state.mode === "chunk") {
            const n = ++state.chunks;
            if (n === 1) await sleep(7000); // finishes after the second chunk
            text = `Chunk ${n}`;
          } else {
            text = seconds < 3.5 ? "Question one?" : "Question two?";
          }
          res.writeHead(200, { "Content-Type": "application/json" });
          res.end(JSON.stringify({ text }));
        });
      });
      server.listen(port, "127.0.0.1", () => {
        port = server.address().port;
        r();
      });
    });
  await start();
  return {
    state,
    origin: () => `http://127.0.0.1:${port}`,
    start,
    stop: () => {
      server.closeAllConnections();
      return new Promise((r) => server.close(r));
    },
  };
}

