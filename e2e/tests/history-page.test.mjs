// The dashboard's chat history pages in the real app, clicked through as a user would: three
// questions asked from the overlay are listed under today's heading; a search, "Select All" and
// a delete of the two shown; the third opened, continued with a new question, downloaded (the
// file in the download folder compared with the export rule) and opened in the overlay. The
// deletion reaches the overlay, whose next answer does not bring a deleted conversation back.
// A title holding markup stays text everywhere.
import assert from "node:assert/strict";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { findFile, launchApp, pollUntil, readAppContext, repoRoot, startSessionBus, startXvfb } from "../lib/harness.mjs";
import { customProvider, freshKey, questionOf, startProviderServer, storeProviders, streamOpenAi } from "../lib/providers.mjs";

const requireFromUi = createRequire(join(repoRoot, "ui", "package.json"));
const Database = requireFromUi("better-sqlite3");

const INPUT = '[data-testid="overlay-input"]';
const SHOTS = process.env.OSTREL_E2E_SHOTS ?? null;

const answerTo = (question) => `Answer to ${question}, **bold** part.`;
const answerText = (question) => `Answer to ${question}, bold part.`;

// The first title holds markup that would run if it were ever parsed as HTML.
const KEPT = 'Alpha <img src=x onerror="window.__pwned=1"> kiwi';
const GONE = ["Bravo mango", "Charlie mango"];
const FOLLOW_UP = "Delta follow-up";

function storedConversations(db) {
  return db
    .prepare("SELECT id, title, created_at, updated_at FROM conversations ORDER BY created_at")
    .all()
    .map((c) => ({
      ...c,
      messages: db.prepare("SELECT role, content FROM messages WHERE conversation_id = ? ORDER BY timestamp, id").all(c.id),
    }));
}

/** The first element matching `selector` whose trimmed text is `text`, once there is one. */
async function byText(page, selector, text, timeout = 15_000) {
  const handle = await page.waitForFunction(
    (sel, wanted) => [...document.querySelectorAll(sel)].find((e) => e.textContent.trim() === wanted) ?? null,
    { timeout },
    selector,
    text,
  );
  return handle.asElement();
}

function panelState() {
  const input = document.querySelector('[data-testid="overlay-input"]');
  const body = document.querySelector('[data-testid="answer-body"]');
  return {
    input: input?.value ?? null,
    loading: input?.disabled ?? null,
    answer: body?.querySelector(".md-root")?.textContent ?? null,
    count: document.querySelector('[data-testid="conversation-count"]')?.textContent ?? null,
  };
}

/** What the dashboard shows: the list page's days and cards, or the conversation view. */
function dashboardState() {
  const text = (e) => e?.textContent ?? null;
  const dialog = document.querySelector('[role="dialog"]');
  return {
    path: location.pathname,
    title: text(document.querySelector("h1")),
    description: text(document.querySelector("header p")),
    days: [...document.querySelectorAll('[data-testid="day-heading"]')].map(text),
    cards: [...document.querySelectorAll('[data-testid="conversation-card"]')].map((card) => ({
      id: card.dataset.conversationId,
      title: text(card.querySelector('[data-testid="conversation-title"]')),
      badges: [...card.querySelectorAll("span.rounded-full")].map(text),
      selected: card.getAttribute("aria-pressed") === "true",
    })),
    bar: text(document.querySelector('[data-testid="selection-bar"] span')),
    selectAll: text(document.querySelector('[data-testid="select-all"]'))?.trim() ?? null,
    dialog: dialog
      ? {
          title: text(dialog.querySelector("h2")),
          text: text(dialog.querySelector("p")),
          buttons: [...dialog.querySelectorAll("button")].map((b) => ({ text: b.textContent.trim(), disabled: b.disabled })),
        }
      : null,
    messages: [...document.querySelectorAll('[data-testid="conversation-message"]')].map((m) => ({
      role: m.dataset.role,
      text: text(m.querySelector(".md-root")),
      bold: text(m.querySelector(".md-root strong")),
      time: text(m.querySelector("span.rounded-full")),
    })),
    buttons: [...document.querySelectorAll("header button")].map((b) => ({ text: b.textContent.trim(), title: b.title, disabled: b.disabled })),
    screenshotTitle: document.querySelector('[data-testid="conversation-footer"] button[title*="mode ("]')?.title ?? null,
    injected: document.querySelectorAll("#root img[src='x'], body > img").length,
    pwned: window.__pwned ?? null,
  };
}

describe("the chat history pages", () => {
  let xvfb;
  let bus;
  let dir;
  let downloads;
  let provider;
  let app;
  let overlay;
  let dashboard;
  let db;

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), "ostrel-e2e-history-"));
    const dirs = { configHome: join(dir, "config"), dataHome: join(dir, "data"), cacheHome: join(dir, "cache") };
    downloads = join(dir, "downloads");
    // The download folder the core asks the desktop for.
    await mkdir(dirs.configHome, { recursive: true });
    await writeFile(join(dirs.configHome, "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
    xvfb = await startXvfb({ width: 1600, height: 1000 });
    bus = await startSessionBus({ display: xvfb.display });
    provider = await startProviderServer((request, res) => streamOpenAi(res, [answerTo(request.question)]));
    const record = customProvider("Local", `${provider.origin}/v1/`, "openai");
    await storeProviders({
      display: xvfb.display,
      dirs,
      sessionBus: bus,
      providers: [{ record, variables: { MODEL: "local-model" }, key: freshKey("history") }],
      selected: record,
    });
    app = await launchApp({ display: xvfb.display, ...dirs, sessionBus: bus });
    overlay = await app.page("main");
    dashboard = await app.page("dashboard");
    for (const page of [overlay, dashboard]) {
      await pollUntil(async () => (await readAppContext(page))?.secretsReady, {
        timeoutMs: 30_000,
        message: "a window's context never got ready",
      });
    }
    const file = await pollUntil(() => findFile(app.configHome, "ostrel.db"), { timeoutMs: 30_000 });
    db = new Database(file, { fileMustExist: true });
    db.pragma("busy_timeout = 5000");
  });

  after(async () => {
    db?.close();
    await app?.stop();
    await provider?.stop();
    await bus?.stop();
    await xvfb?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  async function waitFor(page, fn, check, what, timeoutMs = 20_000) {
    let last;
    return pollUntil(
      async () => {
        last = await page.evaluate(fn);
        return check(last) ? last : null;
      },
      { timeoutMs, intervalMs: 50, message: () => `${what}: ${JSON.stringify(last)}` },
    );
  }
  const onDashboard = (check, what) => waitFor(dashboard, dashboardState, check, what);
  const onPanel = (check, what) => waitFor(overlay, panelState, check, what, 30_000);

  async function shoot(name) {
    if (SHOTS) await dashboard.screenshot({ path: join(SHOTS, `history-${name}.png`) });
  }

  async function ask(question) {
    await overlay.waitForSelector(`${INPUT}:not([disabled])`, { timeout: 30_000 });
    await overlay.focus(INPUT);
    await overlay.evaluate((selector) => document.querySelector(selector).select(), INPUT);
    await overlay.keyboard.type(question);
    await overlay.keyboard.press("Enter");
    await onPanel((s) => s.loading === false && s.answer === answerText(question) && s.input === "", `the answer to ${question}`);
  }

  async function startOver() {
    await overlay.evaluate(() => window.dispatchEvent(new CustomEvent("newConversation")));
    await onPanel((s) => s.count === null && s.answer === null, "a new conversation");
  }

  it("lists, searches, selects, deletes, then continues, downloads and reopens the kept conversation", async () => {
    for (const [i, question] of [KEPT, ...GONE].entries()) {
      if (i > 0) await startOver();
      await ask(question);
    }
    await pollUntil(() => storedConversations(db).length === 3, { message: "three conversations were not stored" });
    const stored = Object.fromEntries(storedConversations(db).map((c) => [c.title, c]));

    // The dashboard (loaded on "/chats" since the start, hidden) shown, the list newest first
    // under today's heading.
    const shown = await app.invoke("main", "open_dashboard");
    assert.equal(shown.ok, true, shown.error);
    await (await byText(dashboard, "nav a", "Chats")).click();
    const today = await dashboard.evaluate(() =>
      new Date().toLocaleDateString("en-US", { weekday: "short", month: "short", day: "numeric" }),
    );
    let state = await onDashboard((s) => s.cards.length === 3, "the list of three");
    assert.equal(state.title, "All conversations");
    assert.deepEqual(state.days, [today]);
    assert.deepEqual(
      state.cards.map((c) => c.title),
      [...GONE].reverse().concat(KEPT),
    );
    for (const card of state.cards) {
      assert.equal(card.badges[0], "2 messages");
      assert.match(card.badges[1], /^(0[1-9]|1[0-2]):[0-5]\d (AM|PM)$/);
    }
    assert.deepEqual([state.injected, state.pwned], [0, null]);
    await shoot("list");

    // A search, then "Select All" over what it shows.
    const search = await dashboard.waitForSelector('input[placeholder="Search conversations..."]');
    await search.type("MANGO");
    state = await onDashboard((s) => s.cards.length === 2, "the search for mango");
    assert.deepEqual(state.cards.map((c) => c.title), [...GONE].reverse());
    await (await byText(dashboard, "button", "Select")).click();
    await (await byText(dashboard, "button", "Select All")).click();
    state = await onDashboard((s) => s.bar !== null, "the selection bar");
    assert.equal(state.bar, "2 conversations selected");
    assert.equal(state.selectAll, "Deselect All");
    assert.deepEqual(state.cards.map((c) => c.selected), [true, true]);
    await shoot("selected");

    await (await byText(dashboard, '[data-testid="selection-bar"] button', "Delete")).click();
    state = await onDashboard((s) => s.dialog !== null, "the confirmation");
    assert.equal(state.dialog.title, "Delete 2 Conversations");
    assert.equal(state.dialog.text, "Are you sure you want to delete 2 conversations? This action cannot be undone.");
    assert.deepEqual(
      state.dialog.buttons.filter((b) => b.text === "Cancel" || b.text === "Delete"),
      [
        { text: "Cancel", disabled: false },
        { text: "Delete", disabled: false },
      ],
    );
    await (await byText(dashboard, '[role="dialog"] button', "Delete")).click();
    await onDashboard((s) => s.dialog === null && s.bar === null, "the list after the delete");
    assert.deepEqual(
      storedConversations(db).map((c) => c.title),
      [KEPT],
    );
    // The overlay's current conversation was among them: it left it, and its next answer starts anew.
    await onPanel((s) => s.count === null && s.answer === null, "the overlay after the deletion");
    await ask("Echo after the delete");
    const afterDelete = storedConversations(db).map((c) => c.title);
    assert.deepEqual(afterDelete.sort(), [KEPT, "Echo after the delete"].sort());

    // Clearing the search shows the kept conversation again.
    await search.click({ clickCount: 3 });
    await dashboard.keyboard.press("Backspace");
    state = await onDashboard((s) => s.cards.some((c) => c.title === KEPT), "the kept conversation listed");

    // The conversation view.
    const kept = stored[KEPT];
    await dashboard.click(`[data-conversation-id="${kept.id}"]`);
    state = await onDashboard((s) => s.messages.length === 2, "the conversation view");
    assert.equal(state.path, `/chats/view/${kept.id}`);
    assert.equal(state.title, KEPT);
    assert.equal(state.description, "2 messages in this conversation");
    assert.deepEqual(state.days, [today]);
    assert.deepEqual(
      state.messages.map((m) => [m.role, m.text, m.bold]),
      [
        ["user", KEPT, null],
        ["assistant", answerText(KEPT), "bold"],
      ],
    );
    assert.deepEqual(
      state.buttons.filter((b) => b.title).map((b) => [b.text, b.title]),
      [
        ["Open in Overlay", "Open this conversation in overlay"],
        ["Download", "Download conversation as markdown"],
        ["Delete", "Delete conversation"],
      ],
    );
    assert.match(state.screenshotTitle, /^(Screenshot|Selection) mode \(\w+\) - 0\/6 files$/);
    assert.deepEqual([state.injected, state.pwned], [0, null]);

    // Continued with a new question from the footer.
    await dashboard.type('[data-testid="conversation-input"]', FOLLOW_UP);
    await dashboard.keyboard.press("Enter");
    state = await onDashboard(
      (s) => s.messages.length === 4 && s.messages[3].text === answerText(FOLLOW_UP),
      "the follow-up's answer in the view",
    );
    assert.equal(state.description, "4 messages in this conversation");
    await pollUntil(() => storedConversations(db).find((c) => c.id === kept.id)?.messages.length === 4, {
      message: "the follow-up was not saved",
    });
    const request = provider.received.findLast((r) => r.question === FOLLOW_UP);
    assert.deepEqual(
      request.body.messages.slice(-3).map((m) => questionOf({ messages: [m] })),
      [KEPT, answerTo(KEPT), FOLLOW_UP],
    );
    await shoot("view");

    // Downloaded through the core into the download folder, as the export rule writes it.
    await (await byText(dashboard, "header button", "Download")).click();
    await byText(dashboard, "header button", "Downloaded");
    const name = "alpha__img_src_x.md";
    const saved = await pollUntil(() => readFile(join(downloads, name), "utf8").catch(() => null), {
      message: () => `no ${name} in ${downloads}`,
    });
    const record = storedConversations(db).find((c) => c.id === kept.id);
    const [created, updated] = await dashboard.evaluate(
      (a, b) => [new Date(a).toLocaleString(), new Date(b).toLocaleString()],
      record.created_at,
      record.updated_at,
    );
    const expected =
      `# ${KEPT}\n\n**Created:** ${created}\n**Updated:** ${updated}\n**Messages:** 4\n\n---\n\n` +
      record.messages.map((m) => `## ${m.role.toUpperCase()}: ${m.content}\n`).join("\n");
    assert.equal(saved, expected);
    await byText(dashboard, "header button", "Download");

    // Opened in the overlay.
    await (await byText(dashboard, "header button", "Open in Overlay")).click();
    await byText(dashboard, "header button", "Attached");
    await onPanel((s) => s.count === "4", "the conversation of four messages in the overlay");
    await byText(dashboard, "header button", "Open in Overlay");
  });
});
