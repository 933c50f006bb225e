// The system-audio assistant in the real app with a real sound server: a private PulseAudio with
// one null sink (as tests/with_pulse.sh sets it up), speech from jfk.wav played into that sink,
// a speech-to-text server of this test speaking OpenAI's transcription format (multipart in,
// {"text": ...} out) and mock-llm for the answers.
//
// The speech-to-text server tells the two spoken pieces apart by their length: the short one is
// "Question one?", the long one "Question two?". In chunk mode (Live) it answers "Chunk <n>" in
// the order chunks arrive, holding the first one back so that it finishes after the second.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync } from "node:fs";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import http from "node:http";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, it } from "node:test";

import { callAppContext, launchApp, pollUntil, readAppContext, repoRoot, sleep, startSessionBus, startXvfb } from "../lib/harness.mjs";
import { customProvider, slowMockLlmConfig, startMockLlm, storeProviders } from "../lib/providers.mjs";

const KEY = `sk-e2e-listen-${randomBytes(8).toString("hex")}`;
const mockConfig = slowMockLlmConfig(KEY, {
  model: "mock-listen",
  content: "You asked: {{jmes request body.messages[-1].content[0].text}}",
});

function fixturesDir() {
  const candidates = [process.env.OSTREL_FIXTURES, resolve(repoRoot, "..", "shared", "fixtures"), "/work/shared/fixtures"];
  const found = candidates.find((d) => d && existsSync(join(d, "audio", "jfk.wav")));
  if (!found) throw new Error("jfk.wav not found: set OSTREL_FIXTURES");
  return found;
}

// 16-bit PCM mono pieces of jfk.wav (16 kHz), each followed by digital silence.
async function speechPieces(dir) {
  const wav = await readFile(join(fixturesDir(), "audio", "jfk.wav"));
  const dataAt = wav.indexOf("data") + 8;
  const rate = wav.readUInt32LE(24);
  const pcm = wav.subarray(dataAt);
  const cut = (fromS, toS) => pcm.subarray(Math.round(fromS * rate) * 2, Math.round(toS * rate) * 2);
  const write = async (name, parts) => {
    const body = Buffer.concat([...parts, Buffer.alloc(rate * 2 * 2)]); // 2 s of silence after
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
async function startPulse() {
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

function play(pulse, path) {
  return new Promise((resolvePlay, reject) => {
    const p = spawn("paplay", ["--device=ostrel_test_sink", path], { env: { ...process.env, ...pulse.env }, stdio: "ignore" });
    p.once("error", reject);
    p.once("exit", (code) => (code === 0 ? resolvePlay() : reject(new Error(`paplay exited ${code}`))));
  });
}

function wavSeconds(body) {
  const at = body.indexOf("RIFF");
  if (at < 0) return -1;
  const wav = body.subarray(at);
  const rate = wav.readUInt32LE(24);
  const bytesPerFrame = wav.readUInt16LE(32);
  const data = wav.indexOf("data", 12);
  return wav.readUInt32LE(data + 4) / (rate * bytesPerFrame);
}

/** The speech-to-text server; stop() kills it, start() brings it back on the same port. */
async function startSttServer() {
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

const panelState = () => ({
  capturing: document.querySelector('[data-testid="system-audio-button"]')?.getAttribute("data-capturing"),
  panel: document.querySelector('[data-testid="system-audio-panel"]') !== null,
  answer: document.querySelector('[data-testid="ai-answer"]')?.textContent ?? "",
  transcription: document.querySelector('[data-testid="transcription"]')?.textContent ?? "",
  error: document.querySelector('[data-testid="panel-error"]')?.textContent ?? "",
  latency: document.querySelector('[data-testid="latency"]')?.textContent ?? "",
  entries: [...document.querySelectorAll('[data-testid="live-entry"] p')].map((p) => p.textContent),
  liveAnswer: document.querySelector('[data-testid="live-answer"]')?.textContent ?? "",
  liveError: document.querySelector('[data-testid="live-error"]')?.textContent ?? "",
});

describe("listen mode and the live transcript with a real sound server", () => {
  let xvfb;
  let bus;
  let dir;
  let pulse;
  let mock;
  let stt;
  let app;
  let overlay;
  let pieces;

  const wait = async (check, message, timeoutMs = 30_000) => {
    let last;
    await pollUntil(
      async () => {
        last = await overlay.evaluate(panelState);
        return check(last);
      },
      { timeoutMs, intervalMs: 100, message: () => `${message}: ${JSON.stringify(last)}` },
    );
    return last;
  };

  const sql = async (query) => {
    assert.equal((await app.invoke("dashboard", "sql.load", { db: "sqlite:ostrel.db" })).ok, true);
    const answer = await app.invoke("dashboard", "sql.select", { db: "sqlite:ostrel.db", query, values: [] });
    assert.equal(answer.ok, true, answer.error);
    return answer.value;
  };

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), "ostrel-e2e-listen-"));
    const dirs = { configHome: join(dir, "config"), dataHome: join(dir, "data"), cacheHome: join(dir, "cache") };
    pieces = await speechPieces(dir);
    xvfb = await startXvfb({ width: 1280, height: 900 });
    bus = await startSessionBus({ display: xvfb.display });
    pulse = await startPulse();
    mock = await startMockLlm(dir, mockConfig);
    stt = await startSttServer();
    const chat = customProvider("Mock LLM", `${mock.origin}/v1/`, "openai");
    await storeProviders({
      display: xvfb.display,
      dirs,
      sessionBus: bus,
      providers: [{ record: chat, variables: { MODEL: "mock-listen" }, key: KEY }],
      selected: chat,
    });
    app = await launchApp({ display: xvfb.display, ...dirs, sessionBus: bus, env: pulse.env });
    const speech = {
      id: `custom-stt-${randomBytes(4).toString("hex")}`,
      isCustom: true,
      name: "Local transcriber",
      curl: `curl -X POST ${stt.origin()}/v1/audio/transcriptions \\\n  -F "file={{AUDIO}}" \\\n  -F "model=whisper-1"`,
      responseContentPath: "text",
      streaming: false,
    };
    const dashboard = await app.page("dashboard");
    await dashboard.evaluate((record) => localStorage.setItem("curl_custom_speech_providers", JSON.stringify([record])), speech);
    await callAppContext(dashboard, "loadData");
    await callAppContext(dashboard, "onSetSelectedSttProvider", { provider: speech.id, variables: {} });
    overlay = await app.page("main");
    await pollUntil(async () => (await readAppContext(overlay))?.selectedSttProvider?.provider === speech.id, {
      timeoutMs: 30_000,
      message: "the overlay never saw the speech provider",
    });
  });

  after(async () => {
    await app?.stop();
    await mock?.stop();
    await stt?.stop().catch(() => undefined);
    await pulse?.stop();
    await bus?.stop();
    await xvfb?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it("Auto answers each utterance in the panel and saves the capture's conversation in order", async () => {
    await overlay.click('[data-testid="system-audio-button"]');
    await wait((s) => s.panel && s.capturing === "true", "the panel never opened");
    await overlay.click('[data-testid="mode-auto"]');
    await sleep(2500); // an idle null sink renders in 2 s blocks

    await play(pulse, pieces.short);
    await wait((s) => s.answer.includes("You asked: Question one?") && s.latency !== "", "no answer to the first utterance");
    await play(pulse, pieces.long);
    const state = await wait((s) => s.answer.includes("You asked: Question two?"), "no answer to the second utterance");
    assert.equal(state.transcription, "Question two?");
    assert.match(state.latency, /First word after [\d.]+ s \(transcription [\d.]+ s, answer [\d.]+ s\)/);
    assert.ok(stt.state.received.every((r) => r.multipart && r.path === "/v1/audio/transcriptions"));
    await overlay.screenshot({ path: "/tmp/ostrel-listen-auto.png" });

    let rows;
    await pollUntil(
      async () => {
        rows = await sql(
          "SELECT m.role, m.content FROM messages m JOIN conversations c ON c.id = m.conversation_id WHERE c.id LIKE 'sysaudio_conv_%' ORDER BY m.timestamp",
        );
        return rows.length === 4;
      },
      { timeoutMs: 10_000, message: () => `saved: ${JSON.stringify(rows)}` },
    );
    assert.deepEqual(
      rows.map((r) => [r.role, r.content]),
      [
        ["user", "Question one?"],
        ["assistant", "You asked: Question one?"],
        ["user", "Question two?"],
        ["assistant", "You asked: Question two?"],
      ],
    );
  });

  it("a speech-to-text server that goes away shows its error and the capture goes on", async () => {
    await stt.stop();
    await play(pulse, pieces.short);
    const failed = await wait((s) => s.error !== "", "no error shown");
    assert.match(failed.error, /127\.0\.0\.1/);
    assert.equal(failed.capturing, "true");
    await stt.start();
    await play(pulse, pieces.long);
    await wait((s) => s.error === "" && s.answer.includes("You asked: Question two?") && s.transcription === "Question two?", "no answer after the server came back");
  });

  it("a quick action asks with the last transcription", async () => {
    const before = mock.output().length;
    await overlay.evaluate(() => {
      const chip = [...document.querySelectorAll('[data-testid="quick-action"]')].find((b) => b.textContent === "Recap");
      chip.click();
    });
    await wait((s) => s.answer.includes("You asked: Recap"), "the quick action was not answered");
    assert.ok(mock.output().length >= before);
  });

  it("Manual records between Start Recording and Stop & Send", async () => {
    await overlay.click('[data-testid="mode-manual"]');
    await overlay.waitForSelector('[data-testid="start-recording"]');
    const heard = stt.state.received.length;
    await play(pulse, pieces.short); // nothing records yet
    assert.equal(stt.state.received.length, heard);
    await overlay.click('[data-testid="start-recording"]');
    await overlay.waitForSelector('[data-testid="stop-and-send"]');
    await sleep(2500);
    await play(pulse, pieces.long);
    await overlay.screenshot({ path: "/tmp/ostrel-listen-manual.png" });
    await overlay.click('[data-testid="stop-and-send"]');
    await wait((s) => s.answer.includes("You asked: Question two?") && s.transcription === "Question two?" && stt.state.received.length > heard, "the recording was not answered");
    assert.equal(stt.state.received.length, heard + 1);
    assert.ok(stt.state.received.at(-1).seconds >= 5, `recorded ${stt.state.received.at(-1).seconds} s`);
  });

  it("Live builds the transcript chunk by chunk in order and Ask AI answers on it", async () => {
    stt.state.mode = "chunk";
    await overlay.click('[data-testid="mode-live"]');
    await overlay.click('[data-testid="live-start"]');
    const live = await wait((s) => s.entries.length >= 3, "the transcript did not grow", 40_000);
    assert.deepEqual(live.entries.slice(0, 3), ["Chunk 1", "Chunk 2", "Chunk 3"]);
    await overlay.click('[data-testid="live-ask"]');
    await wait((s) => s.liveAnswer.includes("You asked: Based on the following conversation transcript"), "Ask AI was not answered");
    await overlay.screenshot({ path: "/tmp/ostrel-listen-live.png" });
    await overlay.click('[data-testid="live-stop"]');
    let rows;
    await pollUntil(
      async () => {
        rows = await sql("SELECT id, title FROM conversations WHERE id LIKE 'listen_conv_%'");
        return rows.length === 1;
      },
      { timeoutMs: 10_000, message: () => `saved: ${JSON.stringify(rows)}` },
    );
    assert.match(rows[0].title, /^Listen Mode - /);
    await overlay.click('[data-testid="system-audio-button"]');
    await wait((s) => !s.panel, "the panel stayed open after stopping");
  });
});
