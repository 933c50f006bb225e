// Hands-free voice input in the real app: Chromium's fake capture device plays jfk.wav as the
// microphone, the speech detector runs in the overlay page from the app's own files, a
// speech-to-text server of this test speaks OpenAI's transcription format and mock-llm answers.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import {
  callAppContext,
  fakeMicrophoneEnv,
  fixturesDir,
  launchApp,
  pollUntil,
  readAppContext,
  startSessionBus,
  startXvfb,
} from "../lib/harness.mjs";
import { startTranscriptionServer } from "../lib/transcription.mjs";
import { customProvider, slowMockLlmConfig, startMockLlm, storeProviders } from "../lib/providers.mjs";

const TRANSCRIPT = "And so my fellow Americans ask not what your country can do for you";
const KEY = `sk-e2e-voice-input-${randomBytes(8).toString("hex")}`;
const mockConfig = slowMockLlmConfig(KEY, {
  model: "mock-voice",
  content: "You asked: {{jmes request body.messages[-1].content[0].text}}",
});

const barState = () => {
  const button = document.querySelector('[data-testid="voice-input-button"]');
  return {
    button: button !== null,
    state: button?.getAttribute("data-state") ?? null,
    icon: button?.getAttribute("data-icon") ?? null,
    label: button?.getAttribute("aria-label") ?? null,
    popover: document.querySelector('[data-testid="voice-input-popover"]') !== null,
    answer: document.querySelector('[data-testid="answer-body"]')?.textContent ?? "",
    answerPopover: document.querySelector('[data-testid="answer-popover"]')?.textContent ?? "",
  };
};

describe("hands-free voice input with a fake microphone", () => {
  let xvfb;
  let bus;
  let dir;
  let dirs;
  let stt;
  let mock;
  let app;
  let overlay;
  let speech;

  const launch = async (wav) => {
    app = await launchApp({ display: xvfb.display, ...dirs, sessionBus: bus, env: fakeMicrophoneEnv(wav) });
    const dashboard = await app.page("dashboard");
    await dashboard.evaluate((record) => localStorage.setItem("curl_custom_speech_providers", JSON.stringify([record])), speech);
    await callAppContext(dashboard, "loadData");
    await callAppContext(dashboard, "onSetSelectedSttProvider", { provider: speech.id, variables: {} });
    overlay = await app.page("main");
    await pollUntil(async () => (await readAppContext(overlay))?.selectedSttProvider?.provider === speech.id, {
      timeoutMs: 30_000,
      message: "the overlay never saw the speech provider",
    });
  };

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), "ostrel-e2e-voice-input-"));
    dirs = { configHome: join(dir, "config"), dataHome: join(dir, "data"), cacheHome: join(dir, "cache") };
    xvfb = await startXvfb({ width: 1280, height: 900 });
    bus = await startSessionBus({ display: xvfb.display });
    mock = await startMockLlm(dir, mockConfig);
    stt = await startTranscriptionServer(TRANSCRIPT);
    const chat = customProvider("Mock LLM", `${mock.origin}/v1/`, "openai");
    await storeProviders({
      display: xvfb.display,
      dirs,
      sessionBus: bus,
      providers: [{ record: chat, variables: { MODEL: "mock-voice" }, key: KEY }],
      selected: chat,
    });
    speech = {
      id: `custom-stt-${randomBytes(4).toString("hex")}`,
      isCustom: true,
      name: "Local transcriber",
      curl: `curl -X POST ${stt.origin}/v1/audio/transcriptions \\\n  -F "file={{AUDIO}}" \\\n  -F "model=whisper-1"`,
      responseContentPath: "text",
      streaming: false,
    };
  });

  after(async () => {
    await app?.stop();
    await mock?.stop();
    await stt?.stop();
    await bus?.stop();
    await xvfb?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it("asks the spoken question and shows the answer", async () => {
    await launch(join(fixturesDir(), "audio", "jfk.wav"));
    let last;
    const wait = (predicate, message, timeoutMs = 60_000) =>
      pollUntil(
        async () => {
          last = await overlay.evaluate(barState);
          return predicate(last);
        },
        { timeoutMs, message: () => `${message}: ${JSON.stringify(last)}\n${app.stderr().slice(-2500)}` },
      );
    await wait((s) => s.button && s.label === "Toggle voice input" && s.state === "off", "no microphone button");

    await overlay.click('[data-testid="voice-input-button"]');
    // The detector loads its model and runtime from the app's files, then listens.
    await wait((s) => s.state === "listening", "the detector never listened");
    await wait((s) => s.popover, "the microphone's popover is not open");
    await wait((s) => s.answer.includes(`You asked: ${TRANSCRIPT}`), "no answer to the spoken question");

    assert.ok(stt.received.length >= 1);
    const [{ path, wav }] = stt.received;
    assert.equal(path, "/v1/audio/transcriptions");
    assert.ok(wav, "the upload is not a WAV");
    assert.deepEqual({ channels: wav.channels, rate: wav.rate, bits: wav.bits }, { channels: 1, rate: 16000, bits: 16 });
    // An utterance of the recording, not the whole loop nor a single frame.
    assert.ok(wav.seconds > 0.5 && wav.seconds < 11, `uploaded ${wav.seconds} s`);

    // A click while listening lets the microphone go.
    await overlay.click('[data-testid="voice-input-button"]');
    await wait((s) => s.state === "off" && s.icon === "microphone" && !s.popover, "voice input did not stop", 15_000);
  });

  it("without any microphone the button stays a microphone and the answer popover says why", async () => {
    await app?.stop();
    await launch(null);
    const before = stt.received.length;
    await overlay.click('[data-testid="voice-input-button"]');
    let last;
    await pollUntil(
      async () => {
        last = await overlay.evaluate(barState);
        return last.answerPopover.includes("Voice input could not start");
      },
      { timeoutMs: 60_000, message: () => `no error shown: ${JSON.stringify(last)}\n${app.stderr().slice(-2500)}` },
    );
    assert.match(last.answerPopover, /no microphone was found|microphone/);
    assert.equal(last.state, "off");
    assert.equal(last.icon, "microphone");
    assert.equal(stt.received.length, before);
  });
});
