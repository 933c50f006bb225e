#!/usr/bin/env node
// Hands-free voice input in the real application: from the speech detector's end of an utterance
// to the question asked, with a speech-to-text server and a chat server that answer at once. Run
// from the repository root with the app built and the e2e packages installed:
//
//   node bench/voice_input.mjs [--utterances 12] [--json FILE] [--still] [--trace FILE]
//
// --still turns the page's animations off (what drawing the spinners costs); --trace records a
// DevTools trace of the bar's page and its web-channel messages (FILE.bus.json) and prints, per
// utterance, how busy the page's main thread was until the transcript came back.
//
// The microphone is Chromium's fake capture device looping jfk.wav (about three utterances per
// 11 s loop). The page's split (end of speech → WAV sent → transcript back → submitted) is read
// from the microphone button; the chat request's arrival at the server is put on the page's clock
// through performance.timeOrigin (one machine, one wall clock). Exits 0 whatever the figures, 1
// when no utterance could be measured.
import { randomBytes } from "node:crypto";
import { existsSync } from "node:fs";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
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
    // The bar without its animations (pulsing microphone, spinners): what their drawing costs.
    still: { type: "boolean", default: false },
    // A DevTools trace of the bar's page while listening, summarised after the run.
    trace: { type: "string" },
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

/**
 * The bar page's main thread around each utterance, from the trace: its tasks (each audio frame is
 * one) and what ran in them, from the end of speech to the transcript's arrival.
 */
async function summariseTrace(path, rows) {
  const { traceEvents } = JSON.parse(await readFile(path, "utf8"));
  const mark = traceEvents.find((e) => e.name?.startsWith("bench-clock "));
  if (!mark) {
    console.log("trace: no clock mark");
    return;
  }
  // Trace time (µs) of the page's performance.now() = 0.
  const markNow = Number(mark.name.split(" ")[1]);
  const tid = mark.tid;
  const pid = mark.pid;
  // A task is traced twice, RunTask inside ThreadControllerImpl::RunTask: count the outer one.
  const onMain = traceEvents.filter((e) => e.pid === pid && e.tid === tid && e.ph === "X");
  const outer = onMain.filter((e) => e.name === "ThreadControllerImpl::RunTask");
  const tasks = outer.length > 0 ? outer : onMain.filter((e) => e.name === "RunTask");
  const calls = onMain.filter((e) => (e.name === "FunctionCall" || e.name === "EventDispatch" || e.name === "RunMicrotasks" || e.name === "TimerFire" || e.name === "v8.run" || e.name === "V8.Execute"));
  const zeroUs = mark.ts - markNow * 1000;
  const pageMs = (us) => (us - zeroUs) / 1000;
  const durations = tasks.map((t) => t.dur / 1000).filter((d) => d > 1);
  const q = quantiles(durations);
  console.log(`trace: ${tasks.length} main-thread tasks; over 1 ms: ${durations.length}, p50 ${q.p50?.toFixed(1)} p95 ${q.p95?.toFixed(1)} max ${q.max?.toFixed(1)} ms`);
  for (const r of rows) {
    const from = r.ended_at_ms;
    const to = r.ended_at_ms + r.transcribed_ms;
    const inside = tasks.filter((t) => pageMs(t.ts + t.dur) > from && pageMs(t.ts) < to);
    const busy = inside.reduce((a, t) => a + (Math.min(pageMs(t.ts + t.dur), to) - Math.max(pageMs(t.ts), from)), 0);
    const big = inside.filter((t) => t.dur > 5000).map((t) => {
      const what = calls
        .filter((c) => c.ts >= t.ts && c.ts + c.dur <= t.ts + t.dur && c.dur > 2000)
        .map((c) => `${c.name}${c.args?.data?.functionName ? ":" + c.args.data.functionName : ""}${c.args?.data?.type ? ":" + c.args.data.type : ""}${c.args?.data?.url ? "@" + c.args.data.url.split("/").pop() : ""} ${(c.dur / 1000).toFixed(1)}`)
        .slice(0, 4)
        .join(", ");
      return `${(pageMs(t.ts) - from).toFixed(0)}+${(t.dur / 1000).toFixed(1)} [${what}]`;
    });
    console.log(`  utterance at ${from.toFixed(0)}: transcript ${r.transcribed_ms.toFixed(0)} ms, main thread busy ${busy.toFixed(0)} ms in ${inside.length} tasks; over 5 ms: ${big.join("; ")}`);
  }
}

/**
 * Each utterance's web-channel calls after its end of speech: when the page asked http.open for
 * the transcription, when the core answered it, when http.send's answer (the response head)
 * came, then the same for the chat request.
 */
function busSplit(bus, rows) {
  const calls = new Map(); // call id → { name, url, asked, answered }
  for (const [at, way, text] of bus) {
    const asked = way === ">" && text.match(/"args":\["(\d+)","([a-z.]+)","(.*)/);
    if (asked) calls.set(asked[1], { name: asked[2], url: asked[3].match(/\/v1\/[a-z/]+/)?.[0] ?? "", asked: at });
    const answered = way === "<" && text.match(/"args":\["(\d+)",(true|false)/);
    if (answered && calls.has(answered[1])) calls.get(answered[1]).answered = at;
  }
  const list = [...calls.values()];
  const after = (from, name, url) => list.find((c) => c.asked >= from && c.name === name && (url === undefined || c.url === url));
  const split = rows.map((r) => {
    const t0 = r.ended_at_ms;
    const open = after(t0, "http.open", "/v1/audio/transcriptions");
    const send = open && after(open.asked, "http.send");
    const chat = send && after(send.answered, "http.open", "/v1/chat/completions");
    const chatSend = chat && after(chat.asked, "http.send");
    if (!chatSend?.answered) return null;
    return {
      "end → transcription http.open asked (WAV, body, base64)": open.asked - t0,
      "http.open answered (core)": open.answered - open.asked,
      "http.send → response head (core HTTP, server)": send.answered - send.asked,
      "head → transcript (reads, parse)": r.transcribed_ms - (send.answered - t0),
      "transcript → chat http.open asked (submit path)": chat.asked - t0 - r.transcribed_ms,
      "chat http.open answered (core)": chat.answered - chat.asked,
      "chat http.send → response head": chatSend.answered - chatSend.asked,
    };
  }).filter(Boolean);
  if (split.length === 0) return;
  console.log("| web-channel split (ms) | p50 | p95 | max | mean |\n| --- | --- | --- | --- | --- |");
  for (const key of Object.keys(split[0])) {
    const q = quantiles(split.map((s) => s[key]));
    console.log(`| ${key} | ${q.p50.toFixed(1)} | ${q.p95.toFixed(1)} | ${q.max.toFixed(1)} | ${q.mean.toFixed(1)} |`);
  }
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

    if (opts.trace) {
      await overlay.tracing.start({ path: opts.trace, categories: ["devtools.timeline", "toplevel", "v8.execute", "blink.user_timing", "disabled-by-default-devtools.timeline"] });
      await overlay.evaluate(() => performance.mark(`bench-clock ${performance.now()}`));
      // The web channel's messages both ways, on the page's clock.
      await overlay.evaluate(() => {
        const log = (window.__benchBus = []);
        const transport = window.qt.webChannelTransport;
        const send = transport.send.bind(transport);
        transport.send = (m) => {
          log.push([performance.now(), ">", String(m).slice(0, 160)]);
          send(m);
        };
        const receive = transport.onmessage;
        transport.onmessage = (e) => {
          log.push([performance.now(), "<", String(e.data).slice(0, 160)]);
          receive.call(transport, e);
        };
      });
    }
    if (opts.still) await overlay.addStyleTag({ content: "*, *::before, *::after { animation: none !important; transition: none !important; }" });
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
    if (opts.trace) {
      await overlay.tracing.stop();
      const bus = await overlay.evaluate(() => window.__benchBus ?? []);
      await writeFile(`${opts.trace}.bus.json`, JSON.stringify(bus));
      busSplit(bus, samples.slice(1));
    }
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
    if (opts.trace) await summariseTrace(opts.trace, rows);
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
