// Voice in the real app: Chromium's fake capture device plays jfk.wav as the microphone, a
// speech-to-text server of this test speaks OpenAI's transcription format, and a small Tk window
// is the application dictated into (it prints its field's text whenever a paste changes it).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync } from "node:fs";
import { copyFile, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, it } from "node:test";

import {
  DASHBOARD_TITLE,
  OVERLAY_TITLE,
  callAppContext,
  fakeMicrophoneEnv,
  findFolder,
  fixturesDir,
  launchApp,
  pollUntil,
  repoRoot,
  sleep,
  startKeyTyper,
  startWindowManager,
  startXvfb,
  windowGeometry,
  xdotool,
} from "../lib/harness.mjs";
import { startTranscriptionServer } from "../lib/transcription.mjs";

const TRANSCRIPT = "ask not what your country can do for you";

// A focused text field that reports its content after every change.
const PASTE_TARGET = `
import json, sys, tkinter as tk
root = tk.Tk()
root.title("dictation target")
root.geometry("500x80+100+600")
var = tk.StringVar()
entry = tk.Entry(root, textvariable=var, width=60)
entry.pack(padx=10, pady=20)
steal = len(sys.argv) > 1 and sys.argv[1] == "steal"
def changed(*a):
    print("text " + json.dumps(var.get())); sys.stdout.flush()
    if steal and var.get():
        # Copies something else right after the paste, as a user might.
        root.clipboard_clear(); root.clipboard_append("copied meanwhile")
var.trace_add("write", changed)
def ready():
    root.focus_force()
    entry.focus_set()
    print("ready"); sys.stdout.flush()
root.after(500, ready)
root.mainloop()
`;

async function startPasteTarget(display, dir, ...args) {
  const script = join(dir, "paste_target.py");
  await writeFile(script, PASTE_TARGET);
  const child = spawn("python3", [script, ...args], { env: { ...process.env, DISPLAY: display }, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let err = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (err += d));
  await pollUntil(() => out.includes("ready\n") || child.exitCode !== null, { timeoutMs: 15_000, message: () => `the paste target did not start: ${err}` });
  assert.equal(child.exitCode, null, err);
  return {
    texts: () => [...out.matchAll(/^text (.*)$/gm)].map((m) => JSON.parse(m[1])),
    stop: () => {
      child.kill("SIGTERM");
      return new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
    },
  };
}

function xclip(display, args, input) {
  return new Promise((resolveRun, reject) => {
    const p = spawn("xclip", args, { env: { ...process.env, DISPLAY: display }, stdio: ["pipe", "pipe", "pipe"] });
    let out = "";
    p.stdout.on("data", (d) => (out += d));
    p.once("error", reject);
    if (input !== undefined) p.stdin.end(input);
    else p.stdin.end();
    // Setting the clipboard leaves xclip running to serve it; reading ends by itself.
    if (input !== undefined) resolveRun("");
    else p.once("exit", () => resolveRun(out));
  });
}
const setClipboard = (display, text) => xclip(display, ["-selection", "clipboard", "-i"], text);
const readClipboard = (display) => xclip(display, ["-selection", "clipboard", "-o"]);

const voiceButtonState = (overlay) =>
  overlay.evaluate(() => document.querySelector('[data-testid="voice-to-text-button"]')?.getAttribute("data-state") ?? null);

/** A real click (XTest) on the bar's voice-to-text button, as the user's mouse would give it. */
async function clickVoiceButton(display, overlay) {
  const rect = await overlay.evaluate(() => {
    const r = document.querySelector('[data-testid="voice-to-text-button"]').getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2, scale: window.devicePixelRatio };
  });
  const bar = await windowGeometry(display, OVERLAY_TITLE);
  // The dashboard, shown at start-up, may cover the button; a raise changes no focus.
  await xdotool(display, "windowraise", bar.id);
  const x = Math.round(bar.x + rect.x * rect.scale);
  const y = Math.round(bar.y + rect.y * rect.scale);
  await xdotool(display, "mousemove", String(x), String(y), "sleep", "0.2", "click", "1");
}

const focusedWindow = async (display) => Number((await xdotool(display, "getwindowfocus")).trim());

/**
 * Dictation by clicking the bar's button twice: the click gives the bar the focus, and the
 * transcript must still land in the window the user was typing in.
 */
async function dictateByClicks({ display, overlay, target, clipboardBefore }) {
  const bar = Number((await windowGeometry(display, OVERLAY_TITLE)).id);
  // An earlier dictation's success shows for a while; a click then starts nothing.
  await pollUntil(async () => (await voiceButtonState(overlay)) === "idle", { timeoutMs: 10_000, message: "the button never came back to idle" });
  await setClipboard(display, clipboardBefore);
  await pollUntil(async () => (await readClipboard(display)) === clipboardBefore, { timeoutMs: 5000 });
  assert.notEqual(await focusedWindow(display), bar, "the bar had the focus before the click");

  await clickVoiceButton(display, overlay);
  await pollUntil(async () => (await voiceButtonState(overlay)) === "recording", { timeoutMs: 15_000, message: "the click did not start a recording" });
  // The premise: the click moved the focus to the bar.
  await pollUntil(async () => (await focusedWindow(display)) === bar, { timeoutMs: 5000, message: "the click did not focus the bar" });
  await sleep(1500); // well past the shortest recording kept (200 ms)
  await clickVoiceButton(display, overlay);
}

describe("dictation and voice input with a fake microphone", () => {
  let xvfb;
  let wm;
  let dir;
  let stt;
  let app;
  let overlay;
  let typer;
  let target;
  let speech;

  const holdShortcut = async (ms) => {
    await typer.send("down ctrl+shift+t");
    await pollUntil(async () => (await voiceState()) === "recording", { timeoutMs: 15_000, message: "never recording" });
    await sleep(ms);
    await typer.send("up t");
    await typer.send("up ctrl+shift");
  };

  const voiceState = () => voiceButtonState(overlay);

  // Written from the dashboard, as its page does: the overlay hears it as another window's change.
  const configure = async (config) => {
    const dashboard = await app.page("dashboard");
    await dashboard.evaluate((c) => localStorage.setItem("voice_to_text_config", JSON.stringify(c)), config);
    await pollUntil(async () => (await voiceState()) !== null || !config.enabled, { timeoutMs: 10_000, message: "the button never showed" });
  };

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), "ostrel-e2e-voice-"));
    xvfb = await startXvfb({ width: 1280, height: 900 });
    wm = await startWindowManager(xvfb.display);
    stt = await startTranscriptionServer(TRANSCRIPT);
    app = await launchApp({ display: xvfb.display, env: fakeMicrophoneEnv(join(fixturesDir(), "audio", "jfk.wav")) });
    speech = {
      id: `custom-stt-${randomBytes(4).toString("hex")}`,
      isCustom: true,
      name: "Local transcriber",
      curl: `curl -X POST ${stt.origin}/v1/audio/transcriptions \\\n  -F "file={{AUDIO}}" \\\n  -F "model=whisper-1"`,
      responseContentPath: "text",
      streaming: false,
    };
    const dashboard = await app.page("dashboard");
    await dashboard.evaluate((record) => localStorage.setItem("curl_custom_speech_providers", JSON.stringify([record])), speech);
    await callAppContext(dashboard, "loadData");
    await callAppContext(dashboard, "onSetSelectedSttProvider", { provider: speech.id, variables: {} });
    overlay = await app.page("main");
    await configure({ enabled: true, pasteMode: "auto-paste", recordingMode: "hold-to-talk" });
    typer = await startKeyTyper(xvfb.display);
  });

  after(async () => {
    await typer?.stop();
    await target?.stop();
    await app?.stop();
    await stt?.stop();
    await wm?.stop();
    await xvfb?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it("a held shortcut pastes the transcript into the focused window and the earlier clipboard comes back", async () => {
    target = await startPasteTarget(xvfb.display, dir);
    await setClipboard(xvfb.display, "what was copied before");
    await pollUntil(async () => (await readClipboard(xvfb.display)) === "what was copied before", { timeoutMs: 5000 });

    await typer.send("down ctrl+shift+t");
    await pollUntil(async () => (await voiceState()) === "recording", { timeoutMs: 15_000, message: "never recording" });
    await sleep(2000);
    await typer.send("up t");
    await typer.send("up ctrl+shift");

    await pollUntil(() => target.texts().includes(TRANSCRIPT), {
      timeoutMs: 20_000,
      message: () => `nothing pasted: ${JSON.stringify(target.texts())}; ${app.stderr().slice(-2000)}`,
    });
    assert.equal(stt.received.length, 1);
    const [{ path, wav }] = stt.received;
    assert.equal(path, "/v1/audio/transcriptions");
    assert.ok(wav, "the upload is not a WAV");
    assert.deepEqual({ channels: wav.channels, rate: wav.rate, bits: wav.bits }, { channels: 1, rate: 16000, bits: 16 });
    assert.ok(wav.seconds > 1 && wav.seconds < 4, `recorded ${wav.seconds} s`);

    await pollUntil(async () => (await readClipboard(xvfb.display)) === "what was copied before", {
      timeoutMs: 5000,
      message: "the earlier clipboard did not come back",
    });
    assert.equal(await voiceState(), "success");
    // Pasted once only.
    assert.equal(target.texts().filter((t) => t.includes(TRANSCRIPT)).length, 1);
    assert.equal(target.texts().at(-1), TRANSCRIPT);
  });

  it("leaves the clipboard alone when something else was copied after the paste", async () => {
    await target?.stop();
    target = await startPasteTarget(xvfb.display, dir, "steal");
    await setClipboard(xvfb.display, "older text");
    const before = stt.received.length;
    await holdShortcut(1000);
    await pollUntil(() => target.texts().includes(TRANSCRIPT), { timeoutMs: 20_000, message: "nothing pasted" });
    assert.equal(stt.received.length, before + 1);
    await sleep(1500);
    assert.equal(await readClipboard(xvfb.display), "copied meanwhile");
  });

  it("toggle mode with copy only: one press starts, the next stops, nothing is pasted", async () => {
    await configure({ enabled: true, pasteMode: "clipboard", recordingMode: "toggle" });
    await target?.stop();
    target = await startPasteTarget(xvfb.display, dir);
    await setClipboard(xvfb.display, "before toggling");
    await typer.send("tap ctrl+shift+t");
    await pollUntil(async () => (await voiceState()) === "recording", { timeoutMs: 15_000, message: "never recording" });
    await sleep(1500);
    assert.equal(await voiceState(), "recording", "a release stopped a toggle recording");
    await typer.send("tap ctrl+shift+t");
    await pollUntil(async () => (await readClipboard(xvfb.display)) === TRANSCRIPT, {
      timeoutMs: 20_000,
      message: "the transcript never reached the clipboard",
    });
    assert.equal(await voiceState(), "success");
    await sleep(800);
    assert.deepEqual(target.texts(), []);
    assert.equal(await readClipboard(xvfb.display), TRANSCRIPT);
  });

  it("a click on the bar's button focuses the bar, yet the transcript lands in the window typed in before", async () => {
    await configure({ enabled: true, pasteMode: "auto-paste", recordingMode: "hold-to-talk" });
    await target?.stop();
    target = await startPasteTarget(xvfb.display, dir);
    const before = stt.received.length;
    await dictateByClicks({ display: xvfb.display, overlay, target, clipboardBefore: "copied before the click" });
    await pollUntil(() => target.texts().includes(TRANSCRIPT), {
      timeoutMs: 20_000,
      message: () => `nothing pasted into the target: ${JSON.stringify(target.texts())}; ${app.stderr().slice(-1500)}`,
    });
    assert.equal(stt.received.length, before + 1);
    await pollUntil(async () => (await readClipboard(xvfb.display)) === "copied before the click", {
      timeoutMs: 5000,
      message: "the earlier clipboard did not come back",
    });
    assert.deepEqual(target.texts(), [TRANSCRIPT]);
  });

  // A text field of the dashboard, focused the way a user's click would focus it.
  const focusDashboardField = async () => {
    const dashboard = await app.page("dashboard");
    await xdotool(xvfb.display, "windowactivate", "--sync", (await windowGeometry(xvfb.display, DASHBOARD_TITLE)).id);
    await dashboard.evaluate(() => {
      document.getElementById("dictated-here")?.remove();
      const field = document.createElement("input");
      field.id = "dictated-here";
      document.body.prepend(field);
      field.focus();
    });
    return () => dashboard.evaluate(() => document.getElementById("dictated-here").value);
  };

  it("a click on the bar's button while the dashboard is typed in pastes into the dashboard", async () => {
    await configure({ enabled: true, pasteMode: "auto-paste", recordingMode: "hold-to-talk" });
    await target?.stop();
    target = await startPasteTarget(xvfb.display, dir);
    const dictated = await focusDashboardField();
    await dictateByClicks({ display: xvfb.display, overlay, target, clipboardBefore: "copied in the dashboard" });
    let held;
    await pollUntil(async () => (held = await dictated()) === TRANSCRIPT, {
      timeoutMs: 20_000,
      message: () => `the dashboard's field holds ${JSON.stringify(held)}; ${app.stderr().slice(-1500)}`,
    });
    assert.deepEqual(target.texts(), []);
  });

  it("the held shortcut while the dashboard is typed in pastes there, not into the window used before", async () => {
    // The last dictation's success shows for a while; a press then starts nothing.
    await pollUntil(async () => (await voiceState()) === "idle", { timeoutMs: 10_000, message: "the button never came back to idle" });
    const dictated = await focusDashboardField();
    await holdShortcut(1000);
    await pollUntil(async () => (await dictated()) === TRANSCRIPT, { timeoutMs: 20_000, message: "nothing pasted into the dashboard" });
    assert.deepEqual(target.texts(), []);
    // The next case's first press must find the button idle again.
    await pollUntil(async () => (await voiceState()) === "idle", { timeoutMs: 10_000, message: "the button never came back to idle" });
  });

  it("with the local model selected, the recording is transcribed in the core to the spoken words", async () => {
    // Listing the models makes their folder.
    const listed = await app.invoke("dashboard", "whisper_list_models");
    assert.equal(listed.ok, true, listed.error);
    const models = await findFolder(app.dataHome, "models");
    await copyFile(join(fixturesDir(), "whisper", "ggml-tiny.en.bin"), join(models, "ggml-base.en.bin"));
    const loaded = await app.invoke("dashboard", "whisper_load_model", { modelId: "base.en" }, { timeoutMs: 120_000 });
    assert.equal(loaded.ok, true, loaded.error);
    const dashboard = await app.page("dashboard");
    await callAppContext(dashboard, "onSetSelectedSttProvider", { provider: "local-whisper", variables: {} });
    await configure({ enabled: true, pasteMode: "clipboard", recordingMode: "hold-to-talk" });
    const before = stt.received.length;
    await setClipboard(xvfb.display, "before the local model");
    await holdShortcut(5000);
    let last;
    await pollUntil(
      async () => {
        last = await readClipboard(xvfb.display);
        return last !== "before the local model";
      },
      { timeoutMs: 60_000, message: () => `no transcript: ${app.stderr().slice(-1500)}` },
    );
    assert.match(last.toLowerCase(), /americans|fellow|country/, last);
    assert.equal(await voiceState(), "success");
    assert.equal(stt.received.length, before, "the local model sent audio to the server");
  });

  it("without any microphone the button shows the error and nothing is pasted or copied", async () => {
    await app.stop();
    app = await launchApp({ display: xvfb.display, env: fakeMicrophoneEnv(null) });
    // A fresh profile: the provider and the configuration again.
    const dashboard = await app.page("dashboard");
    await dashboard.evaluate((record) => localStorage.setItem("curl_custom_speech_providers", JSON.stringify([record])), speech);
    await callAppContext(dashboard, "loadData");
    await callAppContext(dashboard, "onSetSelectedSttProvider", { provider: speech.id, variables: {} });
    overlay = await app.page("main");
    await configure({ enabled: true, pasteMode: "auto-paste", recordingMode: "hold-to-talk" });
    await target?.stop();
    target = await startPasteTarget(xvfb.display, dir);
    await setClipboard(xvfb.display, "kept as it was");
    const before = stt.received.length;
    await typer.send("down ctrl+shift+t");
    await pollUntil(async () => (await voiceState()) === "error", { timeoutMs: 15_000, message: "no error shown" });
    await typer.send("up t");
    await typer.send("up ctrl+shift");
    const label = await overlay.evaluate(() => document.querySelector('[data-testid="voice-to-text-button"]')?.getAttribute("aria-label"));
    assert.equal(label, "No microphone is available.");
    await sleep(1000);
    assert.equal(stt.received.length, before);
    assert.deepEqual(target.texts(), []);
    assert.equal(await readClipboard(xvfb.display), "kept as it was");
  });
});

// No window manager: Qt focuses the bar itself on the click, and the focus goes back with
// SetInputFocus.
describe("dictation by the bar's button without a window manager", () => {
  let xvfb;
  let dir;
  let stt;
  let app;
  let overlay;
  let target;

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), "ostrel-e2e-voice-nowm-"));
    xvfb = await startXvfb({ width: 1280, height: 900 });
    stt = await startTranscriptionServer(TRANSCRIPT);
    app = await launchApp({ display: xvfb.display, env: fakeMicrophoneEnv(join(fixturesDir(), "audio", "jfk.wav")) });
    const dashboard = await app.page("dashboard");
    const speech = {
      id: `custom-stt-${randomBytes(4).toString("hex")}`,
      isCustom: true,
      name: "Local transcriber",
      curl: `curl -X POST ${stt.origin}/v1/audio/transcriptions \\\n  -F "file={{AUDIO}}" \\\n  -F "model=whisper-1"`,
      responseContentPath: "text",
      streaming: false,
    };
    await dashboard.evaluate((record) => localStorage.setItem("curl_custom_speech_providers", JSON.stringify([record])), speech);
    await callAppContext(dashboard, "loadData");
    await callAppContext(dashboard, "onSetSelectedSttProvider", { provider: speech.id, variables: {} });
    overlay = await app.page("main");
    await dashboard.evaluate(
      (c) => localStorage.setItem("voice_to_text_config", JSON.stringify(c)),
      { enabled: true, pasteMode: "auto-paste", recordingMode: "toggle" },
    );
    await pollUntil(async () => (await voiceButtonState(overlay)) !== null, { timeoutMs: 10_000, message: "the button never showed" });
  });

  after(async () => {
    await target?.stop();
    await app?.stop();
    await stt?.stop();
    await xvfb?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it("two clicks on the button dictate into the window that had the focus", async () => {
    target = await startPasteTarget(xvfb.display, dir);
    await dictateByClicks({ display: xvfb.display, overlay, target, clipboardBefore: "kept under the paste" });
    await pollUntil(() => target.texts().includes(TRANSCRIPT), {
      timeoutMs: 20_000,
      message: () => `nothing pasted into the target: ${JSON.stringify(target.texts())}; ${app.stderr().slice(-1500)}`,
    });
    await pollUntil(async () => (await readClipboard(xvfb.display)) === "kept under the paste", {
      timeoutMs: 5000,
      message: "the earlier clipboard did not come back",
    });
    assert.deepEqual(target.texts(), [TRANSCRIPT]);
  });

  it("when that window was closed meanwhile, the paste goes where the focus is and dictation ends well", async () => {
    await target?.stop();
    target = await startPasteTarget(xvfb.display, dir);
    const bar = Number((await windowGeometry(xvfb.display, OVERLAY_TITLE)).id);
    await pollUntil(async () => (await voiceButtonState(overlay)) === "idle", { timeoutMs: 10_000, message: "the button never came back to idle" });
    await clickVoiceButton(xvfb.display, overlay);
    await pollUntil(async () => (await voiceButtonState(overlay)) === "recording", { timeoutMs: 15_000, message: "never recording" });
    await target.stop();
    target = undefined;
    await sleep(1000);
    await clickVoiceButton(xvfb.display, overlay);
    await pollUntil(async () => (await voiceButtonState(overlay)) === "success", {
      timeoutMs: 20_000,
      message: () => `no success: ${app.stderr().slice(-1500)}`,
    });
    assert.equal(await focusedWindow(xvfb.display), bar);
    assert.match(app.stderr(), /paste: focus not given back: the earlier window is gone/);
  });
});
