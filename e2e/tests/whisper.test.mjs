// Local transcription in the real app: the real tiny.en model placed in the models folder,
// loaded and used from a page through the bus, as the speech-to-text client does.
import assert from "node:assert/strict";
import { copyFile, readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { findFolder, fixturesDir, launchApp, startXvfb } from "../lib/harness.mjs";

const FIXTURES = fixturesDir();
const JFK =
  "and so my fellow americans ask not what your country can do for you ask what you can do for your country";

const words = (text) =>
  text
    .toLowerCase()
    .replace(/[^a-z ]/g, "")
    .replace(/\s+/g, " ")
    .trim();

describe("local transcription", () => {
  let xvfb;
  let app;
  before(async () => {
    xvfb = await startXvfb({ width: 1280, height: 800 });
    app = await launchApp({ display: xvfb.display });
  });
  after(async () => {
    await app?.stop();
    await xvfb?.stop();
  });

  it("loads the real model and transcribes jfk.wav to the same words twice", async () => {
    const listed = await app.invoke("dashboard", "whisper_list_models");
    assert.equal(listed.ok, true, listed.error);
    assert.equal(listed.value.find((m) => m.id === "base.en").is_downloaded, false);

    const absent = await app.invoke("dashboard", "whisper_load_model", { modelId: "base.en" });
    assert.deepEqual(absent, {
      ok: false,
      error: "Model 'base.en' not downloaded. Please download it first.",
    });

    const models = await findFolder(app.dataHome, "models");
    assert.ok(models, "the listing did not create the models folder");
    await copyFile(join(FIXTURES, "whisper", "ggml-tiny.en.bin"), join(models, "ggml-base.en.bin"));
    const relisted = await app.invoke("dashboard", "whisper_list_models");
    assert.equal(relisted.value.find((m) => m.id === "base.en").is_downloaded, true);

    const loaded = await app.invoke("dashboard", "whisper_load_model", { modelId: "base.en" }, { timeoutMs: 120_000 });
    assert.deepEqual(loaded, { ok: true, value: "Model 'base.en' loaded successfully" });
    const active = await app.invoke("dashboard", "whisper_get_active_model");
    assert.deepEqual(active, { ok: true, value: "base.en" });

    const audioBase64 = (await readFile(join(FIXTURES, "audio", "jfk.wav"))).toString("base64");
    const texts = [];
    for (let i = 0; i < 2; i++) {
      const text = await app.invoke(
        "dashboard",
        "whisper_transcribe",
        { audioBase64, sampleRate: 16000 },
        { timeoutMs: 180_000 },
      );
      assert.equal(text.ok, true, text.error);
      texts.push(text.value);
    }
    assert.equal(words(texts[0]), JFK, texts[0]);
    assert.equal(texts[1], texts[0]);

    const refused = await app.invoke("dashboard", "whisper_delete_model", { modelId: "base.en" });
    assert.deepEqual(refused, {
      ok: false,
      error: "Cannot delete model 'base.en' while it is loaded. Unload it first.",
    });
    assert.deepEqual(await app.invoke("dashboard", "whisper_unload_model"), { ok: true, value: "Model unloaded" });
    const after = await app.invoke("dashboard", "whisper_transcribe", { audioBase64, sampleRate: 16000 });
    assert.deepEqual(after, { ok: false, error: "Whisper state not initialized" });
  });
});
