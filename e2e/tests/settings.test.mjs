// Provider secrets and the application context, seen from outside the real app: the keyring of a
// private D-Bus session, the profile's files on disk, and each window's application context as
// React holds it.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { existsSync } from "node:fs";
import { mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import {
  callAppContext,
  launchApp,
  pollUntil,
  readAppContext,
  startSessionBus,
  startXvfb,
} from "../lib/harness.mjs";

const VARIABLES_KEY = "configured_provider_variables";
const SERVICE = "app.ostrel.desktop";
const APP_FOLDER = "app.ostrel.desktop";

/** A secret nobody else writes, so that finding its bytes anywhere means it leaked there. */
const freshSecret = (label) => `sk-e2e-${label}-${randomBytes(12).toString("hex")}`;

async function folders() {
  const make = (kind) => mkdtemp(join(tmpdir(), `ostrel-e2e-${kind}-`));
  const [configHome, dataHome, cacheHome] = await Promise.all(
    ["config", "data", "cache"].map(make),
  );
  return {
    configHome,
    dataHome,
    cacheHome,
    all: [configHome, dataHome, cacheHome],
    remove: () =>
      Promise.all([configHome, dataHome, cacheHome].map((d) => rm(d, { recursive: true, force: true }))),
  };
}

async function* filesUnder(dir) {
  let entries;
  try {
    entries = await readdir(dir, { withFileTypes: true });
  } catch {
    return;
  }
  for (const entry of entries) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* filesUnder(path);
    else if (entry.isFile()) yield path;
  }
}

/** Every file under `dirs` whose bytes contain `needle`, and how many files were read. */
async function filesHolding(dirs, needle) {
  const bytes = Buffer.from(needle, "utf8");
  const hits = [];
  let read = 0;
  for (const dir of dirs) {
    for await (const file of filesUnder(dir)) {
      const content = await readFile(file).catch(() => null);
      if (!content) continue;
      read += 1;
      if (content.includes(bytes)) hits.push(file);
    }
  }
  return { hits, read };
}

/**
 * The window's application context once its secrets are loaded (or given up on after a few
 * seconds) and `also` holds.
 */
function readyContext(app, label, also = () => true) {
  let last;
  return pollUntil(
    async () => {
      last = await readAppContext(await app.page(label));
      return last?.secretsReady && also(last) ? last : null;
    },
    { timeoutMs: 30_000, message: () => `"${label}" context never got ready: ${JSON.stringify(last)}` },
  );
}

/** Quits through the app's own command, so that the page storage is written out as at exit. */
async function quit(app) {
  await app.page("main");
  const answer = await app
    .invoke("main", "exit_app")
    .catch((e) => ({ ok: "disconnected", error: e.message }));
  assert.notEqual(answer.ok, false, `exit_app was rejected: ${answer.error}`);
  assert.equal(await app.waitForExit(30_000), 0, app.stderr());
  await app.stop({ keepDirs: true });
}

async function secretsOf(app, label = "main") {
  const answer = await app.invoke(label, "secrets.get_all");
  assert.equal(answer.ok, true, answer.error);
  return answer.value;
}

/** What an older version left: a provider's key in the clear among its stored variables. */
async function storeClearTextKey(app, providerId, variables) {
  const page = await app.page("dashboard");
  await page.evaluate(
    (key, id, vars) => {
      const stored = JSON.parse(localStorage.getItem(key) ?? "{}");
      stored[id] = { variables: vars };
      localStorage.setItem(key, JSON.stringify(stored));
    },
    VARIABLES_KEY,
    providerId,
    variables,
  );
}

/** Every key of the page's store with its value. */
async function storeContents(app, label) {
  const page = await app.page(label);
  return page.evaluate(() =>
    Object.fromEntries(Object.keys(localStorage).map((key) => [key, localStorage.getItem(key)])),
  );
}

async function storedVariables(app, label) {
  const page = await app.page(label);
  const text = await page.evaluate((key) => localStorage.getItem(key), VARIABLES_KEY);
  return text === null ? null : JSON.parse(text);
}

describe("provider secrets in the system keyring", () => {
  let xvfb;
  let bus;
  let dirs;
  const typed = freshSecret("typed");
  const legacy = freshSecret("legacy");

  before(async () => {
    xvfb = await startXvfb({ width: 1280, height: 800 });
    bus = await startSessionBus({ display: xvfb.display, password: "e2e-login-password" });
    dirs = await folders();
  });
  after(async () => {
    await bus?.stop();
    await xvfb?.stop();
    await dirs?.remove();
  });

  const launch = () =>
    launchApp({
      display: xvfb.display,
      configHome: dirs.configHome,
      dataHome: dirs.dataHome,
      cacheHome: dirs.cacheHome,
      sessionBus: bus,
    });
  const lookup = (key) => bus.secretTool(["lookup", "server", SERVICE, "user", key]);
  // Where the core keeps a rewrite of the local storage asked for and not yet done.
  const scrubRequest = () => join(dirs.configHome, APP_FOLDER, "local-storage-scrub");

  it("a key goes to the keyring, is read back after a restart and is in none of the app's files", async () => {
    const first = await launch();
    try {
      for (const label of ["main", "dashboard"]) {
        // A busy keyring may answer after the window stopped waiting for it.
        const context = await readyContext(first, label, (c) => c.secretsBackend === "keyring");
        assert.equal(context.secretsInMemoryOnly, false, label);
      }
      // The page's secrets path: the value goes over the bus to the keyring, never to the store.
      const stored = await first.invoke("dashboard", "secrets.set", { key: "openai/API_KEY", value: typed });
      assert.deepEqual(stored, { ok: true, value: null });
      await storeClearTextKey(first, "groq", { API_KEY: legacy, MODEL: "llama-e2e" });
    } finally {
      await quit(first);
    }

    assert.equal((await lookup("openai/API_KEY")).stdout, typed);
    assert.equal((await lookup("groq/API_KEY")).code, 1, "the clear-text key reached the keyring before a start");

    const second = await launch();
    try {
      await readyContext(second, "main");
      // At start each window moves the clear-text key into the keyring and out of the store.
      const variables = await pollUntil(
        async () => {
          const now = await storedVariables(second, "main");
          return now?.groq?.variables && !("API_KEY" in now.groq.variables) ? now : null;
        },
        { timeoutMs: 30_000, message: "the clear-text key stayed in the store" },
      );
      assert.deepEqual(variables.groq.variables, { MODEL: "llama-e2e" });
      for (const label of ["main", "dashboard"]) {
        const secrets = await secretsOf(second, label);
        assert.equal(secrets.backend, "keyring");
        assert.equal(secrets.values["openai/API_KEY"], typed, `${label} did not read the key back`);
        assert.equal(secrets.values["groq/API_KEY"], legacy, label);
      }
    } finally {
      await quit(second);
    }
    assert.equal((await lookup("groq/API_KEY")).stdout, legacy);

    // The WebEngine profile (LevelDB local storage, caches, preferences), the database and the
    // keyring's own files (encrypted with the login password).
    const { hits, read } = await filesHolding([...dirs.all, bus.keyringDir], typed);
    assert.ok(read > 10, `only ${read} files were read: the profile is not where it was looked for`);
    assert.deepEqual(hits, [], "the key is on disk in the clear");
  });

  // LevelDB keeps a removed value in its files until they are rewritten, and the WebEngine
  // profile reuses its log from one start to the next. The window that moved the key asked the
  // core for a rewrite, done at exit once the profile let go of the store.
  it("a clear-text key moved to the keyring leaves the profile's files as well", async () => {
    // The second start above moved the key and quit.
    const { hits, read } = await filesHolding(dirs.all, legacy);
    assert.ok(read > 10, `only ${read} files were read`);
    assert.deepEqual(hits, [], "the moved key's old bytes are still on disk");
    assert.equal(existsSync(scrubRequest()), false, "the request outlived the rewrite");

    const third = await launch();
    try {
      await readyContext(third, "main");
      assert.deepEqual((await storedVariables(third, "main")).groq.variables, { MODEL: "llama-e2e" });
      assert.equal((await secretsOf(third)).values["groq/API_KEY"], legacy);
    } finally {
      await quit(third);
    }
  });

  it("a rewrite asked for by a run that crashed happens at the next start, and keeps every setting", async () => {
    const removed = freshSecret("removed");
    // An ordinary run: settings written, one removed, a normal exit, no rewrite asked for.
    const first = await launch();
    let before;
    try {
      await readyContext(first, "dashboard");
      const page = await first.page("dashboard");
      await page.evaluate((value) => {
        localStorage.setItem("e2e_removed", value);
        localStorage.setItem("e2e_kept", `kept ${value.length}`);
      }, removed);
      await pollUntil(async () => (await filesHolding([dirs.dataHome], removed)).hits.length > 0, {
        timeoutMs: 30_000,
        message: "the value never reached the profile's files",
      });
      await page.evaluate(() => localStorage.removeItem("e2e_removed"));
      before = await storeContents(first, "dashboard");
    } finally {
      await quit(first);
    }
    assert.equal(before.e2e_kept, `kept ${removed.length}`);
    assert.notDeepEqual(
      (await filesHolding([dirs.dataHome], removed)).hits,
      [],
      "LevelDB let go of the removed value by itself: this test shows nothing",
    );

    // Asked for through the bus, then killed: no exit, so the request waits for the next start.
    const second = await launch();
    try {
      await readyContext(second, "main");
      assert.deepEqual(await second.invoke("main", "secrets.request_store_scrub"), { ok: true, value: null });
      assert.ok(existsSync(scrubRequest()));
      second.proc.kill("SIGKILL");
      await second.waitForExit(15_000);
    } finally {
      await second.stop({ keepDirs: true });
    }
    assert.ok(existsSync(scrubRequest()), "the request did not survive the crash");

    // The rewrite runs before the profile opens the store.
    const third = await launch();
    try {
      await readyContext(third, "dashboard");
      assert.equal(existsSync(scrubRequest()), false);
      assert.deepEqual(await storeContents(third, "dashboard"), before);
      assert.deepEqual((await filesHolding(dirs.all, removed)).hits, []);
    } finally {
      await quit(third);
    }
    assert.deepEqual((await filesHolding(dirs.all, removed)).hits, []);
    assert.doesNotMatch(third.stderr(), /Could not compact the local storage/);
  });
});

// Each window's renderer keeps its own copy of the store, brought up to date by Chromium when the
// renderer gets to it. A window busy while the other moves a clear-text key to the keyring then
// writes the variables record from a copy that still holds the key.
describe("a window writing provider variables from a stale copy of the store", () => {
  let xvfb;
  let bus;
  let dirs;
  let app;
  const legacy = freshSecret("stale");

  before(async () => {
    xvfb = await startXvfb({ width: 1280, height: 800 });
    bus = await startSessionBus({ display: xvfb.display, password: "e2e-login-password" });
    dirs = await folders();
    app = await launchApp({
      display: xvfb.display,
      configHome: dirs.configHome,
      dataHome: dirs.dataHome,
      cacheHome: dirs.cacheHome,
      sessionBus: bus,
    });
  });
  after(async () => {
    await app?.stop();
    await bus?.stop();
    await xvfb?.stop();
    await dirs?.remove();
  });

  // Runs in the dashboard: keeps the page's thread busy until `untilMs`, then types a project id
  // into the speech card's field in the same task, before any news from the other window is
  // taken in. The card stores every change at once.
  function busyThenType(untilMs, value) {
    while (Date.now() < untilMs) {
      // busy: storage news from the other window waits behind this task
    }
    const sawKey = localStorage.getItem("configured_provider_variables");
    const field = document.querySelector('[data-testid="provider-card-google-stt"] input[data-variable="PROJECT_ID"]');
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    setValue.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
    return { wroteAt: Date.now(), sawKey };
  }

  it("does not put back a key the other window moved to the keyring", async () => {
    for (const label of ["main", "dashboard"]) await readyContext(app, label, (c) => c.secretsBackend === "keyring");
    const dashboard = await app.page("dashboard");
    const overlay = await app.page("main");

    // The speech provider's card, open on the providers page.
    const [link] = await pollUntil(async () => {
      const found = await dashboard.$x("//nav//a[normalize-space()='Providers']");
      return found.length > 0 ? found : null;
    }, { timeoutMs: 15_000, message: "no Providers entry in the sidebar" });
    await link.click();
    const [tab] = await pollUntil(async () => {
      const found = await dashboard.$x("//*[@role='tab' and normalize-space()='STT Providers']");
      return found.length > 0 ? found : null;
    }, { timeoutMs: 15_000, message: "no STT Providers tab" });
    await tab.click();
    const card = '[data-testid="provider-card-google-stt"]';
    await dashboard.waitForSelector(card, { timeout: 15_000 });
    await dashboard.click(`${card} [aria-expanded]`);
    await dashboard.waitForSelector(`${card} input[data-variable="PROJECT_ID"]`, { timeout: 15_000 });

    // What an older version left, seen by both windows.
    await storeClearTextKey(app, "groq", { API_KEY: legacy, MODEL: "llama-e2e" });
    await pollUntil(async () => (await storedVariables(app, "main"))?.groq?.variables?.API_KEY === legacy, {
      timeoutMs: 15_000,
      message: "the overlay never saw the clear-text key",
    });

    // The dashboard goes busy; the overlay starts again and moves the key meanwhile.
    // Long enough for a start on a loaded machine; the wait below ends as soon as the key moved.
    const busyUntil = Date.now() + 25_000;
    const written = dashboard.evaluate(busyThenType, busyUntil, "project-e2e");
    await overlay.reload();
    await readyContext(app, "main", (c) => c.secretsBackend === "keyring");
    await pollUntil(
      async () => {
        const moved = (await bus.secretTool(["lookup", "server", SERVICE, "user", "groq/API_KEY"])).stdout === legacy;
        const stored = await storedVariables(app, "main");
        return moved && !("API_KEY" in stored.groq.variables);
      },
      {
        timeoutMs: Math.max(0, busyUntil - Date.now() - 1_000),
        message: "the overlay did not move the key while the dashboard was busy",
      },
    );
    const movedAt = Date.now();
    const { wroteAt, sawKey } = await written;
    assert.ok(movedAt < wroteAt, "the dashboard wrote before the key was moved: this test shows nothing");
    assert.ok(sawKey.includes(legacy), "the dashboard's copy was already up to date: this test shows nothing");

    // Both windows agree on the record: the dashboard's project id, and no key in the clear.
    const expected = { MODEL: "llama-e2e" };
    for (const label of ["dashboard", "main"]) {
      const stored = await pollUntil(
        async () => {
          const now = await storedVariables(app, label);
          return now?.["google-stt"]?.variables?.PROJECT_ID === "project-e2e" ? now : null;
        },
        { timeoutMs: 15_000, message: `the project id never reached the ${label} window` },
      );
      assert.deepEqual(stored.groq.variables, expected, `the ${label} window's store holds the key again`);
      assert.ok(!JSON.stringify(stored).includes(legacy), label);
    }
    assert.equal((await secretsOf(app, "dashboard")).values["groq/API_KEY"], legacy);
    await quit(app);
    app = null;
    const { hits, read } = await filesHolding(dirs.all, legacy);
    assert.ok(read > 10, `only ${read} files were read`);
    assert.deepEqual(hits, [], "the moved key is on disk in the clear");
  });
});

describe("provider secrets without a keyring", () => {
  let xvfb;
  let dirs;
  const typed = freshSecret("memory");
  const legacy = freshSecret("legacy-memory");

  before(async () => {
    xvfb = await startXvfb({ width: 1280, height: 800 });
    dirs = await folders();
  });
  after(async () => {
    await xvfb?.stop();
    await dirs?.remove();
  });

  // No session bus at all: the harness's default.
  const launch = () =>
    launchApp({
      display: xvfb.display,
      configHome: dirs.configHome,
      dataHome: dirs.dataHome,
      cacheHome: dirs.cacheHome,
    });

  it("keeps a key in memory for the run, says so in both windows and leaves the clear text alone", async () => {
    const first = await launch();
    try {
      for (const label of ["main", "dashboard"]) {
        const context = await readyContext(first, label);
        assert.equal(context.secretsBackend, "memory", label);
        assert.equal(context.secretsInMemoryOnly, true, label);
      }
      assert.deepEqual(await first.invoke("dashboard", "secrets.set", { key: "openai/API_KEY", value: typed }), {
        ok: true,
        value: null,
      });
      assert.equal((await secretsOf(first, "main")).values["openai/API_KEY"], typed);
      await storeClearTextKey(first, "groq", { API_KEY: legacy });
      const line = /^Secrets: no usable system keyring \(.+\); secrets are kept in memory for this run only$/m;
      assert.match(first.stderr(), line);
      assert.equal(first.stderr().match(new RegExp(line.source, "gm")).length, 1, "logged more than once");
    } finally {
      await quit(first);
    }

    const second = await launch();
    try {
      const context = await readyContext(second, "main");
      assert.equal(context.secretsInMemoryOnly, true);
      const secrets = await secretsOf(second);
      assert.deepEqual(secrets, { backend: "memory", values: {} });
      // Removing the clear text without a keyring to take it would lose the key at exit.
      assert.deepEqual((await storedVariables(second, "main")).groq.variables, { API_KEY: legacy });
    } finally {
      await quit(second);
    }
    const { hits, read } = await filesHolding(dirs.all, typed);
    assert.ok(read > 10, `only ${read} files were read`);
    assert.deepEqual(hits, [], "a key kept in memory reached the disk");
  });
});

describe("the overlay follows the dashboard's provider choices", () => {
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

  // Keys of the store whose change notice the test waits for in the overlay page before it
  // looks at the overlay's context: the context's own listener, added first, has run by then.
  async function watchNotices(page) {
    await page.evaluate(() => {
      window.__e2eNotices = [];
      window.addEventListener("storage", (e) => window.__e2eNotices.push(e.key));
    });
    return (key) =>
      pollUntil(() => page.evaluate((k) => window.__e2eNotices.includes(k), key), {
        timeoutMs: 15_000,
        message: `the overlay never heard of the change of "${key}"`,
      });
  }

  const fields = (c) => ({
    selectedAIProvider: c.selectedAIProvider.provider,
    selectedImageProvider: c.selectedImageProvider.provider,
    selectedSttProvider: c.selectedSttProvider.provider,
    useDifferentImageModel: c.useDifferentImageModel,
  });

  it("reloads on a change of the chat or speech provider, not on the image provider alone", async () => {
    const overlay = await app.page("main");
    const dashboard = await app.page("dashboard");
    await readyContext(app, "main");
    await readyContext(app, "dashboard");
    // The first start stores the built-in prompt, which reloads the other window: let it pass.
    await pollUntil(
      () => overlay.evaluate(() => localStorage.getItem("initial_prompt_seeded") === "true"),
      { timeoutMs: 30_000, message: "the built-in prompt was never seeded" },
    );
    const heard = await watchNotices(overlay);

    // In order: each row is one change made through the dashboard's own context.
    const steps = [
      {
        change: ["onSetSelectedImageProvider", { provider: "claude", variables: {} }],
        key: "curl_selected_image_provider",
        field: ["selectedImageProvider", "claude"],
        reloads: false,
      },
      {
        change: ["setUseDifferentImageModel", true],
        key: "use_different_image_model",
        field: ["useDifferentImageModel", true],
        reloads: false,
      },
      {
        change: ["onSetSelectedAIProvider", { provider: "openai", variables: {} }],
        key: "curl_selected_ai_provider",
        field: ["selectedAIProvider", "openai"],
        reloads: true,
      },
      {
        change: ["onSetSelectedImageProvider", { provider: "gemini", variables: {} }],
        key: "curl_selected_image_provider",
        field: ["selectedImageProvider", "gemini"],
        reloads: false,
      },
      {
        change: ["onSetSelectedSttProvider", { provider: "groq", variables: {} }],
        key: "curl_selected_stt_provider",
        field: ["selectedSttProvider", "groq"],
        reloads: true,
      },
    ];

    let stored = fields(await readAppContext(dashboard));
    let overlaySees = fields(await readAppContext(overlay));
    assert.deepEqual(overlaySees, stored, "the windows disagree before any change");
    for (const step of steps) {
      await overlay.evaluate(() => (window.__e2eNotices.length = 0));
      await callAppContext(dashboard, ...step.change);
      stored = { ...stored, [step.field[0]]: step.field[1] };
      // The writing window updates itself without a reload.
      assert.deepEqual(fields(await readAppContext(dashboard)), stored, step.change[0]);

      await heard(step.key);
      const notices = await overlay.evaluate(() => window.__e2eNotices);
      assert.deepEqual(notices, [step.key], "another change reached the overlay meanwhile");
      if (step.reloads) overlaySees = stored; // a reload reads every key, stale ones too
      assert.deepEqual(fields(await readAppContext(overlay)), overlaySees, `after ${step.change[0]}`);
    }
  });
});
