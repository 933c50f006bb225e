// End of an utterance in the sound server's sink to the first answer fragment on screen, in the
// real app (Auto mode), with a speech-to-text server and a chat server on this machine that
// answer at once. What our code adds is that time minus the silence window that ends an
// utterance. The panel's own split (transcription, answer) is read for each utterance too.
//
//   node bench/listen_app.mjs [--runs 12]
//   node bench/listen_app.mjs --live [--seconds 60]
//
// --live: the live transcript with the local model (ggml-tiny.en from the fixtures) while
// jfk.wav plays in a loop: how long each chunk takes to appear after the previous one, and the
// most chunks ever waiting for their transcription (the Live box's data-pending).
//
// Needs build/ostrel (or OSTREL_BIN), PulseAudio, paplay and the e2e packages.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { callAppContext, launchApp, pollUntil, readAppContext, sleep, startSessionBus, startXvfb } from "../e2e/lib/harness.mjs";
import { customProvider, startProviderServer, storeProviders, streamOpenAi } from "../e2e/lib/providers.mjs";
import { copyFile } from "node:fs/promises";
import { findFolder, fixturesDir, play, speechPieces, startPulse, startSttServer } from "../e2e/lib/sound.mjs";

const arg = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at >= 0 ? Number(process.argv[at + 1]) || fallback : fallback;
};
const runs = arg("--runs", 12);
const liveMode = process.argv.includes("--live");
const liveSeconds = arg("--seconds", 60);
// The live transcript's default interval.
const liveInterval = 5;
// 45 silent chunks of 1024 samples at the sink's 48 kHz end an utterance.
const SILENCE_WINDOW_MS = (45 * 1024 * 1000) / 48000;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// Runs in the overlay: the wall-clock time at which each new answer got its first text.
function watchAnswers() {
  window.__firstFragments = [];
  // Before its first fragment the answer's box says "Generating...".
  let shown = false;
  new MutationObserver(() => {
    const now = (document.querySelector('[data-testid="ai-answer"]')?.textContent ?? "").includes("Answer");
    if (now && !shown) window.__firstFragments.push(Date.now());
    shown = now;
  }).observe(document.body, { subtree: true, childList: true, characterData: true });
}

const dir = await mkdtemp(join(tmpdir(), "ostrel-bench-listen-"));
const cleanups = [];
try {
  const dirs = { configHome: join(dir, "config"), dataHome: join(dir, "data"), cacheHome: join(dir, "cache") };
  // The piece ends where the file ends: paplay's exit marks the end of speech in the sink.
  const pieces = await speechPieces(dir, { silenceS: 0 });
  const xvfb = await startXvfb({ width: 1280, height: 900 });
  cleanups.push(() => xvfb.stop());
  const bus = await startSessionBus({ display: xvfb.display });
  cleanups.push(() => bus.stop());
  const pulse = await startPulse();
  cleanups.push(() => pulse.stop());
  const stt = await startSttServer();
  cleanups.push(() => stt.stop());
  const chatServer = await startProviderServer((_request, res) => streamOpenAi(res, ["Answer", " at once."], { intervalMs: 0 }));
  cleanups.push(() => chatServer.stop());
  const key = `sk-bench-${randomBytes(6).toString("hex")}`;
  const chat = customProvider("Instant", `${chatServer.origin}/v1/`, "openai");
  await storeProviders({
    display: xvfb.display,
    dirs,
    sessionBus: bus,
    providers: [{ record: chat, variables: { MODEL: "instant" }, key }],
    selected: chat,
  });
  const app = await launchApp({ display: xvfb.display, ...dirs, sessionBus: bus, env: pulse.env });
  cleanups.unshift(() => app.stop());
  const speech = {
    id: `custom-stt-${randomBytes(4).toString("hex")}`,
    isCustom: true,
    name: "Instant transcriber",
    curl: `curl -X POST ${stt.origin()}/v1/audio/transcriptions \\\n  -F "file={{AUDIO}}" \\\n  -F "model=whisper-1"`,
    responseContentPath: "text",
    streaming: false,
  };
  const dashboard = await app.page("dashboard");
  await dashboard.evaluate((record) => localStorage.setItem("curl_custom_speech_providers", JSON.stringify([record])), speech);
  await callAppContext(dashboard, "loadData");
  await callAppContext(dashboard, "onSetSelectedSttProvider", { provider: speech.id, variables: {} });
  const overlay = await app.page("main");
  await pollUntil(async () => (await readAppContext(overlay))?.selectedSttProvider?.provider === speech.id, { timeoutMs: 30_000 });

  if (liveMode) {
    await measureLive(app, overlay, pulse);
    process.exitCode = 0;
  } else {
    await measureAuto(overlay, pulse, pieces);
  }
} finally {
  for (const cleanup of cleanups) await cleanup().catch?.(() => undefined);
  await rm(dir, { recursive: true, force: true });
}

async function measureLive(app, overlay, pulse) {
  assert(await app.invoke("dashboard", "whisper_list_models"));
  const models = await findFolder(app.dataHome, "models");
  await copyFile(join(fixturesDir(), "whisper", "ggml-tiny.en.bin"), join(models, "ggml-base.en.bin"));
  await callAppContext(await app.page("dashboard"), "onSetSelectedSttProvider", { provider: "local-whisper", variables: {} });
  await pollUntil(async () => (await readAppContext(overlay))?.selectedSttProvider?.provider === "local-whisper", { timeoutMs: 30_000 });
  await overlay.click('[data-testid="system-audio-button"]');
  await overlay.waitForSelector('[data-testid="live-start"]');
  await overlay.click('[data-testid="live-start"]');
  const jfk = join(fixturesDir(), "audio", "jfk.wav");
  let playing = true;
  const loop = (async () => {
    while (playing) await play(pulse, jfk);
  })();
  const started = Date.now();
  let maxPending = 0;
  const arrivals = [];
  let seen = 0;
  while (Date.now() - started < liveSeconds * 1000) {
    const now = await overlay.evaluate(() => ({
      pending: Number(document.querySelector('[data-testid="live-box"]')?.getAttribute("data-pending") ?? 0),
      entries: document.querySelectorAll('[data-testid="live-entry"]').length,
    }));
    maxPending = Math.max(maxPending, now.pending);
    for (; seen < now.entries; seen++) arrivals.push(Date.now() - started);
    await sleep(100);
  }
  playing = false;
  await loop;
  const gaps = arrivals.slice(1).map((t, i) => t - arrivals[i]);
  console.log(`live transcript, local tiny model, interval ${liveInterval} s, ${liveSeconds} s of jfk.wav in a loop`);
  console.log(`entries: ${arrivals.length}; first after ${arrivals[0] ?? "-"} ms`);
  if (gaps.length) console.log(`gap between entries: median ${median(gaps)} ms, max ${Math.max(...gaps)} ms (interval ${liveInterval * 1000} ms)`);
  console.log(`most chunks waiting at once: ${maxPending} (aim: at most 1)`);
}

async function measureAuto(overlay, pulse, pieces) {
  const split = [];
  overlay.on("console", (message) => {
    const m = /System audio latency: (\d+) ms to the first word \(transcription (\d+) ms, answer (\d+) ms\)/.exec(message.text());
    if (m) split.push({ total: Number(m[1]), transcription: Number(m[2]), answer: Number(m[3]) });
  });
  await overlay.click('[data-testid="system-audio-button"]');
  await overlay.waitForSelector('[data-testid="mode-auto"]');
  await overlay.click('[data-testid="mode-auto"]');
  await overlay.evaluate(watchAnswers);
  await sleep(2500);

  const added = [];
  for (let i = 0; i < runs; i++) {
    await play(pulse, pieces.short);
    const end = Date.now();
    await pollUntil(async () => (await overlay.evaluate(() => window.__firstFragments.length)) > i, { timeoutMs: 30_000 });
    const first = await overlay.evaluate((k) => window.__firstFragments[k], i);
    added.push(first - end - SILENCE_WINDOW_MS);
    // Let the answer finish and the panel settle before the next utterance.
    await sleep(1500);
  }
  const row = (label, xs) =>
    console.log(`${label.padEnd(44)} median ${median(xs).toFixed(0).padStart(5)} ms   min ${Math.min(...xs).toFixed(0).padStart(5)}   max ${Math.max(...xs).toFixed(0).padStart(5)}`);
  console.log(`${runs} utterances, silence window ${SILENCE_WINDOW_MS.toFixed(0)} ms`);
  row("end in sink → first fragment, minus window", added);
  row("event → first fragment (panel's figure)", split.map((s) => s.total));
  row("  of which transcription round trip", split.map((s) => s.transcription));
  row("  of which answer to its first fragment", split.map((s) => s.answer));
  console.log(`aim: under 150 ms beyond the window: ${median(added) < 150 ? "PASS" : "OVER"}`);
}
