#!/usr/bin/env node
// Hands-free voice input in the real application: from the speech detector's end of an utterance
// to the question asked, with a speech-to-text server and a chat server that answer at once. Run
// from the repository root with the app built and the e2e packages installed:
//
//   node bench/voice_input.mjs [--utterances 12] [--json FILE]
//
// The microphone is Chromium's fake capture device looping jfk.wav (about three utterances per
// 11 s loop). The page's split (end of speech → WAV sent → transcript back → submitted) is read
// from the microphone button; the chat request's arrival at the server is put on the page's clock
// through performance.timeOrigin (one machine, one wall clock). Exits 0 whatever the figures, 1
// when no utterance could be measured.
import { randomBytes } from "node:crypto";
import { existsSync } from "node:fs";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import http from "node:http";
import { cpus, loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { parseArgs } from "node:util";
import {
  callAppContext,
  fakeMicrophoneEnv,
  launchApp,
  pollUntil,
  readAppContext,
  repoRoot,
  startSessionBus,
  startXvfb,
} from "../e2e/lib/harness.mjs";
import { customProvider, storeProviders } from "../e2e/lib/providers.mjs";

const { values: opts } = parseArgs({
  options: {
    utterances: { type: "string", default: "12" },
    json: { type: "string" },
  },
});
const WANTED = Number(opts.utterances);
const KEY = `sk-bench-voice-${randomBytes(6).toString("hex")}`;

function fixturesDir() {
  const candidates = [process.env.OSTREL_FIXTURES, resolve(repoRoot, "..", "shared", "fixtures"), "/work/shared/fixtures"];
  const found = candidates.find((d) => d && existsSync(join(d, "audio", "jfk.wav")));
  if (!found) throw new Error("jfk.wav not found: set OSTREL_FIXTURES");
  return found;
}

/** One server for both: transcriptions answer a numbered text, chat requests one JSON answer. */
function startServer() {
  const chats = [];
  let n = 0;
  const server = http.createServer((req, res) => {
    const parts = [];
    req.on("data", (d) => parts.push(d));
    req.on("end", () => {
      const arrivedMs = Date.now();
      res.writeHead(200, { "Content-Type": "application/json" });
      if (req.url.includes("/audio/transcriptions")) {
        res.end(JSON.stringify({ text: `Spoken question ${++n}` }));
        return;
      }
      const body = Buffer.concat(parts).toString();
      // The request carries the conversation so far: the question is the last one in it.
      const question = body.match(/Spoken question \d+/g)?.at(-1) ?? null;
      chats.push({ arrivedMs, question });
      res.end(JSON.stringify({ id: "b", object: "chat.completion", choices: [{ message: { role: "assistant", content: "ok" }, finish_reason: "stop" }] }));
    });
  });
  return new Promise((r) => server.listen(0, "127.0.0.1", () => r({ chats, origin: `http://127.0.0.1:${server.address().port}`, server })));
}

function quantiles(values) {
  const s = [...values].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { p50: q(0.5), p95: q(0.95), max: s.at(-1), mean: s.reduce((a, b) => a + b, 0) / s.length };
}

async function main() {
  const dir = await mkdtemp(join(tmpdir(), "ostrel-bench-voice-input-"));
  const dirs = { configHome: join(dir, "config"), dataHome: join(dir, "data"), cacheHome: join(dir, "cache") };
  let xvfb, bus, app, peer;
  try {
    peer = await startServer();
    xvfb = await startXvfb({ width: 1280, height: 900 });
    bus = await startSessionBus({ display: xvfb.display });
    const chat = customProvider("Instant chat", `${peer.origin}/v1/`, "openai", { streaming: false });
    await storeProviders({ display: xvfb.display, dirs, sessionBus: bus, providers: [{ record: chat, variables: { MODEL: "m" }, key: KEY }], selected: chat });
    app = await launchApp({ display: xvfb.display, ...dirs, sessionBus: bus, env: fakeMicrophoneEnv(join(fixturesDir(), "audio", "jfk.wav")) });
    const speech = {
      id: "custom-stt-bench",
      isCustom: true,
      name: "Instant transcriber",
      curl: `curl -X POST ${peer.origin}/v1/audio/transcriptions \\\n  -F "file={{AUDIO}}" \\\n  -F "model=whisper-1"`,
      responseContentPath: "text",
      streaming: false,
    };
    const dashboard = await app.page("dashboard");
    await dashboard.evaluate((record) => localStorage.setItem("curl_custom_speech_providers", JSON.stringify([record])), speech);
    await callAppContext(dashboard, "loadData");
    await callAppContext(dashboard, "onSetSelectedSttProvider", { provider: speech.id, variables: {} });
    const overlay = await app.page("main");
    await pollUntil(async () => (await readAppContext(overlay))?.selectedSttProvider?.provider === speech.id, { timeoutMs: 30_000 });
    const timeOrigin = await overlay.evaluate(() => performance.timeOrigin);

    const startedMs = Date.now();
    await overlay.click('[data-testid="voice-input-button"]');
    await pollUntil(
      async () => (await overlay.evaluate(() => document.querySelector('[data-testid="voice-input-button"]')?.getAttribute("data-state"))) === "listening",
      { timeoutMs: 60_000, message: "the detector never listened" },
    );
    const listeningMs = Date.now() - startedMs;

    const samples = [];
    let last = null;
    await pollUntil(
      async () => {
        const t = await overlay.evaluate(() => document.querySelector('[data-testid="voice-input-button"]')?.getAttribute("data-timings"));
        if (t && t !== last) {
          last = t;
          samples.push(JSON.parse(t));
          console.error(`utterance ${samples.length}: ${t}`);
        }
        return samples.length >= WANTED + 1;
      },
      {
        timeoutMs: WANTED * 8000 + 30_000,
        intervalMs: 50,
        message: () => `only ${samples.length} utterances; ${peer.chats.length} chat requests; ${app.stderr().slice(-1500)}`,
      },
    );
    // Each question's chat request, by its text: the n-th transcription answers "Spoken question n".
    const chatOf = (n) => peer.chats.find((c) => c.question === `Spoken question ${n}`);
    await pollUntil(() => chatOf(samples.length) !== undefined, { timeoutMs: 10_000, message: "a chat request is missing" });
    const rows = samples.slice(1).map((s, i) => ({ ...s, chat_ms: chatOf(i + 2).arrivedMs - (timeOrigin + s.ended_at_ms) }));

    console.log(
      `hands-free voice input, ${rows.length} utterances (first dropped as warm-up); click → listening ${listeningMs} ms; ${cpus().length} cores, load ${loadavg()[0].toFixed(2)}`,
    );
    console.log("| figure (ms from the detector's end of speech) | p50 | p95 | max | mean |\n| --- | --- | --- | --- | --- |");
    for (const [name, values] of [
      ["utterance length (audio ms, lead-in and 8 quiet frames included)", rows.map((r) => r.audio_ms)],
      ["WAV encoded, handed to the speech client", rows.map((r) => r.sent_ms)],
      ["transcript back (bridge + HTTP)", rows.map((r) => r.transcribed_ms)],
      ["question submitted", rows.map((r) => r.submitted_ms)],
      ["chat request at the server", rows.map((r) => r.chat_ms)],
    ]) {
      const q = quantiles(values);
      console.log(`| ${name} | ${q.p50.toFixed(1)} | ${q.p95.toFixed(1)} | ${q.max.toFixed(1)} | ${q.mean.toFixed(1)} |`);
    }
    if (opts.json) await writeFile(opts.json, JSON.stringify(rows, null, 2));
  } finally {
    await app?.stop();
    await bus?.stop();
    await xvfb?.stop();
    peer?.server.closeAllConnections();
    peer?.server.close();
    await rm(dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
