// Latency of a VAD capture in the real app: from the last sample of an utterance entering the
// sink to "speech-detected" reaching the pages, beyond the silence window; and the fragment the
// sound server granted the capture's record stream. See bench/README.md.
//
//   node bench/audio_latency.mjs [--runs 5] [--lengths 0.5,2,8] [--json FILE]
import { execFile } from "node:child_process";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { connect } from "node:net";
import { loadavg, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { parseArgs } from "node:util";

import { launchApp, pollUntil, sleep, startXvfb } from "../e2e/lib/harness.mjs";
import { startPulse } from "../e2e/lib/sound.mjs";

const { values: opts } = parseArgs({
  options: { runs: { type: "string", default: "5" }, lengths: { type: "string", default: "0.5,2,8" }, json: { type: "string" } },
});
const RUNS = Number(opts.runs);
const LENGTHS = opts.lengths.split(",").map(Number);
const RATE = 48000;
const LEAD_S = 0.5; // silence in the sample before the tone
const SILENCE_WINDOW_MS = ((45 * 1024) / RATE) * 1000; // default silence_chunks x hop_size
const WINDOWS = ["main", "dashboard"];
const now = () => performance.timeOrigin + performance.now();

function pactl(pulse, ...args) {
  return new Promise((resolve, reject) => {
    execFile("pactl", args, { env: { ...process.env, ...pulse.env } }, (e, out, err) => (e ? reject(new Error(err || e.message)) : resolve(out.trim())));
  });
}

/** A 16-bit mono WAV: LEAD_S of silence, a 440 Hz tone at 0.25 for `seconds`, 0.5 s of silence. */
function toneWav(seconds) {
  const lead = Math.round(LEAD_S * RATE);
  const tone = Math.round(seconds * RATE);
  const n = lead + tone + RATE / 2;
  const body = Buffer.alloc(n * 2);
  for (let i = 0; i < tone; i++) body.writeInt16LE(Math.round(0.25 * 32767 * Math.sin((2 * Math.PI * 440 * i) / RATE)), (lead + i) * 2);
  const h = Buffer.alloc(44);
  h.write("RIFF", 0);
  h.writeUInt32LE(36 + body.length, 4);
  h.write("WAVEfmt ", 8);
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20);
  h.writeUInt16LE(1, 22);
  h.writeUInt32LE(RATE, 24);
  h.writeUInt32LE(RATE * 2, 28);
  h.writeUInt16LE(2, 32);
  h.writeUInt16LE(16, 34);
  h.write("data", 36);
  h.writeUInt32LE(body.length, 40);
  return Buffer.concat([h, body]);
}

/** The server's command line (module-cli-protocol-unix): commands without a process per play. */
async function openCli(pulse, socket) {
  await pactl(pulse, "load-module", "module-cli-protocol-unix", `socket=${socket}`);
  const conn = connect(socket);
  await new Promise((r, j) => conn.once("connect", r).once("error", j));
  let out = "";
  conn.on("data", (d) => (out += d));
  return { send: (line) => conn.write(`${line}\n`), output: () => out, close: () => conn.end() };
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { n: s.length, median: q(0.5), min: s[0], max: s.at(-1) };
};
const fmt = ({ median, min, max }) => `${median.toFixed(1)} ms (${min.toFixed(1)} to ${max.toFixed(1)})`;

const dir = await mkdtemp(join(tmpdir(), "ostrel-bench-audio-"));
const xvfb = await startXvfb({ width: 1280, height: 900 });
const pulse = await startPulse();
const serverLog = join(dirname(pulse.env.PULSE_CLIENTCONFIG), "pulse.log");
let app;
let cli;
try {
  cli = await openCli(pulse, join(dir, "cli"));
  cli.send("set-log-level 3"); // info: the server then logs each record stream's final latency
  for (const seconds of LENGTHS) {
    const path = join(dir, `tone-${seconds}.wav`);
    await writeFile(path, toneWav(seconds));
    await pactl(pulse, "upload-sample", path, `tone_${seconds}`);
  }
  app = await launchApp({ display: xvfb.display, env: pulse.env });
  for (const label of WINDOWS) {
    await (await app.page(label)).evaluate(async () => {
      window.__heard = [];
      for (const name of ["speech-start", "speech-detected"]) {
        await window.__OSTREL_BUS__.listen(name, (payload) =>
          window.__heard.push({ name, at: performance.timeOrigin + performance.now(), bytes: typeof payload === "string" ? payload.length : 0 }),
        );
      }
    });
  }
  const logBefore = (await readFile(serverLog, "utf8")).length;
  const started = await app.invoke("main", "start_system_audio_capture", {});
  if (!started.ok) throw new Error(started.error);
  await sleep(3000); // past a fresh null sink's first 2 s block
  const granted = (await readFile(serverLog, "utf8")).slice(logBefore).match(/Final latency [^\n]*/g) ?? [];

  const samples = [];
  for (let run = 0; run < RUNS; run++) {
    for (const seconds of LENGTHS) {
      const counts = await Promise.all(WINDOWS.map(async (w) => (await app.page(w)).evaluate(() => window.__heard.length)));
      const playAt = now();
      cli.send(`play-sample tone_${seconds} ostrel_test_sink`);
      const onset = playAt + LEAD_S * 1000;
      const end = onset + seconds * 1000;
      const seen = {};
      await pollUntil(
        async () => {
          for (const [i, w] of WINDOWS.entries()) {
            seen[w] = (await (await app.page(w)).evaluate(() => window.__heard)).slice(counts[i]);
          }
          return WINDOWS.every((w) => seen[w].some((e) => e.name === "speech-detected"));
        },
        { timeoutMs: 30_000, intervalMs: 50, message: `no speech-detected for the ${seconds} s tone` },
      );
      const row = { seconds, run };
      for (const w of WINDOWS) {
        const start = seen[w].find((e) => e.name === "speech-start");
        const detected = seen[w].find((e) => e.name === "speech-detected");
        row[w] = { onsetMs: start ? start.at - onset : null, beyondWindowMs: detected.at - end - SILENCE_WINDOW_MS, base64Bytes: detected.bytes };
      }
      samples.push(row);
      process.stderr.write(`${JSON.stringify(row)}\n`);
      await sleep(1200 + Math.random() * 300); // the tail of the sample and a random phase against the chunk grid
    }
  }
  await app.invoke("main", "stop_system_audio_capture");

  console.log(`load average ${loadavg().map((l) => l.toFixed(2)).join(" ")}; ${RUNS} runs per length; silence window ${SILENCE_WINDOW_MS.toFixed(1)} ms`);
  console.log(`server, the capture's record stream: ${granted.join("; ") || "no line (log level not raised?)"}`);
  console.log("| tone | Base64 | page | onset → speech-start | end in sink → speech-detected, beyond the window |");
  console.log("| --- | --- | --- | --- | --- |");
  for (const seconds of LENGTHS) {
    const rows = samples.filter((r) => r.seconds === seconds);
    for (const w of WINDOWS) {
      const onsets = rows.map((r) => r[w].onsetMs).filter((x) => x !== null);
      console.log(`| ${seconds} s | ${Math.round(rows[0][w].base64Bytes / 1024)} KiB | ${w} | ${onsets.length ? fmt(stats(onsets)) : "-"} | ${fmt(stats(rows.map((r) => r[w].beyondWindowMs)))} |`);
    }
  }
  if (opts.json) await writeFile(opts.json, JSON.stringify({ granted, samples }, null, 2));
} finally {
  cli?.close();
  await app?.stop();
  await pulse.stop();
  await xvfb.stop();
  await rm(dir, { recursive: true, force: true });
}
