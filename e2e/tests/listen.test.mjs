// The system-audio assistant in the real app with a real sound server: a private PulseAudio with
// one null sink (as tests/with_pulse.sh sets it up), speech from jfk.wav played into that sink,
// a speech-to-text server of this test speaking OpenAI's transcription format (multipart in,
// {"text": ...} out) and mock-llm for the answers.
//
// The speech-to-text server tells the two spoken pieces apart by their length: the short one is
// "Question one?", the long one "Question two?". In chunk mode (Live) it answers "Chunk <n>" in
// the order chunks arrive, holding the first one back so that it finishes after the second.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { copyFile, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { callAppContext, launchApp, pollUntil, readAppContext, sleep, startSessionBus, startXvfb } from "../lib/harness.mjs";
import { customProvider, slowMockLlmConfig, startMockLlm, storeProviders } from "../lib/providers.mjs";
import { findFolder, fixturesDir, play, speechPieces, startPulse, startSttServer } from "../lib/sound.mjs";

const KEY = `sk-e2e-listen-${randomBytes(8).toString("hex")}`;
// mock-llm echoes the question; the live transcript's requests are several lines, which its echo
// would put into JSON unescaped, so those get a fixed answer (the last matching rule wins).
const mockConfig = `${slowMockLlmConfig(KEY, { model: "mock-listen", content: "You asked: {{jmes request body.messages[-1].content[0].text}}" })}  - path: "/v1/chat/completions"
    method: "POST"
    match: "headers.authorization == 'Bearer ${KEY}' && contains(body.messages[-1].content[0].text, 'New transcript:')"
    response:
      status: 200
      content: |
        {"id":"chatcmpl-e2e","object":"chat.completion","model":"mock-listen","choices":[{"message":{"role":"assistant","content":"Live answer on the transcript."},"finish_reason":"stop"}]}
`;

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
    assert.match(failed.error, /Network error: 127\.0\.0\.1/);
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
    await wait((s) => s.liveAnswer.includes("Live answer on the transcript."), "Ask AI was not answered");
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

  it("the local model transcribes an utterance in Auto", async () => {
    assert.equal((await app.invoke("dashboard", "whisper_list_models")).ok, true);
    const models = await findFolder(app.dataHome, "models");
    assert.ok(models, "no models folder");
    await copyFile(join(fixturesDir(), "whisper", "ggml-tiny.en.bin"), join(models, "ggml-base.en.bin"));
    const dashboard = await app.page("dashboard");
    await callAppContext(dashboard, "onSetSelectedSttProvider", { provider: "local-whisper", variables: {} });
    await pollUntil(async () => (await readAppContext(overlay))?.selectedSttProvider?.provider === "local-whisper", {
      timeoutMs: 30_000,
      message: "the overlay never saw the local model",
    });
    const heard = stt.state.received.length;
    await overlay.click('[data-testid="system-audio-button"]');
    await wait((s) => s.panel && s.capturing === "true", "the panel never opened");
    await overlay.click('[data-testid="mode-auto"]');
    await sleep(2500);
    await play(pulse, pieces.short);
    const state = await wait((s) => /fellow/i.test(s.transcription) && s.answer.includes("You asked:"), "the local model did not answer", 120_000);
    assert.match(state.transcription, /fellow american/i); // the tiny model hears "And so am I fellow American."
    assert.equal(stt.state.received.length, heard, "the local model path went to the network");
  });
});
