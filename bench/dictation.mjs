#!/usr/bin/env node
// Dictation in the real application: from the release of the held voice-to-text shortcut to the
// text pasted in another window, with a speech-to-text server that answers at once. Run from the
// repository root with the app and key_probe built:
//
//   node bench/dictation.mjs [--runs 10] [--hold-ms 1500] [--local] [--json FILE]
//
// --local transcribes with the local model (the real tiny.en model of the fixtures) instead.
//
// The microphone is Chromium's fake capture device playing jfk.wav. Keys go through one
// long-lived XTest client (key_probe type), which notes CLOCK_MONOTONIC just before each key;
// the target, a Tk text field, notes CLOCK_MONOTONIC when a paste changes it. The page's own
// split (recorder stop, encoding, transcription, clipboard, paste) is read from the dictation
// button. Exits 0 whatever the figures, 1 when a run could not be measured.
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync } from "node:fs";
import { copyFile, mkdtemp, rm, writeFile } from "node:fs/promises";
import http from "node:http";
import { cpus, loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { parseArgs } from "node:util";
import {
  callAppContext,
  fakeMicrophoneEnv,
  findFolder,
  launchApp,
  pollUntil,
  repoRoot,
  sleep,
  startKeyTyper,
  startWindowManager,
  startXvfb,
} from "../e2e/lib/harness.mjs";

const { values: opts } = parseArgs({
  options: {
    runs: { type: "string", default: "10" },
    "hold-ms": { type: "string", default: "1500" },
    json: { type: "string" },
    local: { type: "boolean", default: false },
  },
});
const RUNS = Number(opts.runs);
const HOLD_MS = Number(opts["hold-ms"]);

function fixturesDir() {
  const candidates = [process.env.OSTREL_FIXTURES, resolve(repoRoot, "..", "shared", "fixtures"), "/work/shared/fixtures"];
  const found = candidates.find((d) => d && existsSync(join(d, "audio", "jfk.wav")));
  if (!found) throw new Error("jfk.wav not found: set OSTREL_FIXTURES");
  return found;
}

const TARGET = `
import json, sys, time, tkinter as tk
root = tk.Tk()
root.geometry("500x80+100+600")
var = tk.StringVar()
entry = tk.Entry(root, textvariable=var, width=60)
entry.pack(padx=10, pady=20)
def changed(*a):
    us = time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000
    if not var.get():
        return
    print("text %d %s" % (us, json.dumps(var.get()))); sys.stdout.flush()
    # Empty again for the next run, so that each paste is one change.
    root.after(200, lambda: var.set(""))
var.trace_add("write", changed)
def ready():
    root.focus_force(); entry.focus_set(); print("ready"); sys.stdout.flush()
root.after(500, ready)
root.mainloop()
`;

function quantiles(values) {
  const s = [...values].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  const mean = s.reduce((a, b) => a + b, 0) / s.length;
  return { p50: q(0.5), p95: q(0.95), max: s.at(-1), mean };
}

async function main() {
  const dir = await mkdtemp(join(tmpdir(), "ostrel-bench-dictation-"));
  let xvfb, wm, app, typer, target, server;
  try {
    server = http.createServer((req, res) => {
      req.resume();
      req.on("end", () => {
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end(JSON.stringify({ text: `dictated ${randomBytes(3).toString("hex")}` }));
      });
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    const origin = `http://127.0.0.1:${server.address().port}`;

    xvfb = await startXvfb({ width: 1280, height: 900 });
    wm = await startWindowManager(xvfb.display);
    // The engine's diagnostic lines say when a shortened audio context failed and how long that
    // first pass took, so the model's share can be split.
    const env = { ...fakeMicrophoneEnv(join(fixturesDir(), "audio", "jfk.wav")), ...(opts.local ? { OSTREL_WHISPER_LOG: "1" } : {}) };
    app = await launchApp({ display: xvfb.display, env });
    const speech = {
      id: "custom-stt-bench",
      isCustom: true,
      name: "Instant transcriber",
      curl: `curl -X POST ${origin}/v1/audio/transcriptions \\\n  -F "file={{AUDIO}}" \\\n  -F "model=whisper-1"`,
      responseContentPath: "text",
      streaming: false,
    };
    const dashboard = await app.page("dashboard");
    await dashboard.evaluate((record) => {
      localStorage.setItem("curl_custom_speech_providers", JSON.stringify([record]));
      localStorage.setItem("voice_to_text_config", JSON.stringify({ enabled: true, pasteMode: "auto-paste", recordingMode: "hold-to-talk" }));
    }, speech);
    await callAppContext(dashboard, "loadData");
    await callAppContext(dashboard, "onSetSelectedSttProvider", { provider: speech.id, variables: {} });
    if (opts.local) {
      await app.invoke("dashboard", "whisper_list_models"); // makes the models folder
      const models = await findFolder(app.dataHome, "models");
      await copyFile(join(fixturesDir(), "whisper", "ggml-tiny.en.bin"), join(models, "ggml-base.en.bin"));
      const loaded = await app.invoke("dashboard", "whisper_load_model", { modelId: "base.en" }, { timeoutMs: 120_000 });
      if (!loaded.ok) throw new Error(`the local model did not load: ${loaded.error}`);
      await callAppContext(dashboard, "onSetSelectedSttProvider", { provider: "local-whisper", variables: {} });
    }
    const overlay = await app.page("main");
    const button = () =>
      overlay.evaluate(() => {
        const b = document.querySelector('[data-testid="voice-to-text-button"]');
        return b ? { state: b.getAttribute("data-state"), timings: b.getAttribute("data-timings") } : null;
      });
    await pollUntil(async () => (await button()) !== null, { timeoutMs: 15_000, message: "no dictation button" });

    await writeFile(join(dir, "target.py"), TARGET);
    const child = spawn("python3", [join(dir, "target.py")], { env: { ...process.env, DISPLAY: xvfb.display }, stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    target = child;
    await pollUntil(() => out.includes("ready\n"), { timeoutMs: 15_000, message: "the target did not start" });
    const pastes = () => [...out.matchAll(/^text (\d+) (.*)$/gm)].map((m) => ({ us: Number(m[1]), text: JSON.parse(m[2]) }));
    typer = await startKeyTyper(xvfb.display);

    const samples = [];
    for (let i = 0; i < RUNS + 1; i++) {
      await pollUntil(async () => ["idle", "success"].includes((await button()).state), { timeoutMs: 15_000 });
      const seen = pastes().length;
      const before = (await button()).timings;
      const logFrom = app.stderr().length;
      await typer.send("down ctrl+shift+t");
      await pollUntil(async () => (await button()).state === "recording", { timeoutMs: 15_000, message: "never recording" });
      await sleep(HOLD_MS);
      const releaseUs = await typer.send("up t");
      await typer.send("up ctrl+shift");
      let seenButton;
      await pollUntil(
        async () => {
          seenButton = await overlay.evaluate(() => document.querySelector('[data-testid="voice-to-text-button"]')?.getAttribute("aria-label"));
          return pastes().length > seen;
        },
        { timeoutMs: 60_000, message: () => `nothing pasted; the button says ${seenButton}` },
      );
      const pasted = pastes()[seen];
      let timings;
      await pollUntil(async () => {
        const t = (await button()).timings;
        if (t && t !== before) timings = JSON.parse(t);
        return timings !== undefined;
      }, { timeoutMs: 5000 });
      await sleep(700); // the clipboard is put back 500 ms after the paste
      const log = app.stderr().slice(logFrom);
      const firstPass = /failed the decode checks after (\d+) ms/.exec(log);
      const samplesLine = /Transcribing audio: (\d+) samples/.exec(log);
      const engine = {
        audioSeconds: samplesLine ? Number(samplesLine[1]) / 16000 : null,
        failedFirstPassMs: firstPass ? Number(firstPass[1]) : null,
      };
      const releaseToPastedMs = (pasted.us - releaseUs) / 1000;
      console.error(`run ${i}: ${JSON.stringify(pasted.text)} in ${releaseToPastedMs.toFixed(0)} ms${opts.local ? ` ${JSON.stringify(engine)}` : ""}`);
      if (i === 0) continue; // warm-up: first decoder and first request
      samples.push({ releaseToPastedMs, ...timings, ...(opts.local ? engine : {}) });
    }

    const rows = [
      ["release → text in the target window", samples.map((s) => s.releaseToPastedMs)],
      ["stop request → recorder stopped", samples.map((s) => s.recorderStopped)],
      ["  → decoded and written as WAV", samples.map((s) => s.encoded - s.recorderStopped)],
      [opts.local ? "  → transcription answered (bridge + local model)" : "  → transcription answered (bridge + HTTP)", samples.map((s) => s.transcribed - s.encoded)],
      ...(opts.local
        ? [["    of which a failed first pass at the shortened context", samples.map((s) => s.failedFirstPassMs ?? 0)]]
        : []),
      ["  → on the clipboard (keep + write)", samples.map((s) => s.clipboard - s.transcribed)],
      ["  → paste keystroke sent", samples.map((s) => s.pasted - s.clipboard)],
      ["stop request → on the clipboard", samples.map((s) => s.clipboard)],
      ["release → stop request and paste → target (rest)", samples.map((s) => s.releaseToPastedMs - s.pasted)],
    ];
    console.log(`dictation (${opts.local ? "local model" : "instant server"}), ${samples.length} runs held ${HOLD_MS} ms; ${cpus().length} cores, load ${loadavg()[0].toFixed(2)}`);
    if (opts.local) {
      const again = samples.filter((s) => s.failedFirstPassMs !== null).length;
      console.log(`${again} of ${samples.length} runs needed the full context after the shortened one failed`);
    }
    console.log("| figure (ms) | p50 | p95 | max | mean |\n| --- | --- | --- | --- | --- |");
    for (const [name, values] of rows) {
      const q = quantiles(values);
      console.log(`| ${name} | ${q.p50.toFixed(1)} | ${q.p95.toFixed(1)} | ${q.max.toFixed(1)} | ${q.mean.toFixed(1)} |`);
    }
    if (opts.json) await writeFile(opts.json, JSON.stringify(samples, null, 2));
  } finally {
    await typer?.stop();
    target?.kill("SIGTERM");
    await app?.stop();
    server?.close();
    await wm?.stop();
    await xvfb?.stop();
    await rm(dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
