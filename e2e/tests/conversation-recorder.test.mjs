// The conversation view's recorder in the real app: Chromium's fake capture device plays jfk.wav
// as the microphone, a speech-to-text server of this test speaks OpenAI's transcription format
// and a chat server streams OpenAI's answers. A stored conversation is opened on the dashboard
// ("/chats/view/:id"); its microphone first asks for a speech provider, then records: "Send to
// AI" uploads a 16 kHz mono WAV and asks the transcript in that conversation, "Stop recording"
// throws the recording away; a stored microphone that is gone records from the default one and
// says so.
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import {
  callAppContext,
  fakeMicrophoneEnv,
  findFile,
  fixturesDir,
  launchApp,
  pollUntil,
  readAppContext,
  repoRoot,
  sleep,
  startSessionBus,
  startXvfb,
} from "../lib/harness.mjs";
import { startTranscriptionServer } from "../lib/transcription.mjs";
import { customProvider, freshKey, startProviderServer, storeProviders, streamOpenAi } from "../lib/providers.mjs";

const requireFromUi = createRequire(join(repoRoot, "ui", "package.json"));
const Database = requireFromUi("better-sqlite3");

const QUESTION = "Which speech is this from";
const TRANSCRIPT = "ask not what your country can do for you";
const answerTo = (question) => `Answer to ${question}.`;

function storedMessages(db, id) {
  return db.prepare("SELECT role, content FROM messages WHERE conversation_id = ? ORDER BY timestamp, id").all(id);
}

/** What the conversation view shows of its footer and messages. */
function viewState() {
  const text = (e) => e?.textContent?.trim() ?? null;
  const mic = document.querySelector('[data-testid="conversation-mic-button"]');
  const dialog = mic?.parentElement?.querySelector('[role="dialog"]');
  return {
    path: location.pathname,
    mic: mic?.getAttribute("aria-label") ?? null,
    missing: dialog ? [...dialog.querySelectorAll("p")].map(text) : null,
    recorder: document.querySelector('[data-testid="conversation-recorder"]') !== null,
    clock: text(document.querySelector('[data-testid="recorder-clock"]')),
    send: document.querySelector('[data-testid="conversation-recorder"] button[aria-label="Send to AI"]')?.disabled ?? null,
    notice: text(document.querySelector('[data-testid="conversation-recorder"] [role="status"]')),
    input: document.querySelector('[data-testid="conversation-input"]') !== null,
    messages: [...document.querySelectorAll('[data-testid="conversation-message"]')].map((m) => [
      m.dataset.role,
      text(m.querySelector(".md-root")),
    ]),
  };
}

const seconds = (clock) => {
  const m = /^(\d+):(\d\d) \/ 3:00$/.exec(clock ?? "");
  return m ? Number(m[1]) * 60 + Number(m[2]) : null;
};

describe("the conversation view's recorder with a fake microphone", () => {
  let xvfb;
  let bus;
  let dir;
  let chat;
  let stt;
  let app;
  let dashboard;
  let db;
  let conversation;

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), "ostrel-e2e-conv-rec-"));
    const dirs = { configHome: join(dir, "config"), dataHome: join(dir, "data"), cacheHome: join(dir, "cache") };
    xvfb = await startXvfb({ width: 1600, height: 1000 });
    bus = await startSessionBus({ display: xvfb.display });
    chat = await startProviderServer((request, res) => streamOpenAi(res, [answerTo(request.question)]));
    stt = await startTranscriptionServer(TRANSCRIPT);
    const record = customProvider("Local", `${chat.origin}/v1/`, "openai");
    await storeProviders({
      display: xvfb.display,
      dirs,
      sessionBus: bus,
      providers: [{ record, variables: { MODEL: "local-model" }, key: freshKey("recorder") }],
      selected: record,
    });
    app = await launchApp({
      display: xvfb.display,
      ...dirs,
      sessionBus: bus,
      env: fakeMicrophoneEnv(join(fixturesDir(), "audio", "jfk.wav")),
    });
    const overlay = await app.page("main");
    dashboard = await app.page("dashboard");
    for (const page of [overlay, dashboard]) {
      await pollUntil(async () => (await readAppContext(page))?.secretsReady, { timeoutMs: 30_000, message: "a window's context never got ready" });
    }
    db = new Database(await pollUntil(() => findFile(app.configHome, "ostrel.db"), { timeoutMs: 30_000 }), { fileMustExist: true });
    db.pragma("busy_timeout = 5000");

    // One conversation asked from the bar, as a user would have it stored.
    const input = '[data-testid="overlay-input"]';
    await overlay.waitForSelector(`${input}:not([disabled])`, { timeout: 30_000 });
    await overlay.focus(input);
    await overlay.keyboard.type(QUESTION);
    await overlay.keyboard.press("Enter");
    conversation = await pollUntil(() => {
      const row = db.prepare("SELECT id FROM conversations").get();
      return row && storedMessages(db, row.id).length === 2 ? row.id : null;
    }, { message: "the question was not stored" });

    const shown = await app.invoke("main", "open_dashboard");
    assert.equal(shown.ok, true, shown.error);
  });

  after(async () => {
    db?.close();
    await app?.stop();
    await stt?.stop();
    await chat?.stop();
    await bus?.stop();
    await xvfb?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  async function view(check, what, timeoutMs = 20_000) {
    let last;
    return pollUntil(
      async () => {
        last = await dashboard.evaluate(viewState);
        return check(last) ? last : null;
      },
      { timeoutMs, intervalMs: 50, message: () => `${what}: ${JSON.stringify(last)}; ${app.stderr().slice(-1500)}` },
    );
  }

  async function openConversation() {
    await dashboard.evaluate(() => {
      const chats = [...document.querySelectorAll("nav a")].find((a) => a.textContent.trim() === "Chats");
      chats.click();
    });
    const card = await dashboard.waitForSelector(`[data-conversation-id="${conversation}"]`, { timeout: 15_000 });
    await card.click();
    return view((s) => s.path === `/chats/view/${conversation}` && s.messages.length >= 2 && s.mic === "Voice input", "the conversation view");
  }

  const clickMic = () => dashboard.click('[data-testid="conversation-mic-button"]');

  it("asks for a speech provider while none is selected, and records nothing", async () => {
    await openConversation();
    await clickMic();
    const state = await view((s) => s.missing !== null, "the missing-provider popover");
    assert.deepEqual(state.missing, [
      "Speech Provider Required",
      "Provider not configured",
      "Configure a speech provider in settings to enable voice input.",
    ]);
    assert.equal(state.recorder, false);
    assert.equal(state.input, true);
    await clickMic(); // closes it again
    await view((s) => s.missing === null, "the popover closed");
    assert.equal(stt.received.length, 0);
  });

  it("records with the running clock, sends a 16 kHz mono WAV and asks the transcript in this conversation", async () => {
    const speech = {
      id: "custom-stt-recorder",
      isCustom: true,
      name: "Local transcriber",
      curl: `curl -X POST ${stt.origin}/v1/audio/transcriptions \\\n  -F "file={{AUDIO}}" \\\n  -F "model=whisper-1"`,
      responseContentPath: "text",
      streaming: false,
    };
    await dashboard.evaluate((r) => localStorage.setItem("curl_custom_speech_providers", JSON.stringify([r])), speech);
    await callAppContext(dashboard, "loadData");
    await callAppContext(dashboard, "onSetSelectedSttProvider", { provider: speech.id, variables: {} });
    await openConversation();

    await clickMic();
    let state = await view((s) => s.recorder && s.send === false, "the recorder ready");
    assert.equal(state.input, false, "the recorder takes the field's place");
    assert.equal(state.mic, "Recording...");
    assert.match(state.clock, /^0:0\d \/ 3:00$/);
    state = await view((s) => seconds(s.clock) >= 2, "the clock past two seconds", 15_000);

    await dashboard.click('[data-testid="conversation-recorder"] button[aria-label="Send to AI"]');
    state = await view(
      (s) => !s.recorder && s.messages.length === 4 && s.messages[3][1] === answerTo(TRANSCRIPT),
      "the transcript's answer in the view",
      30_000,
    );
    assert.deepEqual(state.messages.slice(2), [
      ["user", TRANSCRIPT],
      ["assistant", answerTo(TRANSCRIPT)],
    ]);
    assert.equal(state.input, true);

    assert.equal(stt.received.length, 1);
    const [{ path, wav }] = stt.received;
    assert.equal(path, "/v1/audio/transcriptions");
    assert.ok(wav, "the upload is not a WAV");
    assert.deepEqual({ channels: wav.channels, rate: wav.rate, bits: wav.bits }, { channels: 1, rate: 16000, bits: 16 });
    assert.ok(wav.seconds >= 1.5 && wav.seconds < 6, `recorded ${wav.seconds} s`);

    // Both turns stored in the same conversation; no other one was made.
    await pollUntil(() => storedMessages(db, conversation).length === 4, { message: "the turns were not stored" });
    assert.deepEqual(storedMessages(db, conversation), [
      { role: "user", content: QUESTION },
      { role: "assistant", content: answerTo(QUESTION) },
      { role: "user", content: TRANSCRIPT },
      { role: "assistant", content: answerTo(TRANSCRIPT) },
    ]);
    assert.equal(db.prepare("SELECT COUNT(*) AS n FROM conversations").get().n, 1);
  });

  it("\"Stop recording\" throws the recording away: nothing is transcribed or asked", async () => {
    const before = stt.received.length;
    const asked = chat.received.length;
    await clickMic();
    await view((s) => s.recorder && s.send === false, "the recorder ready");
    await sleep(1000);
    await dashboard.click('[data-testid="conversation-recorder"] button[aria-label="Stop recording"]');
    const state = await view((s) => !s.recorder && s.input, "the field back");
    assert.equal(state.mic, "Voice input");
    await sleep(1500); // time for any upload that should not happen
    assert.equal(stt.received.length, before);
    assert.equal(chat.received.length, asked);
    assert.equal(storedMessages(db, conversation).length, 4);
  });

  it("a stored microphone that is gone records from the default one, with the notice", async () => {
    await dashboard.evaluate(() =>
      localStorage.setItem(
        "selected_audio_devices",
        JSON.stringify({ input: { id: "unplugged-headset", name: "Headset" }, output: { id: "", name: "" } }),
      ),
    );
    const before = stt.received.length;
    await clickMic();
    const state = await view((s) => s.recorder && s.send === false && s.notice !== null, "the recorder with its notice");
    assert.equal(state.notice, "The chosen microphone is not connected; using the default microphone.");
    await view((s) => seconds(s.clock) >= 1, "the clock running");
    await dashboard.click('[data-testid="conversation-recorder"] button[aria-label="Send to AI"]');
    await view((s) => !s.recorder && s.messages.length === 6, "the second transcript asked", 30_000);
    assert.equal(stt.received.length, before + 1);
    assert.ok(stt.received.at(-1).wav?.seconds >= 0.8, "nothing was recorded from the default microphone");
  });
});
