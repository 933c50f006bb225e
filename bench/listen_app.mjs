// End of an utterance in the sound server's sink to the first answer fragment on screen, in the
// real app (Auto mode), with a speech-to-text server and a chat server on this machine that
// answer at once. What our code adds is that time minus the silence window that ends an
// utterance. The panel's own split (transcription, answer) is read for each utterance too.
//
//   node bench/listen_app.mjs [--runs 12]
//
// Needs build/ostrel (or OSTREL_BIN), PulseAudio, paplay and the e2e packages.
import { randomBytes } from "node:crypto";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { callAppContext, launchApp, pollUntil, readAppContext, sleep, startSessionBus, startXvfb } from "../e2e/lib/harness.mjs";
import { customProvider, startProviderServer, storeProviders, streamOpenAi } from "../e2e/lib/providers.mjs";
import { play, speechPieces, startPulse, startSttServer } from "../e2e/lib/sound.mjs";

const runs = Number(process.argv[process.argv.indexOf("--runs") + 1]) || 12;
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
} finally {
  for (const cleanup of cleanups) await cleanup().catch?.(() => undefined);
  await rm(dir, { recursive: true, force: true });
}
