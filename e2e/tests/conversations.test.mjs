// Conversations kept by the overlay in the real app: a question asked while the answer before it
// is still being saved (the database held by another connection, as a busy database holds a save),
// and conversations deleted from the dashboard's page through the store, which the overlay must
// hear and never bring back.
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { findFile, launchApp, pollUntil, readAppContext, repoRoot, startSessionBus, startXvfb } from "../lib/harness.mjs";
import { customProvider, freshKey, openAiDelta, startProviderServer, storeProviders } from "../lib/providers.mjs";

const requireFromUi = createRequire(join(repoRoot, "ui", "package.json"));
const Database = requireFromUi("better-sqlite3");

const INPUT = '[data-testid="overlay-input"]';
const COUNT = '[data-testid="conversation-count"]';

const answerTo = (question) => `Answer to ${question}`;

/** A connection of the test's own on the app's ostrel.db, beside the app's. */
async function openDatabase(app) {
  const file = await pollUntil(() => findFile(app.configHome, "ostrel.db"), {
    timeoutMs: 30_000,
    message: `no ostrel.db under ${app.configHome}`,
  });
  const db = new Database(file, { fileMustExist: true });
  db.pragma("busy_timeout = 5000");
  return db;
}

function storedConversations(db) {
  return db
    .prepare("SELECT id, title FROM conversations ORDER BY created_at")
    .all()
    .map((c) => ({
      ...c,
      messages: db
        .prepare("SELECT content FROM messages WHERE conversation_id = ? ORDER BY timestamp, id")
        .all(c.id)
        .map((m) => m.content),
    }));
}

async function overlayReady(app) {
  const overlay = await app.page("main");
  let last;
  await pollUntil(
    async () => {
      last = await readAppContext(overlay);
      return last?.secretsReady && last.secretsBackend === "keyring";
    },
    { timeoutMs: 30_000, message: () => `the overlay never loaded its secrets: ${JSON.stringify(last)}` },
  );
  return overlay;
}

function panelState() {
  const input = document.querySelector('[data-testid="overlay-input"]');
  const body = document.querySelector('[data-testid="answer-body"]');
  const rendered = body?.querySelector(".md-root") ?? body?.querySelector("p.whitespace-pre-wrap");
  return {
    input: input?.value ?? null,
    loading: input?.disabled ?? null,
    answer: rendered?.textContent ?? null,
    error: body?.querySelector('[role="alert"]')?.textContent ?? null,
    count: document.querySelector('[data-testid="conversation-count"]')?.textContent ?? null,
  };
}

async function waitForPanel(overlay, what, done, timeoutMs = 30_000) {
  let last;
  return pollUntil(
    async () => {
      last = await overlay.evaluate(panelState);
      return done(last) ? last : null;
    },
    { timeoutMs, intervalMs: 50, message: () => `${what}: the panel shows ${JSON.stringify(last)}` },
  );
}

/** Replaces the field's text with `text` by typing it, without asking. */
async function typeQuestion(overlay, text) {
  await overlay.waitForSelector(`${INPUT}:not([disabled])`, { timeout: 30_000 });
  await overlay.focus(INPUT);
  await overlay.evaluate((selector) => document.querySelector(selector).select(), INPUT);
  await overlay.keyboard.type(text);
}

/** Asks `question` and waits until its answer is shown and saved (the field empties). */
async function askAndSave(overlay, question) {
  await typeQuestion(overlay, question);
  await overlay.keyboard.press("Enter");
  return waitForPanel(
    overlay,
    `the answer to ${question}`,
    (s) => s.loading === false && s.answer === answerTo(question) && s.input === "",
  );
}

/**
 * The store's deletions as the dashboard's pages call them, bundled from the UI's source with
 * the bus bound to the one the page already has (a second channel client would take the page's
 * transport over), and loaded into the dashboard's page.
 */
async function loadStoreInto(page) {
  const esbuild = requireFromUi("esbuild");
  const ui = join(repoRoot, "ui");
  const result = await esbuild.build({
    stdin: {
      contents:
        'import { deleteConversation, deleteConversations, deleteAllConversations } from "@/store/history";\n' +
        "window.__e2eStore = { deleteConversation, deleteConversations, deleteAllConversations };\n",
      resolveDir: ui,
      loader: "ts",
    },
    bundle: true,
    format: "iife",
    target: "chrome102",
    write: false,
    absWorkingDir: ui,
    tsconfig: join(ui, "tsconfig.json"),
    plugins: [
      {
        name: "page-bus",
        setup(build) {
          build.onResolve({ filter: /^@\/bus$/ }, () => ({ path: "page-bus", namespace: "page-bus" }));
          build.onLoad({ filter: /.*/, namespace: "page-bus" }, () => ({
            contents:
              "const bus = () => window.__OSTREL_BUS__;\n" +
              "export const invoke = (...args) => bus().invoke(...args);\n" +
              "export const listen = (...args) => bus().listen(...args);\n" +
              "export const emit = (...args) => bus().emit(...args);\n",
            loader: "js",
          }));
        },
      },
    ],
  });
  await page.evaluate(result.outputFiles[0].text);
}

describe("the overlay's conversations in the real app", () => {
  let xvfb;
  let bus;
  let scratchDir;
  let provider;
  let app;
  let db;
  /** Questions whose answers stop after their first fragment until released. */
  const heldStreams = new Map();

  before(async () => {
    scratchDir = await mkdtemp(join(tmpdir(), "ostrel-e2e-conversations-"));
    const dirs = {
      configHome: join(scratchDir, "config"),
      dataHome: join(scratchDir, "data"),
      cacheHome: join(scratchDir, "cache"),
    };
    xvfb = await startXvfb({ width: 1280, height: 900 });
    bus = await startSessionBus({ display: xvfb.display });
    const key = freshKey("conversations");
    provider = await startProviderServer(async (request, res) => {
      res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
      res.write(openAiDelta("Answer to "));
      const held = heldStreams.get(request.question);
      if (held) await held.released;
      res.write(openAiDelta(request.question));
      res.end("data: [DONE]\n\n");
    });
    const record = customProvider("Local", `${provider.origin}/v1/`, "openai");
    await storeProviders({
      display: xvfb.display,
      dirs,
      sessionBus: bus,
      providers: [{ record, variables: { MODEL: "local-model" }, key }],
      selected: record,
    });
    app = await launchApp({ display: xvfb.display, ...dirs, sessionBus: bus });
    await overlayReady(app);
    db = await openDatabase(app);
  });

  after(async () => {
    for (const held of heldStreams.values()) held.release();
    db?.close();
    await app?.stop();
    await provider?.stop();
    await bus?.stop();
    await xvfb?.stop();
    if (scratchDir) await rm(scratchDir, { recursive: true, force: true });
  });

  /** Holds the answer to `question` after its first fragment; resolves with its release. */
  function holdStream(question) {
    let release = () => {};
    const released = new Promise((resolve) => (release = resolve));
    heldStreams.set(question, { released, release });
    return release;
  }

  /** Starts a new conversation in the overlay, as its "new conversation" notice does. */
  async function startOver(overlay) {
    await overlay.evaluate(() => window.dispatchEvent(new CustomEvent("newConversation")));
    await waitForPanel(overlay, "a new conversation", (s) => s.count === null && s.answer === null);
  }

  /** The history a request carried: its messages between the system prompt and the question. */
  const sentHistory = (request) => request.body.messages.slice(1, -1).map((m) => m.content);
  const requestFor = (question) => provider.received.findLast((r) => r.question === question);

  it("a question asked while the answer before it is being saved keeps both, in one conversation", async () => {
    const overlay = await overlayReady(app);
    const release = holdStream("Q2");

    await typeQuestion(overlay, "Q1");
    // The app's save waits behind this connection's write lock (its busy timeout is 5 s).
    db.exec("BEGIN IMMEDIATE");
    let locked = true;
    try {
      await overlay.keyboard.press("Enter");
      await waitForPanel(overlay, "the first answer", (s) => s.loading === false && s.answer === answerTo("Q1"));
      await typeQuestion(overlay, "Q2");
      await overlay.keyboard.press("Enter");
      await pollUntil(() => requestFor("Q2"), { timeoutMs: 3_000, message: "the second question never reached the provider" });
      assert.deepEqual(storedConversations(db), [], "the first save went through the lock");
      db.exec("ROLLBACK");
      locked = false;
    } finally {
      if (locked) db.exec("ROLLBACK");
    }
    // The first exchange lands while the second answer still streams.
    await pollUntil(() => storedConversations(db).length === 1, {
      timeoutMs: 10_000,
      message: "the first exchange was never stored (a save that waited more than 5 s fails)",
    });
    release();
    await waitForPanel(overlay, "the second answer", (s) => s.loading === false && s.answer === answerTo("Q2") && s.input === "");

    // The field empties once the second save is done.
    assert.deepEqual(storedConversations(db), [
      { id: storedConversations(db)[0]?.id, title: "Q1", messages: ["Q1", answerTo("Q1"), "Q2", answerTo("Q2")] },
    ]);
    const panel = await overlay.evaluate(panelState);
    assert.equal(panel.error, null);
    assert.equal(panel.count, "4");
    // The first exchange was on screen when the second question was asked, so it went with it.
    assert.deepEqual(sentHistory(requestFor("Q2")), ["Q1", answerTo("Q1")]);
  });

  for (const [name, remove] of [
    ["deleteConversation", (id) => window.__e2eStore.deleteConversation(id)],
    ["deleteAllConversations", () => window.__e2eStore.deleteAllConversations()],
  ]) {
    it(`a conversation deleted from the dashboard's page (${name}) stays deleted: the overlay starts a new one`, async () => {
      const overlay = await overlayReady(app);
      const dashboard = await app.page("dashboard");
      await loadStoreInto(dashboard);
      await startOver(overlay);
      const secret = `Secret ${name}`;
      await askAndSave(overlay, secret);
      const [deleted] = storedConversations(db).filter((c) => c.title === secret);
      assert.ok(deleted, `the exchange was not stored: ${JSON.stringify(storedConversations(db))}`);

      await dashboard.evaluate(remove, deleted.id);
      assert.equal(storedConversations(db).some((c) => c.id === deleted.id), false);
      // The overlay heard it from the other window and left the conversation.
      await waitForPanel(overlay, "after the deletion", (s) => s.count === null && s.answer === null);

      const next = `After ${name}`;
      await askAndSave(overlay, next);
      assert.deepEqual(sentHistory(requestFor(next)), []);
      const now = storedConversations(db);
      assert.equal(now.some((c) => c.id === deleted.id), false, "the deleted conversation came back");
      assert.equal(JSON.stringify(now).includes(secret), false, `a deleted message came back: ${JSON.stringify(now)}`);
      assert.deepEqual(
        now.filter((c) => c.title === next),
        [{ id: now.find((c) => c.title === next).id, title: next, messages: [next, answerTo(next)] }],
      );
    });
  }
});
