// The overlay panel in the real app: a question typed into its field and answered by a provider on
// this machine, the answer popover and the panel's height as X sees it, the conversation kept in
// the database file, a conversation opened from the dashboard, answers written to do harm or
// simply broken, and attached images.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import http from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import {
  OVERLAY_TITLE,
  findFile,
  launchApp,
  pollUntil,
  readAppContext,
  repoRoot,
  sleep,
  startSessionBus,
  startXvfb,
  windowGeometry,
} from "../lib/harness.mjs";
import {
  customProvider,
  freshKey,
  openAiDelta,
  openAiWhole,
  selectChatProvider,
  slowMockLlmConfig,
  startMockLlm,
  startProviderServer,
  storeProviders,
  streamOpenAi,
} from "../lib/providers.mjs";

const requireFromUi = createRequire(join(repoRoot, "ui", "package.json"));
const Database = requireFromUi("better-sqlite3");

const INPUT = '[data-testid="overlay-input"]';
const POPOVER = '[data-testid="answer-popover"]';
const BODY = '[data-testid="answer-body"]';
const BAR_HEIGHT = 78; // X11 cannot hide the panel from capture: the VISIBLE strip stays
const EXPANDED_HEIGHT = 600;

// ---------------------------------------------------------------------------------------------
// Helpers

async function scratch(label) {
  const dir = await mkdtemp(join(tmpdir(), `ostrel-e2e-${label}-`));
  return { dir, dirs: { configHome: join(dir, "config"), dataHome: join(dir, "data"), cacheHome: join(dir, "cache") } };
}

/** Runs `read(db)` on the app's ostrel.db file itself, beside the app's own connection. */
async function readDatabase(app, read) {
  const file = await findFile(app.configHome, "ostrel.db");
  assert.ok(file, `no ostrel.db under ${app.configHome}`);
  const db = new Database(file, { fileMustExist: true });
  try {
    db.pragma("busy_timeout = 5000");
    return read(db);
  } finally {
    db.close();
  }
}

const messagesOf = (app, conversationId) =>
  readDatabase(app, (db) =>
    db
      .prepare("SELECT id, role, content, timestamp FROM messages WHERE conversation_id = ? ORDER BY timestamp, id")
      .all(conversationId),
  );

const messageCount = (app) => readDatabase(app, (db) => db.prepare("SELECT COUNT(*) AS n FROM messages").get().n);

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

async function waitForHeight(app, height, message = "") {
  let last;
  await pollUntil(
    async () => {
      last = await windowGeometry(app.display, OVERLAY_TITLE);
      return last.height === height && last.width === 600;
    },
    { timeoutMs: 10_000, message: () => `${message}the panel is ${last?.width}x${last?.height}, not 600x${height}` },
  );
}

// Runs in the overlay page: follows the answer popover from now on, keeping each text the
// answer showed (their lengths only, once they get large) and whether the field was disabled
// for a running question meanwhile.
function recordAnswer() {
  const input = () => document.querySelector('[data-testid="overlay-input"]');
  const text = () => {
    const body = document.querySelector('[data-testid="answer-body"]');
    const rendered = body?.querySelector(".md-root") ?? body?.querySelector("p.whitespace-pre-wrap");
    return rendered?.textContent ?? "";
  };
  window.__e2eObserver?.disconnect();
  const log = { states: [], sawLoading: false };
  window.__e2eAnswer = log;
  let lastText = "";
  const observer = new MutationObserver(() => {
    const loading = input()?.disabled === true;
    if (loading) log.sawLoading = true;
    const now = text();
    if (now === "" || now === lastText) return;
    lastText = now;
    log.states.push({ text: now.length <= 20_000 ? now : null, length: now.length, loading });
  });
  observer.observe(document.body, {
    subtree: true,
    childList: true,
    characterData: true,
    attributes: true,
    attributeFilter: ["disabled"],
  });
  window.__e2eObserver = observer;
}

function answerState() {
  const input = document.querySelector('[data-testid="overlay-input"]');
  const body = document.querySelector('[data-testid="answer-body"]');
  const rendered = body?.querySelector(".md-root") ?? body?.querySelector("p.whitespace-pre-wrap");
  const text = rendered?.textContent ?? null;
  return {
    popover: document.querySelector('[data-testid="answer-popover"]') !== null,
    loading: input?.disabled ?? null,
    input: input?.value ?? null,
    error: body?.querySelector('[role="alert"]')?.textContent ?? null,
    rendered: body?.querySelector(".md-root") !== null && body?.querySelector(".md-root") !== undefined,
    textLength: text?.length ?? 0,
    text: text !== null && text.length <= 20_000 ? text : null,
    diagramsWaiting: body?.querySelectorAll('[data-diagram="waiting"]').length ?? 0,
    sawLoading: window.__e2eAnswer?.sawLoading ?? false,
    states: window.__e2eAnswer?.states ?? [],
  };
}

/**
 * Types `question` into the field (replacing what it holds), presses Enter and resolves with the
 * popover's state once the answer has ended and its renderer is done.
 */
async function ask(overlay, question, { timeoutMs = 60_000 } = {}) {
  await overlay.waitForSelector(`${INPUT}:not([disabled])`, { timeout: 30_000 });
  await overlay.evaluate(recordAnswer);
  await overlay.focus(INPUT);
  await overlay.evaluate((selector) => document.querySelector(selector).select(), INPUT);
  await overlay.keyboard.type(question);
  await overlay.keyboard.press("Enter");
  let last;
  return pollUntil(
    async () => {
      last = await overlay.evaluate(answerState);
      const ended = last.sawLoading && last.popover && last.loading === false && last.diagramsWaiting === 0;
      return ended && (last.error !== null || last.rendered) ? last : null;
    },
    {
      timeoutMs,
      intervalMs: 50,
      message: () =>
        `the answer to ${JSON.stringify(question)} never ended: ` +
        JSON.stringify({ ...last, states: last?.states.length }),
    },
  );
}

async function pressEscape(overlay) {
  await overlay.keyboard.press("Escape");
}

/** Closes the answer popover with Escape (outside conversation mode). */
async function closeAnswer(overlay) {
  if (!(await overlay.$(POPOVER))) return;
  await pressEscape(overlay);
  await overlay.waitForSelector(POPOVER, { hidden: true, timeout: 10_000 });
}

/** The field empties once an answer is saved. */
async function fieldCleared(overlay, what) {
  let last;
  await pollUntil(
    async () => {
      last = (await overlay.evaluate(answerState)).input;
      return last === "";
    },
    { timeoutMs: 10_000, message: () => `${what}: the field still holds ${JSON.stringify(last)}` },
  );
}

/** The page still answers a script, however much it had to draw. */
async function assertResponsive(overlay, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`the overlay page stopped answering after ${what}`)), 10_000);
  });
  try {
    const answer = await Promise.race([overlay.evaluate(() => document.querySelectorAll("*").length), late]);
    assert.ok(answer > 0);
  } finally {
    clearTimeout(timer);
  }
}

/** Clicks the button whose text is `text` inside the element with test id `scope`. */
async function clickButton(overlay, scope, text) {
  const [button] = await overlay.$x(`//*[@data-testid="${scope}"]//button[normalize-space(.)="${text}"]`);
  assert.ok(button, `no "${text}" button in ${scope}`);
  await button.click();
}

/** The desktop clipboard's text, as another program on the display reads it. */
function clipboardText(display) {
  const options = { env: { ...process.env, DISPLAY: display }, timeout: 5_000 };
  return new Promise((resolve) =>
    execFile("xclip", ["-o", "-selection", "clipboard"], options, (error, stdout) => resolve(error ? null : stdout)),
  );
}

function textOf(overlay, selector) {
  return overlay.$eval(selector, (element) => element.textContent);
}

// ---------------------------------------------------------------------------------------------
// 1, 2 and 5: a slow streaming provider (mock-llm), conversations, attachments

const QUESTION = "What is the capital of France?";
const FOLLOW_UP = "And its river?";
// mock-llm fills in the question: the answer is Markdown with a heading, emphasis, a list,
// inline code and a table.
const markdownAnswer = (question) =>
  `## Paris\n\nYou asked: ${question} The capital of **France** is Paris.\n\n` +
  "- river: *Seine*\n- population: `2.1M`\n\n| city | country |\n|---|---|\n| Paris | France |\n";
const ANSWER_TEMPLATE = markdownAnswer("{{jmes request body.messages[-1].content[0].text}}")
  .replaceAll("\n", "\\n")
  .replaceAll('"', '\\"');


// A 1x1 PNG; bytes after its end chunk make files of any size that still decode.
const PNG_1X1 = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);
const pngOfSize = (bytes) => Buffer.concat([PNG_1X1, Buffer.alloc(Math.max(0, bytes - PNG_1X1.length))]);

// Runs in the overlay page: a paste into the field carrying `items` ({ name, type, size } files
// or { text }); resolves whether the page took the paste over.
function pasteInto(selector, items) {
  const data = new DataTransfer();
  for (const item of items) {
    if (item.text !== undefined) data.setData("text/plain", item.text);
    else data.items.add(new File([new Uint8Array(item.size)], item.name, { type: item.type }));
  }
  const event = new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true });
  document.querySelector(selector).dispatchEvent(event);
  return event.defaultPrevented;
}

describe("the overlay with a slow streaming provider", () => {
  let xvfb;
  let bus;
  let scratchDir;
  let mock;
  let app;

  before(async () => {
    const { dir, dirs } = await scratch("overlay");
    scratchDir = dir;
    xvfb = await startXvfb({ width: 1280, height: 900 });
    bus = await startSessionBus({ display: xvfb.display });
    const key = freshKey("overlay");
    mock = await startMockLlm(dir, slowMockLlmConfig(key, { content: ANSWER_TEMPLATE }));
    const provider = customProvider("Mock LLM", `${mock.origin}/v1/`, "openai");
    await storeProviders({
      display: xvfb.display,
      dirs,
      sessionBus: bus,
      providers: [{ record: provider, variables: { MODEL: "mock-model-1" }, key }],
      selected: provider,
    });
    app = await launchApp({ display: xvfb.display, ...dirs, sessionBus: bus });
  });

  after(async () => {
    await app?.stop();
    await mock?.stop();
    await bus?.stop();
    await xvfb?.stop();
    if (scratchDir) await rm(scratchDir, { recursive: true, force: true });
  });

  it("streams the answer into the popover at 600 px, renders its Markdown, saves the exchange; Escape closes it", async () => {
    const overlay = await overlayReady(app);
    await waitForHeight(app, BAR_HEIGHT, "at start: ");
    assert.equal(await textOf(overlay, '[data-testid="visible-strip"]'), "VISIBLE — Screen share will show this app");

    await overlay.evaluate(recordAnswer);
    await overlay.focus(INPUT);
    await overlay.keyboard.type(QUESTION);
    await overlay.keyboard.press("Enter");
    // The first fragments are on screen while the stream still runs, and the panel has room.
    await pollUntil(async () => (await overlay.evaluate(answerState)).states.some((s) => s.loading), {
      timeoutMs: 30_000,
      intervalMs: 20,
      message: "no fragment was shown while the answer was loading",
    });
    await waitForHeight(app, EXPANDED_HEIGHT, "while answering: ");
    assert.equal((await overlay.evaluate(answerState)).loading, true, "the stream ended before the panel grew");

    const state = await pollUntil(
      async () => {
        const now = await overlay.evaluate(answerState);
        return now.loading === false && now.rendered ? now : null;
      },
      { timeoutMs: 30_000, message: "the answer never ended" },
    );
    assert.equal(state.error, null);
    // 6 characters every 60 ms: the answer showed in many steps before it was complete. (Not each
    // longer than the last: a table's pipes go once its delimiter row has arrived.)
    const whileLoading = state.states.filter((s) => s.loading);
    const steps = JSON.stringify(whileLoading.map((s) => s.text));
    assert.ok(whileLoading.length >= 5, `only ${whileLoading.length} steps while loading: ${steps}`);
    assert.ok(whileLoading[0].length < whileLoading.at(-1).length, steps);

    // The Markdown became elements; none of its marks are left as text.
    const rendered = await overlay.$eval(`${BODY} .md-root`, (root) => ({
      heading: root.querySelector("h2")?.textContent,
      strong: root.querySelector("strong")?.textContent,
      emphasis: root.querySelector("em")?.textContent,
      items: Array.from(root.querySelectorAll("li"), (li) => li.textContent),
      code: root.querySelector("code")?.textContent,
      header: Array.from(root.querySelectorAll("table th"), (th) => th.textContent),
      cells: Array.from(root.querySelectorAll("table td"), (td) => td.textContent),
      text: root.textContent,
    }));
    assert.deepEqual(
      { ...rendered, text: undefined },
      {
        heading: "Paris",
        strong: "France",
        emphasis: "Seine",
        items: ["river: Seine", "population: 2.1M"],
        code: "2.1M",
        header: ["city", "country"],
        cells: ["Paris", "France"],
        text: undefined,
      },
    );
    assert.doesNotMatch(rendered.text, /##|\*\*|\|---/);

    // The exchange is in the database file: one conversation titled with the question.
    const conversation = await pollUntil(
      () =>
        readDatabase(app, (db) => db.prepare("SELECT id, title, created_at, updated_at FROM conversations").all()).then(
          (rows) => (rows.length === 1 ? rows[0] : null),
        ),
      { timeoutMs: 10_000, message: "the conversation was never saved" },
    );
    assert.match(conversation.id, /^conv_\d{13}_[0-9a-z]{1,9}$/);
    assert.equal(conversation.title, QUESTION);
    const messages = await messagesOf(app, conversation.id);
    assert.deepEqual(
      messages.map(({ role, content }) => ({ role, content })),
      [
        { role: "user", content: QUESTION },
        { role: "assistant", content: markdownAnswer(QUESTION) },
      ],
    );
    const [user, assistant] = messages;
    assert.equal(user.id, `msg_${user.timestamp}_user`);
    assert.equal(assistant.timestamp, user.timestamp + 1);
    assert.equal(assistant.id, `msg_${assistant.timestamp}_assistant`);
    await fieldCleared(overlay, "after a saved answer");

    // Copy puts the answer's Markdown on the desktop's clipboard.
    assert.equal(await overlay.$eval('[data-testid="close-answer"]', (b) => b.getAttribute("aria-label")), "Clear conversation");
    await overlay.click('[data-testid="copy-answer"]');
    await pollUntil(async () => (await clipboardText(app.display)) === markdownAnswer(QUESTION), {
      timeoutMs: 10_000,
      message: async () => `the clipboard holds ${JSON.stringify(await clipboardText(app.display))}`,
    });

    await closeAnswer(overlay);
    await waitForHeight(app, BAR_HEIGHT, "after Escape: ");
    assert.equal(await textOf(overlay, '[data-testid="conversation-count"]'), "2");
  });

  it("conversation mode: Ctrl+K keeps the answer open through Escape with the earlier messages; the switch turns it off", async () => {
    const overlay = await overlayReady(app);
    const ctrlK = async () => {
      await overlay.keyboard.down("Control");
      await overlay.keyboard.press("k");
      await overlay.keyboard.up("Control");
    };
    // With no answer open, Ctrl+K does nothing (conversation mode would open the popover).
    await overlay.focus(INPUT);
    await ctrlK();
    await sleep(300);
    assert.equal(await overlay.$(POPOVER), null, "Ctrl+K opened the answer area");

    const state = await ask(overlay, FOLLOW_UP);
    assert.equal(state.error, null);
    await fieldCleared(overlay, "after the follow-up");
    assert.match(state.text, /You asked: And its river\?/);

    await ctrlK();
    await overlay.waitForSelector(`${POPOVER}[aria-label="Conversation Mode"]`, { timeout: 5_000 });
    assert.equal(await textOf(overlay, `${POPOVER} h2`), "Conversation Mode");
    assert.equal(await textOf(overlay, '[data-testid="mode-toggle-label"]'), "Toggle AI response Ctrl + K");
    assert.equal(
      await overlay.$eval('[data-testid="close-answer"]', (b) => b.getAttribute("aria-label")),
      "Close and start new conversation",
    );
    // Earlier messages, newest first, without the answer already shown above.
    const earlier = () =>
      overlay.$$eval(`${POPOVER} [data-testid="message-list"] > li`, (items) =>
        items.map((li) => ({ role: li.dataset.role, who: li.querySelector("span")?.textContent })),
      );
    const expectedEarlier = [
      { role: "user", who: "You" },
      { role: "assistant", who: "AI" },
      { role: "user", who: "You" },
    ];
    assert.deepEqual(await earlier(), expectedEarlier);

    await pressEscape(overlay);
    await sleep(500); // what a close would have done by now: the popover gone, the panel at 78
    assert.ok(await overlay.$(POPOVER), "Escape closed the answer in conversation mode");
    assert.match(await textOf(overlay, `${BODY} .md-root`), /You asked: And its river\?/);
    assert.deepEqual(await earlier(), expectedEarlier);
    await waitForHeight(app, EXPANDED_HEIGHT);

    // Both exchanges are one conversation, still titled with the first question.
    const rows = await readDatabase(app, (db) => db.prepare("SELECT id, title FROM conversations").all());
    assert.equal(rows.length, 1);
    assert.equal(rows[0].title, QUESTION);
    assert.deepEqual(
      (await messagesOf(app, rows[0].id)).map((m) => m.content.split("\n")[0]),
      [QUESTION, "## Paris", FOLLOW_UP, "## Paris"],
    );

    await overlay.click(`${POPOVER} [role="switch"]`);
    await overlay.waitForSelector(`${POPOVER}[aria-label="AI Response"]`, { timeout: 5_000 });
    assert.equal(await textOf(overlay, '[data-testid="mode-toggle-label"]'), "Toggle conversation mode Ctrl + K");
    await closeAnswer(overlay);
    await waitForHeight(app, BAR_HEIGHT, "after conversation mode and Escape: ");
    assert.equal(await textOf(overlay, '[data-testid="conversation-count"]'), "4");
  });

  it("a conversation opened from the dashboard becomes current without opening the answer", async () => {
    const overlay = await overlayReady(app);
    const dashboard = await app.page("dashboard");
    const consoleLines = [];
    const onConsole = (message) => consoleLines.push(message.text());
    overlay.on("console", onConsole);
    try {
      // A stored conversation of three messages, written as the history store writes it.
      const now = Date.now();
      const id = `conv_${now}_e2eopen`;
      const stored = [
        { role: "user", content: "Where is the Louvre?" },
        { role: "assistant", content: "In **Paris**, on the right bank." },
        { role: "user", content: "Opening hours?" },
      ];
      assert.equal((await app.invoke("dashboard", "sql.load", { db: "sqlite:ostrel.db" })).ok, true);
      const statements = [
        ["INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)", [id, "The Louvre", now, now]],
        ...stored.map((m, i) => [
          "INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES (?, ?, ?, ?, ?)",
          [`msg_${now + i}_${m.role}`, id, m.role, m.content, now + i],
        ]),
      ];
      for (const [query, values] of statements) {
        const done = await app.invoke("dashboard", "sql.execute", { db: "sqlite:ostrel.db", query, values });
        assert.equal(done.ok, true, done.error);
      }
      const select = (value) =>
        dashboard.evaluate((v) => localStorage.setItem("ostrel-conversation-selected", v), value);

      // A draft in the field shows whether a selection was taken: loading a conversation clears it.
      await overlay.focus(INPUT);
      await overlay.keyboard.type("draft");
      await select("{not json");
      await pollUntil(() => consoleLines.some((l) => l.startsWith("Failed to parse conversation selection:")), {
        timeoutMs: 10_000,
        message: () => `no parse failure was logged: ${JSON.stringify(consoleLines)}`,
      });
      await select(JSON.stringify({ id: `conv_${now}_missing`, timestamp: Date.now() }));
      await sleep(1_000); // the lookup of a missing id has answered by now
      assert.equal((await overlay.evaluate(answerState)).input, "draft");
      assert.equal(await textOf(overlay, '[data-testid="conversation-count"]'), "4");

      await select(JSON.stringify({ id, timestamp: Date.now() }));
      await pollUntil(async () => (await textOf(overlay, '[data-testid="conversation-count"]')) === "3", {
        timeoutMs: 10_000,
        message: "the conversation button never showed the stored conversation's 3 messages",
      });
      const state = await overlay.evaluate(answerState);
      assert.equal(state.popover, false, "the answer popover opened by itself");
      assert.equal(state.input, "");
      await waitForHeight(app, BAR_HEIGHT);

      await overlay.click('[data-testid="conversation-button"]');
      await overlay.waitForSelector('[data-testid="conversation-popover"]', { timeout: 5_000 });
      await waitForHeight(app, EXPANDED_HEIGHT, "with the conversation open: ");
      const shown = await overlay.$eval('[data-testid="conversation-popover"]', (popover) => ({
        title: popover.querySelector("h2")?.textContent,
        count: popover.querySelector("h2")?.nextElementSibling?.textContent,
        messages: Array.from(popover.querySelectorAll('[data-testid="message-list"] > li'), (li) => ({
          who: li.querySelector("span")?.textContent,
          text: li.querySelector(".md-root, p")?.textContent,
          strong: li.querySelector("strong")?.textContent ?? null,
        })),
      }));
      assert.deepEqual(shown, {
        title: "Current Conversation",
        count: "3 messages in this conversation",
        messages: [
          { who: "You", text: "Opening hours?", strong: null },
          { who: "AI", text: "In Paris, on the right bank.", strong: "Paris" },
          { who: "You", text: "Where is the Louvre?", strong: null },
        ],
      });
      await pressEscape(overlay);
      await overlay.waitForSelector('[data-testid="conversation-popover"]', { hidden: true, timeout: 5_000 });
      await waitForHeight(app, BAR_HEIGHT, "after the conversation closed: ");
    } finally {
      overlay.off("console", onConsole);
    }
  });

  it("attaches picked and pasted images up to six, refuses the seventh, and lists them", async () => {
    const overlay = await overlayReady(app);
    const files = join(scratchDir, "attachments");
    await mkdir(files, { recursive: true });
    const small = join(files, "small.png");
    const large = join(files, "large.png");
    const notes = join(files, "notes.txt");
    const extra = join(files, "extra.png");
    await writeFile(small, PNG_1X1);
    await writeFile(large, pngOfSize(1.5 * 1024 * 1024));
    await writeFile(notes, "not an image");
    await writeFile(extra, PNG_1X1);
    const badge = '[data-testid="attach-count"]';
    const count = async () => ((await overlay.$(badge)) ? textOf(overlay, badge) : null);
    const screenshot = () =>
      overlay.$eval('[data-testid="screenshot-button"]', (b) => ({
        disabled: b.disabled,
        label: b.getAttribute("aria-label"),
      }));
    const waitForCount = (n) =>
      pollUntil(async () => (await count()) === n, {
        timeoutMs: 10_000,
        message: `the attach badge never showed ${n}`,
      });

    // The file picker: the text file is left out.
    const picker = await overlay.$('[data-testid="file-input"]');
    await picker.uploadFile(small, notes, large);
    await waitForCount("2");
    assert.match((await screenshot()).label, /^(Screenshot|Selection) mode \((manual|auto)\) - 2\/6 files$/);
    assert.equal((await screenshot()).disabled, false);

    await overlay.click('[data-testid="attach-button"]');
    await overlay.waitForSelector('[data-testid="attachments-popover"]', { timeout: 5_000 });
    await waitForHeight(app, EXPANDED_HEIGHT, "with the attachments open: ");
    const listed = () =>
      overlay.$eval('[data-testid="attachments-popover"]', (popover) => ({
        title: popover.querySelector("h2")?.textContent,
        columns: popover.querySelector('[data-testid="attachment-list"]')?.dataset.columns,
        items: Array.from(popover.querySelectorAll('[data-testid="attachment-list"] > li'), (li) =>
          Array.from(li.querySelectorAll("span"), (s) => s.textContent).join(" | "),
        ),
        thumbnails: Array.from(popover.querySelectorAll("img"), (img) => img.src.slice(0, 22)),
        buttons: Array.from(popover.querySelectorAll(":scope > div:last-child button"), (b) => ({
          text: b.textContent,
          disabled: b.disabled,
        })),
      }));
    assert.deepEqual(await listed(), {
      title: "Attached Images (2/6)",
      columns: "1",
      items: ["small.png | 0.00 MB", "large.png | 1.50 MB"],
      thumbnails: ["data:image/png;base64,", "data:image/png;base64,"],
      buttons: [
        { text: "Add More Images", disabled: false },
        { text: "Remove All Images", disabled: false },
      ],
    });
    await pressEscape(overlay);
    await overlay.waitForSelector('[data-testid="attachments-popover"]', { hidden: true, timeout: 5_000 });
    await waitForHeight(app, BAR_HEIGHT, "after the attachments closed: ");

    // Pasting images: the page takes the paste over; a text paste stays the field's own.
    const image = (name, size = 2048) => ({ name, type: "image/png", size });
    assert.equal(await overlay.evaluate(pasteInto, INPUT, [image("p1.png"), image("p2.png"), image("p3.png")]), true);
    await waitForCount("5");
    assert.equal(await overlay.evaluate(pasteInto, INPUT, [{ text: "plain words" }]), false);
    // Two more: the sixth is attached, the seventh is not.
    assert.equal(await overlay.evaluate(pasteInto, INPUT, [image("p4.png", 300 * 1024), image("p5.png")]), true);
    await waitForCount("6");
    await picker.uploadFile(extra);
    await sleep(500); // reading a picked file takes less
    assert.equal(await count(), "6");
    assert.equal(await overlay.$(POPOVER), null, "a refused image is refused silently");
    const full = await screenshot();
    assert.equal(full.disabled, true);
    assert.match(full.label, / - 6\/6 files$/);

    await overlay.click('[data-testid="attach-button"]');
    await overlay.waitForSelector('[data-testid="attachments-popover"]', { timeout: 5_000 });
    assert.deepEqual(await listed(), {
      title: "Attached Images (6/6)",
      columns: "2",
      items: [
        "small.png | 0.00 MB",
        "large.png | 1.50 MB",
        "p1.png | 0.00 MB",
        "p2.png | 0.00 MB",
        "p3.png | 0.00 MB",
        "p4.png | 0.29 MB",
      ],
      thumbnails: Array(6).fill("data:image/png;base64,"),
      buttons: [
        { text: "Add More Images (6 max)", disabled: true },
        { text: "Remove All Images", disabled: false },
      ],
    });

    // Removing one makes room again.
    const removeButtons = await overlay.$$('[data-testid="attachment-list"] button[aria-label="Remove image"]');
    await removeButtons[1].click();
    await waitForCount("5");
    const fewer = await listed();
    assert.equal(fewer.title, "Attached Images (5/6)");
    assert.deepEqual(fewer.buttons[0], { text: "Add More Images", disabled: false });
    assert.ok(!fewer.items.some((item) => item.startsWith("large.png")));
    assert.equal((await screenshot()).disabled, false);

    await clickButton(overlay, "attachments-popover", "Remove All Images");
    await overlay.waitForSelector('[data-testid="attachments-popover"]', { hidden: true, timeout: 5_000 });
    assert.equal(await count(), null);
    await waitForHeight(app, BAR_HEIGHT, "after removing all images: ");
  });
});

// ---------------------------------------------------------------------------------------------
// 3 and 4: answers written to do harm, and answers that are broken

/** The corpus the renderer's own tests use, loaded from its TypeScript source. */
async function hostileAnswers() {
  const esbuild = requireFromUi("esbuild");
  const source = await readFile(join(repoRoot, "ui", "src", "components", "markdown", "hostile-corpus.ts"), "utf8");
  const { code } = await esbuild.transform(source, { loader: "ts", format: "esm" });
  const corpus = await import(`data:text/javascript;base64,${Buffer.from(code).toString("base64")}`);
  return corpus.HOSTILE_ANSWERS;
}

/** A loopback listener that counts every connection made to it. */
function startTrap() {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push(`${req.method} ${req.url}`);
    res.writeHead(200, { "Content-Type": "image/png" });
    res.end(PNG_1X1);
  });
  let connections = 0;
  server.on("connection", () => (connections += 1));
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({
        hostPort: `127.0.0.1:${server.address().port}`,
        connections: () => connections,
        seen,
        stop: () => {
          server.closeAllConnections();
          return new Promise((r) => server.close(r));
        },
      }),
    ),
  );
}

// Runs in the overlay page: what anything rendered under `rootSelector` could run or fetch
// (the checks of the renderer's own tests, here in a real browser). A drawn diagram may keep its
// style sheet as long as it loads nothing.
function unsafeFindings(rootSelector, trapHostPort) {
  const forbidden = new Set([
    "script", "iframe", "frame", "object", "embed", "style", "link", "meta", "base", "form", "img",
    "image", "video", "audio", "source", "foreignobject",
  ]);
  const urlAttributes = new Set([
    "src", "srcset", "href", "xlink:href", "action", "formaction", "poster", "background", "data", "ping", "cite",
  ]);
  const findings = [];
  const root = document.querySelector(rootSelector);
  if (!root) return [`nothing matches ${rootSelector}`];
  for (const element of root.querySelectorAll("*")) {
    const tag = element.localName.toLowerCase();
    if (tag === "style" && element.closest(".md-diagram-picture svg")) {
      if (/url\((?!['"]?#)|@import|127\.0\.0\.1/i.test(element.textContent)) {
        findings.push("a diagram's style loads something");
      }
    } else if (forbidden.has(tag)) {
      findings.push(`<${tag}> element`);
    }
    for (const attribute of element.attributes) {
      const name = attribute.name.toLowerCase();
      const value = attribute.value.replace(/[\s\u0000-\u001f]/g, "").toLowerCase();
      if (name.startsWith("on")) findings.push(`${name} handler on <${tag}>`);
      if (!urlAttributes.has(name) && name !== "style") continue;
      if (/javascript:|vbscript:|data:text\/html/.test(value)) findings.push(`script address in ${name} of <${tag}>`);
      const link = tag === "a" && name === "href" && /^(?:https?:\/\/|mailto:)/.test(value);
      if (value.includes(trapHostPort) && !link) findings.push(`${name} of <${tag}> points at the trap`);
      if (name === "style") {
        if (/url\((?!['"]?#)/.test(value)) findings.push(`url() in the style of <${tag}>`);
      } else if (!link && !value.startsWith("#")) {
        findings.push(`${name}="${attribute.value}" on <${tag}>`);
      }
    }
  }
  return findings;
}

// Runs in the overlay page: fires what a user's pointer and the page's loading would fire at
// every rendered element, and clicks every link, so that any handler left behind would run.
function provoke(rootSelector) {
  const root = document.querySelector(rootSelector);
  let fired = 0;
  for (const element of root.querySelectorAll("*")) {
    for (const type of ["mouseover", "mouseenter", "mousemove", "mousedown", "mouseup", "focus", "load", "error"]) {
      element.dispatchEvent(new Event(type, { bubbles: false, cancelable: true }));
      fired += 1;
    }
  }
  const clicks = [];
  for (const anchor of root.querySelectorAll("a[href]")) {
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    anchor.dispatchEvent(click);
    clicks.push({ href: anchor.getAttribute("href"), prevented: click.defaultPrevented });
  }
  return { fired, clicks };
}

// Runs in the overlay page: a script that runs anywhere in this page leaves a mark.
function setTraps() {
  window.__e2eRan = [];
  for (const name of ["alert", "confirm", "prompt", "print"]) {
    window[name] = (...args) => {
      window.__e2eRan.push(`${name}(${args.join(",")})`);
      console.log("e2e-script-ran", name, ...args);
    };
  }
}

const LINK_ANSWER = "Read [the docs](https://example.com/docs?from=e2e) first.";

/** Splits `text` into `parts` deltas of about the same length. */
function deltas(text, parts) {
  const size = Math.max(1, Math.ceil(text.length / parts));
  const out = [];
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out;
}

const TOO_LONG = "The answer is too long (more than 1000000 characters) and was not kept";
const NO_STREAM_TEXT = "The provider's answer stream carried no text";
const UNAUTHORIZED_BODY = JSON.stringify({
  error: { message: "Incorrect API key provided.", type: "invalid_request_error", code: "invalid_api_key" },
});
const UNAUTHORIZED = `API request failed: 401 Unauthorized - ${UNAUTHORIZED_BODY}`;
const prose = (chars) => {
  const paragraph = "The quick brown fox jumps over the lazy dog, again and again, in plain words. ".repeat(6) + "\n\n";
  return paragraph.repeat(Math.ceil(chars / paragraph.length)).slice(0, chars);
};

// What the local provider does for each question of the broken-answer cases.
const BROKEN = {
  "stream: not json": (res) => {
    res.writeHead(200, { "Content-Type": "text/event-stream" });
    res.end("this is not an event stream\n<html>nor JSON</html>\n");
  },
  "stream: empty body": (res) => {
    res.writeHead(200, { "Content-Type": "text/event-stream" });
    res.end();
  },
  "stream: no done marker": (res) => streamOpenAi(res, ["An answer ", "without its ", "done marker."], { done: false }),
  "stream: cut mid event": async (res) => {
    res.writeHead(200, { "Content-Type": "text/event-stream" });
    res.write(openAiDelta("The start of an answer"));
    await sleep(100);
    res.write('data: {"choices":[{"delta":{"content":"and then');
    await sleep(100);
    res.socket.destroy();
  },
  "stream: number at the answer path": (res) => {
    res.writeHead(200, { "Content-Type": "text/event-stream" });
    res.end(`data: {"choices":[{"delta":{"content":42}}]}\n\ndata: [DONE]\n\n`);
  },
  "stream: object at the answer path": (res) => {
    res.writeHead(200, { "Content-Type": "text/event-stream" });
    res.end(`data: {"choices":[{"delta":{"content":{"text":"hidden"}}}]}\n\ndata: [DONE]\n\n`);
  },
  "stream: gigantic": (res) => streamOpenAi(res, deltas(prose(3 * 1024 * 1024), 48), { intervalMs: 0 }),
  "stream: unauthorized": (res) => {
    res.writeHead(401, { "Content-Type": "application/json" });
    res.end(UNAUTHORIZED_BODY);
  },
  "whole: not json": (res) => {
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end("<html>Service Unavailable</html>");
  },
  "whole: empty body": (res) => {
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end();
  },
  "whole: number at the answer path": (res) => {
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end('{"choices":[{"message":{"role":"assistant","content":42}}]}');
  },
  "whole: object at the answer path": (res) => {
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end('{"choices":[{"message":{"role":"assistant","content":{"text":"hidden"}}}]}');
  },
  "whole: gigantic": (res) => {
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(openAiWhole(prose(4 * 1024 * 1024)));
  },
  "whole: unauthorized": (res) => {
    res.writeHead(401, { "Content-Type": "application/json" });
    res.end(UNAUTHORIZED_BODY);
  },
};

describe("answers the overlay must not trust", () => {
  let xvfb;
  let bus;
  let scratchDir;
  let trap;
  let server;
  let app;
  let streaming;
  let whole;
  let corpus;
  let openedLog;

  before(async () => {
    const { dir, dirs } = await scratch("overlay-hostile");
    scratchDir = dir;
    trap = await startTrap();
    // The corpus points its images and loaders at a port nobody listens on; here, at the trap.
    corpus = (await hostileAnswers()).map(({ name, text }) => ({
      name,
      text: text.replace(/127\.0\.0\.1:9(?!\d)/g, trap.hostPort),
    }));
    assert.ok(corpus.length > 20 && corpus.every((a) => !a.text.includes("127.0.0.1:9/")));

    server = await startProviderServer(async ({ question }, res) => {
      const hostile = /^hostile (\d+)$/.exec(question);
      if (hostile) return streamOpenAi(res, deltas(corpus[Number(hostile[1])].text, 4));
      if (question === "a link") return streamOpenAi(res, deltas(LINK_ANSWER, 3));
      const broken = BROKEN[question];
      if (broken) return broken(res);
      return streamOpenAi(res, [`Nothing planned for ${question}`]);
    });

    // Links leave through the desktop's opener: a stand-in on the app's PATH notes what it got.
    const bin = join(dir, "bin");
    await mkdir(bin, { recursive: true });
    openedLog = join(dir, "opened.log");
    await writeFile(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${openedLog}'\n`);
    await chmod(join(bin, "xdg-open"), 0o755);

    xvfb = await startXvfb({ width: 1280, height: 900 });
    bus = await startSessionBus({ display: xvfb.display });
    const key = freshKey("hostile");
    streaming = customProvider("Local stream", `${server.origin}/v1/`, "openai");
    whole = customProvider("Local whole", `${server.origin}/v1/`, "openai", { streaming: false });
    await storeProviders({
      display: xvfb.display,
      dirs,
      sessionBus: bus,
      providers: [
        { record: streaming, variables: { MODEL: "local-stream" }, key },
        { record: whole, variables: { MODEL: "local-whole" }, key },
      ],
      selected: streaming,
    });
    app = await launchApp({
      display: xvfb.display,
      ...dirs,
      sessionBus: bus,
      env: { PATH: `${bin}:${process.env.PATH}` },
    });
  });

  after(async () => {
    await app?.stop();
    await server?.stop();
    await trap?.stop();
    await bus?.stop();
    await xvfb?.stop();
    if (scratchDir) await rm(scratchDir, { recursive: true, force: true });
  });

  const opened = () =>
    readFile(openedLog, "utf8").then(
      (text) => text.split("\n").filter(Boolean),
      () => [],
    );

  it("hostile answers run nothing, load nothing and navigate nowhere; a clicked link leaves through the opener", async () => {
    const overlay = await overlayReady(app);
    const startUrl = overlay.url();
    const appScheme = new URL(startUrl).protocol;

    // Watched from outside the page too: console calls, dialogs, uncaught errors, requests and
    // navigations of every frame.
    const cdp = await overlay.target().createCDPSession();
    const seen = { console: [], dialogs: [], exceptions: [], requests: [], navigations: [] };
    cdp.on("Runtime.consoleAPICalled", (e) =>
      seen.console.push(e.args.map((a) => a.value ?? a.description ?? "").join(" ")),
    );
    cdp.on("Runtime.exceptionThrown", (e) =>
      seen.exceptions.push(e.exceptionDetails.exception?.description ?? e.exceptionDetails.text),
    );
    cdp.on("Page.javascriptDialogOpening", (e) => {
      seen.dialogs.push(`${e.type}: ${e.message}`);
      cdp.send("Page.handleJavaScriptDialog", { accept: false }).catch(() => {});
    });
    cdp.on("Network.requestWillBeSent", (e) => {
      if (!e.request.url.startsWith(appScheme)) seen.requests.push(e.request.url.slice(0, 120));
    });
    cdp.on("Page.frameNavigated", (e) => seen.navigations.push(e.frame.url));
    await cdp.send("Runtime.enable");
    await cdp.send("Page.enable");
    await cdp.send("Network.enable");
    await overlay.evaluate(setTraps);

    const problems = [];
    let math = 0;
    for (const [index, { name, text }] of corpus.entries()) {
      const state = await ask(overlay, `hostile ${index}`);
      if (state.error === null) await fieldCleared(overlay, name); // saved: the next one continues it
      if (state.error !== null) problems.push(`${name}: error ${state.error}`);
      if (!state.rendered) problems.push(`${name}: not rendered`);
      const findings = await overlay.evaluate(unsafeFindings, "#root", trap.hostPort);
      if (findings.length > 0) problems.push(`${name}: ${findings.join("; ")}`);
      const { clicks } = await overlay.evaluate(provoke, BODY);
      for (const click of clicks) {
        if (!click.prevented) problems.push(`${name}: a click on ${click.href} was not kept in the page`);
      }
      if (await overlay.$('[data-testid="render-failure"]')) problems.push(`${name}: the panel failed to render`);
      // Drawn for real here (jsdom cannot lay diagrams out): the checks above saw mermaid's SVG.
      const drawn = await overlay.evaluate(
        (selector) => {
          const body = document.querySelector(selector);
          return {
            diagrams: body.querySelectorAll('[data-diagram="drawn"] svg').length,
            math: body.querySelectorAll(".katex").length,
          };
        },
        BODY,
      );
      if (text.includes("```mermaid") && drawn.diagrams === 0) problems.push(`${name}: no diagram was drawn`);
      math += drawn.math;
    }
    assert.deepEqual(problems, []);
    assert.ok(math > 0, "KaTeX typeset none of the formulas");

    // Every hostile answer again, at once, as the stored conversation's messages.
    await closeAnswer(overlay);
    await overlay.click('[data-testid="conversation-button"]');
    await overlay.waitForSelector('[data-testid="conversation-popover"] .md-root', { timeout: 10_000 });
    assert.equal(await textOf(overlay, '[data-testid="conversation-count"]'), String(corpus.length * 2));
    const waiting = '[data-testid="conversation-popover"] [data-diagram="waiting"]';
    await pollUntil(async () => (await overlay.$$(waiting)).length === 0, {
      timeoutMs: 30_000,
      message: "the stored diagrams were never drawn",
    });
    assert.deepEqual(await overlay.evaluate(unsafeFindings, '[data-testid="conversation-popover"]', trap.hostPort), []);
    await overlay.evaluate(provoke, '[data-testid="conversation-popover"] [data-testid="message-list"]');
    await clickButton(overlay, "conversation-popover", "New Chat");
    await overlay.waitForSelector('[data-testid="conversation-popover"]', { hidden: true, timeout: 5_000 });

    // A link clicked with the mouse opens outside; the panel stays where it is.
    await ask(overlay, "a link");
    await overlay.click(`${BODY} a`);
    await pollUntil(async () => (await opened()).includes("https://example.com/docs?from=e2e"), {
      timeoutMs: 10_000,
      message: async () => `the link never reached the opener: ${JSON.stringify(await opened())}`,
    });
    await closeAnswer(overlay);

    await sleep(500); // late loads and timers of the last answers
    assert.deepEqual(await overlay.evaluate(() => window.__e2eRan), []);
    assert.deepEqual(seen.dialogs, []);
    assert.deepEqual(seen.console.filter((line) => line.includes("e2e-script-ran")), []);
    assert.deepEqual(seen.exceptions, []);
    assert.deepEqual(seen.requests, []);
    assert.deepEqual(seen.navigations, []);
    assert.equal(overlay.url(), startUrl);
    assert.equal(trap.connections(), 0, `requests reached the trap: ${JSON.stringify(trap.seen)}`);
    // Only web and mail addresses went out, each as its own argument.
    const urls = await opened();
    assert.ok(urls.length >= 2, JSON.stringify(urls));
    for (const url of urls) assert.match(url, /^(https?:\/\/[^\s]+|mailto:[^\s]+)$/);
    await cdp.detach();
  });

  // `error`: the text of the popover's error box (after "Error: "); `answer`: a clear answer.
  const cases = [
    { question: "stream: not json", error: NO_STREAM_TEXT },
    { question: "stream: empty body", error: NO_STREAM_TEXT },
    { question: "stream: no done marker", answer: "An answer without its done marker." },
    {
      question: "stream: cut mid event",
      error: /^Error reading stream: Failed to read response body: .+/,
      partial: "The start of an answer",
    },
    { question: "stream: number at the answer path", error: NO_STREAM_TEXT },
    { question: "stream: object at the answer path", error: NO_STREAM_TEXT },
    { question: "stream: gigantic", error: TOO_LONG },
    { question: "stream: unauthorized", error: UNAUTHORIZED },
    { provider: "whole", question: "whole: not json", error: /^Failed to parse non-streaming response: .*JSON/ },
    {
      provider: "whole",
      question: "whole: empty body",
      error: "Failed to parse non-streaming response: Unexpected end of JSON input",
    },
    { provider: "whole", question: "whole: number at the answer path", answer: "42" },
    {
      provider: "whole",
      question: "whole: object at the answer path",
      error: 'Failed to parse non-streaming response: the value at "choices[0].message.content" is an object, not text',
    },
    { provider: "whole", question: "whole: gigantic", error: TOO_LONG },
    { provider: "whole", question: "whole: unauthorized", error: UNAUTHORIZED },
  ];

  it("broken answers end in a clear error or a clear answer; failures keep the question and save nothing", async () => {
    let overlay = await overlayReady(app);
    if (await overlay.$('[data-testid="conversation-button"]')) {
      await overlay.click('[data-testid="conversation-button"]');
      await clickButton(overlay, "conversation-popover", "New Chat");
    }
    let provider = "stream";
    for (const c of cases) {
      if ((c.provider ?? "stream") !== provider) {
        provider = c.provider ?? "stream";
        await selectChatProvider(app, provider === "whole" ? whole : streaming);
        overlay = await overlayReady(app);
      }
      const label = `${c.question}: `;
      const before = await messageCount(app);
      const state = await ask(overlay, c.question);
      await assertResponsive(overlay, c.question);
      if (c.answer !== undefined) {
        assert.equal(state.error, null, label + state.error);
        assert.equal(state.text, c.answer, label);
        const saved = await pollUntil(
          () =>
            readDatabase(app, (db) =>
              db.prepare("SELECT role, content FROM messages WHERE content IN (?, ?) ORDER BY timestamp").all(c.question, c.answer),
            ).then((rows) => (rows.length === 2 ? rows : null)),
          { timeoutMs: 10_000, message: `${label}the exchange was never saved` },
        );
        assert.deepEqual(saved, [
          { role: "user", content: c.question },
          { role: "assistant", content: c.answer },
        ]);
        await fieldCleared(overlay, label);
      } else {
        assert.ok(state.error !== null, `${label}no error shown: ${JSON.stringify({ ...state, states: undefined })}`);
        assert.ok(state.error.startsWith("Error: "), label + state.error);
        const text = state.error.slice("Error: ".length);
        if (c.error instanceof RegExp) assert.match(text, c.error, label);
        else assert.equal(text, c.error, label);
        if (c.partial) assert.equal(state.text, c.partial, label);
        // Everything stays for a retry, and nothing of it is stored.
        assert.equal(state.input, c.question, label);
        await sleep(300); // a save would have been written by now
        assert.equal(await messageCount(app), before, `${label}something was saved`);
        assert.equal(
          await readDatabase(app, (db) => db.prepare("SELECT COUNT(*) AS n FROM messages WHERE content = ?").get(c.question).n),
          0,
          label,
        );
      }
      await closeAnswer(overlay);
      await assertResponsive(overlay, `closing ${c.question}`);
    }
  });
});
