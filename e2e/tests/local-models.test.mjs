// The local speech models in the real dashboard, clicked through on the providers page: the
// catalogue's addresses point at a local server (OSTREL_WHISPER_CATALOGUE), which serves the
// whisper.cpp test models at a paced rate. A download shows its progress in the toast and ends
// "Downloaded"; a stalled one is cancelled from the toast and leaves nothing in the models
// folder; a downloaded one is deleted through the dialog; choosing a downloaded model loads it
// and the card says "Active".
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdtemp, readdir, readFile, rm, writeFile } from "node:fs/promises";
import http from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { fixturesDir, launchApp, pollUntil, startXvfb } from "../lib/harness.mjs";

const FIXTURES = join(fixturesDir(), "whisper");
const SCREENSHOTS = process.env.OSTREL_E2E_SCREENSHOTS ?? tmpdir();

const literal = (text) => (text.includes('"') ? `'${text}'` : `"${text}"`);
const CARD = "//*[@data-testid='local-model-card']";
const TOAST = '[data-testid="download-toast"]';

/**
 * Serves the test models: "paced" files in 16 KiB pieces every 40 ms (about a second for
 * the fixture), "stalled" ones stop after their first piece and never end.
 */
async function startModelServer(files) {
  let stalled = 0;
  const server = http.createServer(async (req, res) => {
    const name = decodeURIComponent(new URL(req.url, "http://x").pathname.slice(1));
    const file = files[name];
    if (!file) {
      res.writeHead(404, { "Content-Type": "text/plain" });
      res.end("not found");
      return;
    }
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": file.bytes.length });
    const piece = 16 * 1024;
    for (let at = 0; at < file.bytes.length; at += piece) {
      if (res.destroyed) return;
      res.write(file.bytes.subarray(at, at + piece));
      if (file.stall) {
        // The rest never comes; the transfer ends only when the client goes away.
        stalled += 1;
        res.on("close", () => (stalled -= 1));
        return;
      }
      await new Promise((r) => setTimeout(r, 40));
    }
    res.end();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    /** Stalled transfers the client still holds open. */
    stalledOpen: () => stalled,
    stop: () => {
      server.closeAllConnections();
      return new Promise((r) => server.close(r));
    },
  };
}

async function element(page, xpath, { timeoutMs = 15_000 } = {}) {
  return pollUntil(
    async () => {
      const found = await page.$x(xpath);
      return found.length > 0 ? found[0] : null;
    },
    { timeoutMs, message: `nothing matched ${xpath}` },
  );
}

async function click(page, xpath) {
  await (await element(page, xpath)).click();
}

const badge = (page) => page.$eval('[data-testid="local-model-badge"]', (e) => e.textContent.trim());

async function waitForBadge(page, text, timeoutMs = 30_000) {
  let last;
  await pollUntil(
    async () => {
      last = await badge(page);
      return last === text;
    },
    { timeoutMs, message: () => `the card's badge stayed "${last}", not "${text}"` },
  );
}

/** Chooses a model in the card's selection list by the start of its label. */
async function chooseModel(page, name) {
  await click(page, `${CARD}//*[@role='combobox']`);
  await click(page, `//*[@role='option'][starts-with(normalize-space(), ${literal(name)})]`);
  await pollUntil(
    async () => (await page.$eval(`[data-testid="local-model-card"] [role="combobox"]`, (e) => e.textContent)).startsWith(name),
    { message: `${name} was not chosen` },
  );
}

/** The toast's text and status, or null when none is shown. */
const toast = (page) =>
  page.evaluate((selector) => {
    const el = document.querySelector(selector);
    return el ? { status: el.dataset.status, text: el.textContent.trim() } : null;
  }, TOAST);

async function filesUnder(dir) {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true }).catch(() => [])) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...(await filesUnder(path)));
    else out.push(path);
  }
  return out;
}

/** Model files (and part files) anywhere under the data folder, by name. */
async function modelFiles(dataHome) {
  return (await filesUnder(dataHome)).map((p) => p.split("/").pop()).filter((n) => n.startsWith("ggml-")).sort();
}

async function screenshotOf(page, selector, name) {
  const handle = await page.$(selector);
  const path = join(SCREENSHOTS, `ostrel-${name}.png`);
  await handle.screenshot({ path });
  return path;
}

describe("local speech models on the providers page", () => {
  let xvfb;
  let dir;
  let dataHome;
  let server;
  let app;

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), "ostrel-e2e-models-"));
    dataHome = join(dir, "data");
    const base = await readFile(join(FIXTURES, "for-tests-ggml-base.en.bin"));
    const tiny = await readFile(join(FIXTURES, "for-tests-ggml-tiny.en.bin"));
    const files = {
      "ggml-base.en.bin": { bytes: base },
      "ggml-base.bin": { bytes: tiny },
      "ggml-small.bin": { bytes: tiny, stall: true },
    };
    server = await startModelServer(files);
    const sha1 = (bytes) => createHash("sha1").update(bytes).digest("hex");
    const catalogue = {};
    for (const [id, name] of [["base.en", "ggml-base.en.bin"], ["base", "ggml-base.bin"], ["small", "ggml-small.bin"]]) {
      catalogue[id] = { download_url: `${server.origin}/${name}`, sha1: sha1(files[name].bytes) };
    }
    const cataloguePath = join(dir, "catalogue.json");
    await writeFile(cataloguePath, JSON.stringify(catalogue));

    xvfb = await startXvfb({ width: 1600, height: 1000 });
    app = await launchApp({
      display: xvfb.display,
      configHome: join(dir, "config"),
      dataHome,
      env: { OSTREL_WHISPER_CATALOGUE: cataloguePath },
    });
  });

  after(async () => {
    await app?.stop();
    await server?.stop();
    await xvfb?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it("downloads with the toast's progress, cancels a stalled download, deletes a model and makes one active", async () => {
    const page = await app.page("dashboard");
    await click(page, "//nav//a[normalize-space()='Providers']");
    await element(page, "//h1[normalize-space()='Providers']");
    await click(page, "//*[@role='tab'][normalize-space()='STT Providers']");
    await element(page, `//section[@aria-label='Local Models']${CARD}`);
    await element(page, `${CARD}//*[@role='combobox'][starts-with(normalize-space(), 'Base English')]`);
    await waitForBadge(page, "Not Downloaded");

    // Download: the toast shows the model, then its progress, then the end.
    await click(page, `${CARD}//button[normalize-space()='Download']`);
    const seen = [];
    let shot = null;
    await pollUntil(
      async () => {
        const now = await toast(page);
        if (now && seen.at(-1) !== now.text) seen.push(now.text);
        const partway = /Downloading\.\.\. (\d+)%/.exec(now?.text ?? "");
        if (!shot && partway && Number(partway[1]) > 0 && Number(partway[1]) < 100) {
          shot = await screenshotOf(page, TOAST, "download-toast");
        }
        return now?.status === "completed" ? now : null;
      },
      { timeoutMs: 60_000, intervalMs: 20, message: () => `the download never completed: ${JSON.stringify(seen)}` },
    );
    assert.ok(seen.every((t) => t.startsWith("Base English")), JSON.stringify(seen));
    const percents = seen.map((t) => /Downloading\.\.\. (\d+)%/.exec(t)?.[1]).filter(Boolean).map(Number);
    assert.ok(percents.some((p) => p > 0 && p < 100), `no progress between 0 and 100 was shown: ${JSON.stringify(seen)}`);
    assert.deepEqual(percents, [...percents].sort((a, b) => a - b), "progress went backwards");
    assert.match(seen.at(-1), /Download complete/);
    assert.ok(shot, "no screenshot of the toast in progress");
    await waitForBadge(page, "Downloaded");
    await element(page, `${CARD}//*[@role='combobox'][contains(normalize-space(), 'Base English (~140MB) ✓')]`);
    // The finished toast leaves by itself.
    await pollUntil(async () => (await toast(page)) === null, { timeoutMs: 10_000, message: "the toast stayed" });
    assert.deepEqual(await modelFiles(dataHome), ["ggml-base.en.bin"]);

    // Cancel: the server stalls after its first piece; the toast's close button cancels.
    await chooseModel(page, "Small Multilingual");
    await waitForBadge(page, "Not Downloaded");
    await click(page, `${CARD}//button[normalize-space()='Download']`);
    await pollUntil(async () => (await toast(page))?.status === "downloading", { message: "no download toast" });
    await pollUntil(async () => server.stalledOpen() > 0, { message: "the stalled download never reached the server" });
    await page.click('[aria-label="Cancel download"]');
    const cancelled = await pollUntil(async () => {
      const now = await toast(page);
      return now?.status === "cancelled" ? now : null;
    });
    assert.match(cancelled.text, /Small Multilingual.*Download cancelled/);
    await pollUntil(async () => server.stalledOpen() === 0, { timeoutMs: 10_000, message: "the stalled transfer was not aborted" });
    await pollUntil(async () => (await modelFiles(dataHome)).join() === "ggml-base.en.bin", {
      timeoutMs: 10_000,
      message: "the cancelled download left a file behind",
    });
    // A cancel stays a cancel: no error replaces it, and it leaves after its delay.
    await pollUntil(async () => (await toast(page)) === null, { timeoutMs: 10_000, message: "the cancelled toast stayed" });
    assert.equal(await badge(page), "Not Downloaded");

    // Delete: a second model is downloaded, then deleted through the dialog.
    await chooseModel(page, "Base Multilingual");
    await click(page, `${CARD}//button[normalize-space()='Download']`);
    await waitForBadge(page, "Downloaded", 60_000);
    assert.deepEqual(await modelFiles(dataHome), ["ggml-base.bin", "ggml-base.en.bin"]);
    await click(page, `${CARD}//button[normalize-space()='Delete']`);
    const dialog = await element(page, "//*[@role='dialog'][.//*[normalize-space()='Delete Model']]");
    assert.match(
      await dialog.evaluate((e) => e.textContent),
      /Are you sure you want to delete "Base Multilingual"\? This will free up ~140MB of disk space\./,
    );
    await click(page, "//*[@role='dialog']//button[normalize-space()='Delete']");
    await waitForBadge(page, "Not Downloaded");
    assert.deepEqual(await modelFiles(dataHome), ["ggml-base.en.bin"]);

    // Choosing the downloaded model loads it.
    await chooseModel(page, "Base English");
    await waitForBadge(page, "Active", 60_000);
    const active = await app.invoke("dashboard", "whisper_get_active_model");
    assert.deepEqual(active, { ok: true, value: "base.en" });
    await element(page, `${CARD}//button[normalize-space()='Delete'][@disabled]`);
    await screenshotOf(page, '[data-testid="local-model-card"]', "local-model-card");
  });
  it("the setup page offers the local models with their checks and shows a spinner while the chosen one downloads", async () => {
    const page = await app.page("dashboard");
    await click(page, "//nav//a[normalize-space()='Setup']");
    await element(page, "//h1[normalize-space()='Setup']");
    const choice = "//*[@data-testid='local-model-choice']";
    // The first downloaded model is chosen.
    await element(page, `${choice}//*[@role='combobox'][normalize-space()='Base English (~140MB) ✓']`);
    await element(page, `${choice}//*[normalize-space()='Downloaded']`);

    await click(page, `${choice}//*[@role='combobox']`);
    await click(page, "//*[@role='option'][starts-with(normalize-space(), 'Small Multilingual')]");
    await click(page, `${choice}//button[normalize-space()='Download Model']`);
    await element(page, `${choice}//button[normalize-space()='Download Model'][@disabled]//*[@aria-label='Downloading']`);
    await pollUntil(async () => (await toast(page))?.status === "downloading", { message: "no download toast" });
    await page.screenshot({ path: join(SCREENSHOTS, "ostrel-setup-model-download.png") });
    await page.click('[aria-label="Cancel download"]');
    await element(page, `${choice}//button[normalize-space()='Download Model'][not(@disabled)]`);
    await pollUntil(async () => server.stalledOpen() === 0, { timeoutMs: 10_000, message: "the stalled transfer was not aborted" });
  });
});
