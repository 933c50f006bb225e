// System-audio commands called from the app's pages and their events heard in both windows, with
// a real sound server: a private PulseAudio (e2e/lib/sound.mjs, as tests/with_pulse.sh sets it
// up) with two null sinks and a null source, speech from jfk.wav played into the default sink
// from the server's sample cache (a client feeding it late on a loaded machine would leave gaps).
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, afterEach, before, describe, it } from "node:test";

import { launchApp, pollUntil, sleep, startXvfb } from "../lib/harness.mjs";
import { speechPieces, startPulse } from "../lib/sound.mjs";

const DEFAULT_VAD = {
  enabled: true,
  hop_size: 1024,
  sensitivity_rms: 0.012,
  peak_threshold: 0.035,
  silence_chunks: 45,
  min_speech_chunks: 7,
  pre_speech_chunks: 12,
  noise_gate_threshold: 0.003,
  max_recording_duration_secs: 180,
};
const EVENTS = ["capture-started", "speech-start", "speech-detected", "speech-discarded", "capture-stopped", "audio-encoding-error"];
const WINDOWS = ["main", "dashboard"];

function pactl(pulse, ...args) {
  return new Promise((resolve, reject) => {
    execFile("pactl", args, { env: { ...process.env, ...pulse.env }, timeout: 15_000 }, (error, stdout, stderr) =>
      error ? reject(new Error(`pactl ${args.join(" ")}: ${stderr || error.message}`)) : resolve(stdout.trim()),
    );
  });
}

/** 16-bit PCM WAV bytes: { channels, rate, bits, samples (floats in -1..1) }. */
function decodeWav(bytes) {
  assert.equal(bytes.toString("ascii", 0, 4), "RIFF");
  assert.equal(bytes.toString("ascii", 8, 16), "WAVEfmt ");
  const data = bytes.indexOf("data", 36);
  const length = bytes.readUInt32LE(data + 4);
  assert.equal(data + 8 + length, bytes.length, "the data chunk fills the file");
  const samples = new Float64Array(length / 2);
  for (let i = 0; i < samples.length; i++) samples[i] = bytes.readInt16LE(data + 8 + i * 2) / 32768;
  return { format: bytes.readUInt16LE(20), channels: bytes.readUInt16LE(22), rate: bytes.readUInt32LE(24), bits: bytes.readUInt16LE(34), samples };
}

const rms = (xs) => Math.sqrt(xs.reduce((s, x) => s + x * x, 0) / xs.length);

/** RMS per 50 ms frame: an envelope that does not depend on the rate. */
function envelope(samples, rate) {
  const frame = Math.round(rate / 20);
  const out = [];
  for (let at = 0; at + frame <= samples.length; at += frame) out.push(rms(samples.subarray(at, at + frame)));
  return out;
}

/** The best Pearson correlation of two envelopes over the shifts of either against the other. */
function bestCorrelation(a, b) {
  const pearson = (x, y) => {
    const n = Math.min(x.length, y.length);
    let sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (let i = 0; i < n; i++) {
      sx += x[i]; sy += y[i]; sxx += x[i] * x[i]; syy += y[i] * y[i]; sxy += x[i] * y[i];
    }
    const spread = (sxx - (sx * sx) / n) * (syy - (sy * sy) / n);
    return spread > 0 ? (sxy - (sx * sy) / n) / Math.sqrt(spread) : -1;
  };
  let best = -1;
  const minOverlap = Math.min(a.length, b.length) / 2;
  for (let shift = 0; a.length - shift >= minOverlap; shift++) best = Math.max(best, pearson(a.slice(shift), b));
  for (let shift = 0; b.length - shift >= minOverlap; shift++) best = Math.max(best, pearson(a, b.slice(shift)));
  return best;
}

describe("system-audio commands through the real app", () => {
  let xvfb;
  let dir;
  let pulse;
  let app;
  let pieces;

  const invoke = (label, name, args) => app.invoke(label, name, args);
  const ok = async (label, name, args) => {
    const answer = await invoke(label, name, args);
    assert.equal(answer.ok, true, `${name}: ${answer.error}`);
    return answer.value;
  };

  /** The events each window's bus has delivered so far: [{ name, payload }]. */
  const heard = async (label) => (await app.page(label)).evaluate(() => window.__audioEvents);
  const count = async (label, name) => (await heard(label)).filter((e) => e.name === name).length;
  const counts = async (name) => Promise.all(WINDOWS.map((w) => count(w, name)));

  /** Waits until every window has heard `name` more often than `before` says. */
  const waitInBoth = async (name, before, timeoutMs = 30_000) => {
    let seen;
    await pollUntil(
      async () => {
        seen = await counts(name);
        return seen.every((n, i) => n > before[i]);
      },
      { timeoutMs, intervalMs: 100, message: () => `"${name}" in ${WINDOWS.join(", ")}: ${seen} (before ${before})` },
    );
  };

  const play = async (path) => {
    await pactl(pulse, "upload-sample", path, "ostrel_e2e_speech");
    await pactl(pulse, "play-sample", "ostrel_e2e_speech", "ostrel_test_sink");
  };

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), "ostrel-e2e-audio-"));
    pieces = await speechPieces(dir);
    xvfb = await startXvfb({ width: 1280, height: 900 });
    pulse = await startPulse();
    await pactl(pulse, "load-module", "module-null-sink", "sink_name=ostrel_second_sink", "rate=44100", "sink_properties=device.description=Second");
    await pactl(pulse, "load-module", "module-null-source", "source_name=ostrel_test_mic", "description=Mic");
    app = await launchApp({ display: xvfb.display, env: pulse.env });
    for (const label of WINDOWS) {
      const page = await app.page(label);
      await page.evaluate(async (names) => {
        window.__audioEvents = [];
        for (const name of names) await window.__OSTREL_BUS__.listen(name, (payload) => window.__audioEvents.push({ name, payload }));
      }, EVENTS);
    }
  });

  // A failed case leaves no capture running into the next one.
  afterEach(async () => {
    if (app?.running && (await invoke("main", "get_capture_status")).value) await invoke("main", "stop_system_audio_capture");
  });

  after(async () => {
    await app?.stop();
    await pulse?.stop();
    await xvfb?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it("lists the sinks as outputs with the default marked and the sources without monitors", async () => {
    const outputs = await ok("main", "get_output_devices");
    assert.deepEqual(
      [...outputs].sort((a, b) => a.id.localeCompare(b.id)),
      [
        { id: "ostrel_second_sink", name: "Second", is_default: false },
        { id: "ostrel_test_sink", name: "Ostrel Test Sink", is_default: true },
      ],
    );
    // The two sinks' monitors are sources too; only the real one is an input.
    assert.deepEqual(await ok("dashboard", "get_input_devices"), [{ id: "ostrel_test_mic", name: "Mic", is_default: true }]);
    assert.equal(await ok("main", "check_system_audio_access"), true);
    assert.equal(await ok("main", "request_system_audio_access"), null);
    assert.equal(await ok("main", "get_audio_sample_rate"), 48000);
  });

  it("a VAD capture from the overlay sends the utterance to both windows as a WAV of what was played", async () => {
    assert.deepEqual(await ok("main", "get_vad_config"), DEFAULT_VAD);
    const started = await counts("capture-started");
    const detected = await counts("speech-detected");
    assert.equal(await ok("main", "start_system_audio_capture", { vadConfig: DEFAULT_VAD }), null);
    await waitInBoth("capture-started", started);
    assert.equal((await heard("dashboard")).findLast((e) => e.name === "capture-started").payload, 48000);
    assert.equal(await ok("dashboard", "get_capture_status"), true);

    await sleep(2500); // an idle null sink renders in 2 s blocks
    await play(pieces.short);
    await waitInBoth("speech-detected", detected, 40_000);
    await sleep(1500); // nothing more is coming from the 2 s of silence behind the speech
    assert.deepEqual(await counts("speech-detected"), detected.map((n) => n + 1));

    const payloads = await Promise.all(WINDOWS.map(async (w) => (await heard(w)).findLast((e) => e.name === "speech-detected").payload));
    assert.equal(payloads[0], payloads[1], "both windows got the same WAV");
    const wav = decodeWav(Buffer.from(payloads[0], "base64"));
    assert.deepEqual([wav.format, wav.channels, wav.rate, wav.bits], [1, 1, 48000, 16]);

    // The piece holds 2.0 s of speech: the utterance is that, less quiet edges, plus at most the
    // pre-roll (12 x 1024 samples) and the 150 ms kept behind it.
    const seconds = wav.samples.length / wav.rate;
    assert.ok(seconds > 1.5 && seconds < 2.0 + 0.256 + 0.15 + 0.05, `utterance of ${seconds} s`);
    // Normalised to RMS 0.1 (the played speech is well above the 0.001 floor).
    assert.ok(Math.abs(rms(wav.samples) - 0.1) < 0.03, `RMS ${rms(wav.samples)}`);
    // And it is the played speech: its loudness over time follows the file's, at the same speed.
    const played = decodeWav(await readFile(pieces.short));
    const correlation = bestCorrelation(envelope(played.samples, played.rate), envelope(wav.samples, wav.rate));
    assert.ok(correlation > 0.9, `envelope correlation ${correlation}`);

    const stopped = await counts("capture-stopped");
    assert.equal(await ok("main", "stop_system_audio_capture"), null);
    await waitInBoth("capture-stopped", stopped);
    assert.equal(await ok("main", "get_capture_status"), false);
    assert.equal(await ok("dashboard", "get_capture_status"), false);
  });

  it("a second start is refused while one runs and a second stop is harmless", async () => {
    assert.equal(await ok("main", "start_system_audio_capture", {}), null);
    const again = await invoke("dashboard", "start_system_audio_capture", { vadConfig: DEFAULT_VAD });
    assert.deepEqual(again, { ok: false, error: "Capture already running" });
    const listen = await invoke("main", "start_listen_capture", { config: { chunk_interval_secs: 5, chunk_duration_secs: 10 } });
    assert.deepEqual(listen, { ok: false, error: "Capture already running" });
    assert.equal(await ok("main", "get_capture_status"), true);

    const stopped = await counts("capture-stopped");
    assert.equal(await ok("main", "stop_system_audio_capture"), null);
    await waitInBoth("capture-stopped", stopped);
    assert.equal(await ok("main", "get_capture_status"), false);
    // Stopping what is already stopped answers null and says so again.
    const stoppedOnce = await counts("capture-stopped");
    assert.equal(await ok("dashboard", "stop_system_audio_capture"), null);
    await waitInBoth("capture-stopped", stoppedOnce);
    assert.equal(await ok("main", "get_capture_status"), false);
    // The slot is free again.
    assert.equal(await ok("main", "start_system_audio_capture", {}), null);
    assert.equal(await ok("main", "stop_system_audio_capture"), null);
  });

  it("a sink unloaded during its capture ends the capture with capture-stopped", async () => {
    const module = await pactl(pulse, "load-module", "module-null-sink", "sink_name=ostrel_doomed_sink", "rate=44100");
    const started = await counts("capture-started");
    assert.equal(await ok("main", "start_system_audio_capture", { deviceId: "ostrel_doomed_sink" }), null);
    await waitInBoth("capture-started", started);
    assert.equal((await heard("main")).findLast((e) => e.name === "capture-started").payload, 44100);
    await sleep(300);
    const stopped = await counts("capture-stopped");
    await pactl(pulse, "unload-module", module);
    await waitInBoth("capture-stopped", stopped);
    assert.equal(await ok("main", "get_capture_status"), false);
    assert.match(app.stderr(), /System audio capture \(VAD\) ended: /);
    // Nothing is left holding the slot.
    assert.equal(await ok("dashboard", "start_system_audio_capture", {}), null);
    assert.equal(await ok("dashboard", "stop_system_audio_capture"), null);
  });
});

describe("system-audio commands with no sound server", () => {
  let xvfb;
  let app;

  before(async () => {
    xvfb = await startXvfb({ width: 1280, height: 900 });
    const nowhere = await mkdtemp(join(tmpdir(), "ostrel-e2e-nopulse-"));
    app = await launchApp({ display: xvfb.display, env: { PULSE_SERVER: `unix:${join(nowhere, "native")}`, PULSE_CLIENTCONFIG: undefined } });
    await rm(nowhere, { recursive: true, force: true });
  });

  after(async () => {
    await app?.stop();
    await xvfb?.stop();
  });

  it("answers the check with false, never an error, and refuses the lists and a start with the reason", async () => {
    assert.deepEqual(await app.invoke("main", "check_system_audio_access"), { ok: true, value: false });
    assert.deepEqual(await app.invoke("dashboard", "request_system_audio_access"), { ok: true, value: null });
    const outputs = await app.invoke("main", "get_output_devices");
    assert.equal(outputs.ok, false);
    assert.match(outputs.error, /^Failed to get output devices: ./);
    const start = await app.invoke("main", "start_system_audio_capture", {});
    assert.equal(start.ok, false);
    assert.match(start.error, /^Failed to access system audio: ./);
    assert.deepEqual(await app.invoke("main", "get_capture_status"), { ok: true, value: false });
    assert.ok(app.running);
  });
});
