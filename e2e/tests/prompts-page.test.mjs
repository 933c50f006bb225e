// The dashboard's system prompts page in the real app, clicked through as a user would: a prompt
// created there becomes the selected card and the active system prompt, and the overlay's next
// question carries it to the provider (a recording server of the test's own, configured as a
// custom provider). Names and texts holding markup are shown as text and run nothing.
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { launchApp, pollUntil, readAppContext, startSessionBus, startXvfb } from "../lib/harness.mjs";
import { customProvider, freshKey, startProviderServer, storeProviders, streamOpenAi } from "../lib/providers.mjs";

const KEY = freshKey("prompts");
const DB = "sqlite:ostrel.db";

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

/** What the page shows: its cards in order, the open dialog, the error banner. */
function pageState() {
  const dialog = document.querySelector('[role="dialog"]');
  return {
    title: document.querySelector("h1")?.textContent ?? null,
    cards: [...document.querySelectorAll('[data-testid="prompt-card"]')].map((card) => ({
      id: Number(card.dataset.promptId),
      name: card.querySelector("h3")?.textContent ?? null,
      text: card.querySelector("p")?.textContent ?? null,
      selected: card.getAttribute("aria-pressed") === "true",
      marked: card.querySelector('[data-testid="prompt-selected-mark"]') !== null,
    })),
    dialog: dialog
      ? {
          title: dialog.querySelector("h2")?.textContent ?? null,
          text: dialog.textContent,
          buttons: [...dialog.querySelectorAll("button")].map((b) => ({ text: b.textContent.trim(), disabled: b.disabled })),
        }
      : null,
    error: document.querySelector('[data-testid="prompts-error"]')?.textContent ?? null,
    // Any element that markup in a stored text could have made.
    injected: document.querySelectorAll("#root img, #root script, #root iframe, body > img").length,
    pwned: window.__pwned ?? null,
  };
}

describe("the system prompts page", () => {
  let xvfb;
  let bus;
  let dir;
  let server;
  let app;
  let dashboard;

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), "ostrel-e2e-prompts-"));
    const dirs = { configHome: join(dir, "config"), dataHome: join(dir, "data"), cacheHome: join(dir, "cache") };
    xvfb = await startXvfb({ width: 1600, height: 1000 });
    bus = await startSessionBus({ display: xvfb.display });
    server = await startProviderServer((request, res) => streamOpenAi(res, ["Aye", ", ", "captain."]));
    const recorder = customProvider("Recorder", `${server.origin}/v1`, "openai");
    await storeProviders({
      display: xvfb.display,
      dirs,
      sessionBus: bus,
      providers: [{ record: recorder, variables: { MODEL: "recorder-1" }, key: KEY }],
      selected: recorder,
    });
    app = await launchApp({ display: xvfb.display, ...dirs, sessionBus: bus });
    dashboard = await app.page("dashboard");
    await pollUntil(async () => (await readAppContext(dashboard))?.secretsReady, {
      timeoutMs: 30_000,
      message: "the dashboard's context never got ready",
    });
    await (await byText(dashboard, "nav a", "System prompts")).click();
    await byText(dashboard, "h1", "System Prompts");
  });

  after(async () => {
    await app?.stop();
    await server?.stop();
    await bus?.stop();
    await xvfb?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  const state = () => dashboard.evaluate(pageState);

  async function waitForState(check, message) {
    let last;
    return pollUntil(
      async () => {
        last = await state();
        return check(last) ? last : null;
      },
      { timeoutMs: 15_000, message: () => `${message}: ${JSON.stringify(last)}` },
    );
  }

  async function fillDialog(name, text) {
    const nameField = await dashboard.waitForSelector('[role="dialog"] input');
    const textField = await dashboard.waitForSelector('[role="dialog"] textarea');
    for (const [field, value] of [
      [nameField, name],
      [textField, text],
    ]) {
      await field.click({ clickCount: 3 });
      await dashboard.keyboard.down("Control");
      await dashboard.keyboard.press("KeyA");
      await dashboard.keyboard.up("Control");
      await dashboard.keyboard.press("Backspace");
      await field.type(value);
    }
  }

  async function openMenu(cardId, item) {
    await dashboard.click(`[data-prompt-id="${cardId}"] button[aria-haspopup="menu"]`);
    await (await byText(dashboard, '[role="menuitem"]', item)).click();
  }

  const storedRows = async () => {
    assert.equal((await app.invoke("dashboard", "sql.load", { db: DB })).ok, true);
    const answer = await app.invoke("dashboard", "sql.select", {
      db: DB,
      query: "SELECT id, name, prompt FROM system_prompts ORDER BY id",
      values: [],
    });
    assert.equal(answer.ok, true, answer.error);
    return answer.value;
  };

  it("a created prompt is the selected card at once, and the overlay's next question carries it as system prompt", async () => {
    // The built-in prompt seeded at the first start is the selected one.
    const start = await waitForState((s) => s.cards.length === 1 && s.cards[0].selected, "the seeded prompt was not shown selected");
    assert.equal(start.cards[0].name, "Ostrel");
    assert.equal(start.cards[0].marked, true);

    await (await byText(dashboard, "button", "Create New")).click();
    const empty = await waitForState((s) => s.dialog !== null, "the dialog did not open");
    assert.equal(empty.dialog.title, "Create System Prompt");
    assert.match(empty.dialog.text, /Define a new AI behavior and personality\./);
    assert.deepEqual(
      empty.dialog.buttons.filter((b) => b.text === "Cancel" || b.text === "Create"),
      [
        { text: "Cancel", disabled: false },
        { text: "Create", disabled: true },
      ],
    );

    const text = "You are Captain Lumen, keeper of the north light. Answer as a lighthouse keeper would.";
    await fillDialog("Lighthouse keeper", text);
    await (await byText(dashboard, '[role="dialog"] button', "Create")).click();

    const created = await waitForState(
      (s) => s.dialog === null && s.cards.some((c) => c.name === "Lighthouse keeper" && c.selected),
      "the new prompt never became the selected card",
    );
    assert.deepEqual(
      created.cards.map((c) => [c.name, c.selected, c.marked]),
      [
        ["Ostrel", false, false],
        ["Lighthouse keeper", true, true],
      ],
    );
    const row = (await storedRows()).find((r) => r.name === "Lighthouse keeper");
    assert.equal(row.prompt, text);
    assert.deepEqual(
      await dashboard.evaluate(() => [localStorage.getItem("system_prompt"), localStorage.getItem("selected_system_prompt_id")]),
      [text, String(row.id)],
    );

    const overlay = await app.page("main");
    await pollUntil(async () => (await readAppContext(overlay))?.systemPrompt === text, {
      timeoutMs: 15_000,
      message: "the overlay never took the new active prompt",
    });
    const input = '[data-testid="overlay-input"]';
    await overlay.waitForSelector(`${input}:not([disabled])`, { timeout: 30_000 });
    await overlay.focus(input);
    await overlay.keyboard.type("Is the light on tonight?");
    await overlay.keyboard.press("Enter");
    const request = await pollUntil(() => server.received.find((r) => r.question === "Is the light on tonight?"), {
      timeoutMs: 30_000,
      message: () => `no question reached the provider: ${JSON.stringify(server.received)}`,
    });
    assert.equal(request.headers.authorization, `Bearer ${KEY}`);
    const system = request.body.messages[0];
    assert.equal(system.role, "system");
    // The response settings' instructions follow the base prompt.
    assert.ok(system.content.startsWith(`${text} `), system.content);
  });

  it("markup in a name or text is shown as text through create, edit and delete, and runs nothing", async () => {
    const hostileName = `<img src=x onerror="window.__pwned='name'">Markup`;
    const hostileText = `<script>window.__pwned='text'</script><iframe src="https://example.com"></iframe>`;
    await (await byText(dashboard, "button", "Create New")).click();
    await fillDialog(hostileName, hostileText);
    await (await byText(dashboard, '[role="dialog"] button', "Create")).click();
    const created = await waitForState(
      (s) => s.dialog === null && s.cards.some((c) => c.name === hostileName),
      "the prompt holding markup was not shown",
    );
    const card = created.cards.find((c) => c.name === hostileName);
    assert.equal(card.text, hostileText);
    assert.equal(card.selected, true);
    assert.equal(created.injected, 0);
    assert.equal(created.pwned, null);

    // Editing through the card's menu fills the dialog and does not change the selection.
    await openMenu(card.id, "Edit");
    const editing = await waitForState((s) => s.dialog?.title === "Edit System Prompt", "the edit dialog did not open");
    assert.match(editing.dialog.text, /Update your system prompt details below\./);
    assert.deepEqual(
      await dashboard.evaluate(() => [
        document.querySelector('[role="dialog"] input').value,
        document.querySelector('[role="dialog"] textarea').value,
      ]),
      [hostileName, hostileText],
    );
    await fillDialog(hostileName, `${hostileText} edited`);
    await (await byText(dashboard, '[role="dialog"] button', "Update")).click();
    await waitForState(
      (s) => s.dialog === null && s.cards.some((c) => c.id === card.id && c.text === `${hostileText} edited`),
      "the edit never reached the card",
    );

    await openMenu(card.id, "Delete");
    const deleting = await waitForState((s) => s.dialog?.title === "Delete System Prompt", "the delete dialog did not open");
    assert.ok(deleting.dialog.text.includes(`Are you sure you want to delete "${hostileName}"?`), deleting.dialog.text);
    assert.match(deleting.dialog.text, /This action cannot be undone\. This will permanently delete the system prompt from the database\./);
    await (await byText(dashboard, '[role="dialog"] button', "Delete")).click();
    const after = await waitForState(
      (s) => s.dialog === null && !s.cards.some((c) => c.id === card.id),
      "the deleted prompt stayed on the page",
    );
    assert.deepEqual(
      after.cards.map((c) => [c.name, c.selected]),
      [
        ["Ostrel", false],
        ["Lighthouse keeper", false],
      ],
    );
    assert.equal(after.injected, 0);
    assert.equal(after.pwned, null);
    assert.equal((await storedRows()).some((r) => r.id === card.id), false);
    // The stored active text is the copy taken when the prompt was selected: an edit does not
    // rewrite it, and it stays after the delete until another card is chosen.
    assert.equal(await dashboard.evaluate(() => localStorage.getItem("system_prompt")), hostileText);
  });
});
