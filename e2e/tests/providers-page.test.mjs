// The providers and setup pages of the real dashboard, used as a user clicks through them: a
// custom provider of the openai family is added against mock-llm, its key typed, a model taken
// from mock-llm's /v1/models, tested, saved and chosen on the setup page; the overlay then gets
// its answer. The key must be in the keyring of the private session and in no file of the
// profile. Wrong keys against local servers answering 401 show the red badge with the status,
// for both body families.
import assert from "node:assert/strict";
import { mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { launchApp, pollUntil, readAppContext, startSessionBus, startXvfb } from "../lib/harness.mjs";
import { freshKey, quitApp, slowMockLlmConfig, startMockLlm, startProviderServer } from "../lib/providers.mjs";

const SERVICE = "app.ostrel.desktop";
const KEY = freshKey("providers-page");
const SCREENSHOTS = process.env.OSTREL_E2E_SCREENSHOTS ?? tmpdir();

const UNAUTHORIZED = '{"error":{"message":"Incorrect API key provided.","type":"invalid_request_error","code":"invalid_api_key"}}';

// mock-llm answers chat and the model list only for KEY; the last matching rule wins.
const mockConfig = `${slowMockLlmConfig(KEY, {
  model: "{{jmes request body.model}}",
  content: "You asked: {{jmes request body.messages[-1].content[0].text}}. Answered by {{jmes request body.model}}.",
})}  - path: "/v1/models"
    method: "GET"
    match: "@"
    response:
      status: 401
      content: '${UNAUTHORIZED}'
  - path: "/v1/models"
    method: "GET"
    match: "headers.authorization == 'Bearer ${KEY}'"
    response:
      status: 200
      content: |
        {"object":"list","data":[{"id":"mock-small","object":"model","owned_by":"e2e"},{"id":"mock-large","object":"model","owned_by":"e2e","context_window":128000}]}
`;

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

/** Every file under `dirs` holding `needle`, and how many files were read. */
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

const literal = (text) => (text.includes('"') ? `'${text}'` : `"${text}"`);

/** The one element matching `xpath`, waited for. */
async function element(page, xpath, { timeoutMs = 15_000 } = {}) {
  return pollUntil(
    async () => {
      const found = await page.$x(xpath);
      return found.length > 0 ? found[0] : null;
    },
    { timeoutMs, message: `nothing matched ${xpath}` },
  );
}

const buttonNamed = (name, within = "") => `${within}//button[normalize-space()=${literal(name)}]`;
const cardOf = (name) => `//*[@data-provider=${literal(name)}]`;

async function click(page, xpath) {
  const handle = await element(page, xpath);
  await handle.click();
}

/** Clicks the sidebar entry and waits for the page's title. */
async function openPage(page, entry, title) {
  await click(page, `//nav//a[normalize-space()=${literal(entry)}]`);
  await element(page, `//h1[normalize-space()=${literal(title)}]`);
}

async function typeInto(page, xpath, text, { clear = false } = {}) {
  const field = await element(page, xpath);
  if (clear) {
    await field.click({ clickCount: 3 });
    await page.keyboard.press("Backspace");
  }
  await field.type(text);
}

/** Options of the open selection list, as shown. */
async function openOptions(page, triggerXpath) {
  await click(page, triggerXpath);
  await element(page, "//*[@role='option']");
  return page.$$eval('[role="option"]', (items) => items.map((i) => i.textContent.trim()));
}

/** The badge of the last connection test once there is one: { success, text }. */
function testBadge(page, cardName) {
  return pollUntil(
    () =>
      page.evaluate((name) => {
        const badge = document.querySelector(`[data-provider="${name}"] [data-testid="test-result"]`);
        return badge ? { success: badge.dataset.success === "true", text: badge.textContent.trim() } : null;
      }, cardName),
    { timeoutMs: 30_000, message: `no test result on ${cardName}` },
  );
}

async function screenshot(page, name) {
  const path = join(SCREENSHOTS, `ostrel-${name}.png`);
  await page.screenshot({ path });
  return path;
}

describe("the providers and setup pages, clicked through", () => {
  let xvfb;
  let bus;
  let dir;
  let dirs;
  let mock;
  let anthropic;
  let app;

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), "ostrel-e2e-providers-"));
    dirs = { configHome: join(dir, "config"), dataHome: join(dir, "data"), cacheHome: join(dir, "cache") };
    xvfb = await startXvfb({ width: 1600, height: 1000 });
    bus = await startSessionBus({ display: xvfb.display });
    mock = await startMockLlm(dir, mockConfig);
    // An anthropic-family server refusing every key, as the real one does.
    anthropic = await startProviderServer((request, res) => {
      res.writeHead(401, { "Content-Type": "application/json" });
      res.end('{"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}}');
    });
    app = await launchApp({ display: xvfb.display, ...dirs, sessionBus: bus });
  });

  after(async () => {
    await app?.stop();
    await mock?.stop();
    await anthropic?.stop();
    await bus?.stop();
    await xvfb?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it("adds a provider, lists its models, tests, saves, chooses it and gets an answer; the key is only in the keyring", async () => {
    const dashboard = await app.page("dashboard");
    await pollUntil(async () => (await readAppContext(dashboard))?.secretsBackend === "keyring", {
      timeoutMs: 30_000,
      message: "the dashboard never loaded its secrets from the keyring",
    });

    await openPage(dashboard, "Providers", "Providers");
    assert.equal(await dashboard.$('[data-testid="secrets-memory-notice"]'), null, "a keyring is there");
    await screenshot(dashboard, "providers-page");

    await click(dashboard, buttonNamed("Add Provider", "//header"));
    await element(dashboard, "//*[@role='dialog']//h2[normalize-space()='Add Custom Provider']");
    await typeInto(dashboard, "//input[@id='add-provider-name']", "Mock LLM");
    await typeInto(dashboard, "//input[@id='add-provider-url']", `${mock.origin}/v1/`);
    await screenshot(dashboard, "add-provider-dialog");
    await click(dashboard, buttonNamed("Add Provider", "//*[@role='dialog']"));
    await pollUntil(async () => (await dashboard.$('[role="dialog"]')) === null, { message: "the dialog stayed open" });

    const card = cardOf("Mock LLM");
    await element(dashboard, `//section[@aria-label='Custom Providers']${card}`);
    assert.ok(await dashboard.$x(`${card}//*[normalize-space()='Not Configured']`).then((h) => h.length === 1));
    await click(dashboard, `${card}//button[@aria-expanded]`);
    const keyField = `${card}//input[@data-variable='API_KEY']`;
    assert.equal(await (await element(dashboard, keyField)).evaluate((e) => e.type), "password");
    await typeInto(dashboard, keyField, KEY);

    // The key typed, the model field becomes a choice from mock-llm's list.
    const trigger = `${card}//*[@data-testid='model-select']`;
    await element(dashboard, trigger);
    assert.deepEqual(await openOptions(dashboard, trigger), [
      "mock-large — 128K context",
      "mock-small",
      "Other… (type manually)",
    ]);
    await click(dashboard, "//*[@role='option'][normalize-space()='mock-large — 128K context']");
    await pollUntil(
      async () => (await dashboard.$eval('[data-testid="model-select"]', (e) => e.textContent)).includes("mock-large"),
      { message: "the model was not chosen" },
    );

    await click(dashboard, buttonNamed("Test", card));
    const passed = await testBadge(dashboard, "Mock LLM");
    assert.equal(passed.success, true, passed.text);
    assert.match(passed.text, /^\d+ms$/);

    await click(dashboard, buttonNamed("Save", card));
    await element(dashboard, `${card}//*[normalize-space()='Configured']`);
    await screenshot(dashboard, "providers-saved");

    const context = await readAppContext(dashboard);
    const provider = context.customAiProviders.find((p) => p.name === "Mock LLM");
    assert.ok(provider, JSON.stringify(context.customAiProviders));
    assert.equal(provider.apiFormat, "openai");
    const stored = await dashboard.evaluate(() => JSON.parse(localStorage.getItem("configured_provider_variables")));
    assert.deepEqual(stored[provider.id], { variables: { MODEL: "mock-large" } });
    await pollUntil(async () => (await bus.secretTool(["lookup", "server", SERVICE, "user", `${provider.id}/API_KEY`])).stdout === KEY, {
      message: "the key never reached the keyring",
    });

    // The setup page offers it as the language model.
    await openPage(dashboard, "Setup", "Setup");
    const languageModel = "//section[@aria-label='Language Model']//*[@role='combobox']";
    const offered = await openOptions(dashboard, languageModel);
    assert.ok(offered.includes("Mock LLM"), JSON.stringify(offered));
    await click(dashboard, "//*[@role='option'][normalize-space()='Mock LLM']");
    await element(dashboard, "//section[@aria-label='Image Provider']");
    await screenshot(dashboard, "setup-page");

    const overlay = await app.page("main");
    await pollUntil(async () => (await readAppContext(overlay))?.selectedAIProvider.provider === provider.id, {
      message: "the overlay never took the chosen provider",
    });
    const input = '[data-testid="overlay-input"]';
    await overlay.waitForSelector(`${input}:not([disabled])`, { timeout: 30_000 });
    await overlay.focus(input);
    await overlay.keyboard.type("Which provider is this");
    await overlay.keyboard.press("Enter");
    let last;
    await pollUntil(
      async () => {
        last = await overlay.evaluate(() => ({
          loading: document.querySelector('[data-testid="overlay-input"]')?.disabled ?? null,
          text: document.querySelector('[data-testid="answer-body"]')?.textContent ?? null,
        }));
        return last.loading === false && last.text ? last : null;
      },
      { timeoutMs: 30_000, message: () => `no answer: ${JSON.stringify(last)}` },
    );
    assert.match(last.text, /You asked: Which provider is this\. Answered by mock-large\./);

    await quitApp(app);
    const { hits, read } = await filesHolding([dirs.configHome, dirs.dataHome, dirs.cacheHome], KEY);
    assert.ok(read > 10, `only ${read} files were read`);
    assert.deepEqual(hits, [], "the key is on disk in the clear");
    app = await launchApp({ display: xvfb.display, ...dirs, sessionBus: bus });
  });

  it("a wrong key against local servers answering 401 shows the red badge with the status", async () => {
    const dashboard = await app.page("dashboard");
    await pollUntil(async () => (await readAppContext(dashboard))?.secretsReady, { message: "no context" });
    await openPage(dashboard, "Providers", "Providers");

    // The provider saved before: the key is read back from the keyring, then replaced by a wrong one.
    const card = cardOf("Mock LLM");
    await click(dashboard, `${card}//button[@aria-expanded]`);
    const keyField = `${card}//input[@data-variable='API_KEY']`;
    assert.equal(await (await element(dashboard, keyField)).evaluate((e) => e.value), KEY);
    await typeInto(dashboard, keyField, "sk-wrong", { clear: true });
    // mock-llm refuses the list: the model is typed by hand again.
    await element(dashboard, `${card}//input[@data-variable='MODEL']`);
    await click(dashboard, buttonNamed("Test", card));
    const refused = await testBadge(dashboard, "Mock LLM");
    assert.equal(refused.success, false);
    // The status, then the start of mock-llm's error body, cut at 30 characters.
    assert.equal(refused.text, '401 Unauthorized — {"error":{"');

    // The anthropic family: a refused key is a failure, not a reachable endpoint.
    await click(dashboard, buttonNamed("Add Provider", "//header"));
    await typeInto(dashboard, "//input[@id='add-provider-name']", "Local Anthropic");
    await click(dashboard, "//*[@role='dialog']//*[@role='radio'][normalize-space()='Anthropic']");
    await typeInto(dashboard, "//input[@id='add-provider-url']", anthropic.origin);
    await click(dashboard, buttonNamed("Add Provider", "//*[@role='dialog']"));
    const claude = cardOf("Local Anthropic");
    await click(dashboard, `${claude}//button[@aria-expanded]`);
    await typeInto(dashboard, `${claude}//input[@data-variable='API_KEY']`, "sk-ant-wrong");
    await click(dashboard, buttonNamed("Test", claude));
    const anthropicRefused = await testBadge(dashboard, "Local Anthropic");
    assert.equal(anthropicRefused.success, false);
    assert.match(anthropicRefused.text, /^401 Unauthorized — /);
    const request = anthropic.received.at(-1);
    assert.equal(request.path, "/v1/messages");
    assert.equal(request.headers["x-api-key"], "sk-ant-wrong");
    await screenshot(dashboard, "providers-refused");

    await click(dashboard, "//*[@role='tab'][normalize-space()='STT Providers']");
    await element(dashboard, "//section[@aria-label='Local Models']//*[normalize-space()='Local Whisper (STT)']");
    await element(dashboard, `//section[@aria-label='Built-in Providers']${cardOf("OpenAI Whisper")}`);
    assert.deepEqual(await dashboard.$x(cardOf("Local Whisper (Offline)")), [], "the local provider has its own card");
    await screenshot(dashboard, "providers-speech");
  });
});

describe("the providers page without a keyring", () => {
  let xvfb;
  let app;

  before(async () => {
    xvfb = await startXvfb({ width: 1600, height: 1000 });
    // No session bus at all: the harness's default.
    app = await launchApp({ display: xvfb.display });
  });

  after(async () => {
    await app?.stop();
    await xvfb?.stop();
  });

  it("says above the cards that keys are kept in memory only", async () => {
    const dashboard = await app.page("dashboard");
    await pollUntil(async () => (await readAppContext(dashboard))?.secretsInMemoryOnly, {
      timeoutMs: 30_000,
      message: "the dashboard never saw that there is no keyring",
    });
    await openPage(dashboard, "Providers", "Providers");
    const notice = await element(dashboard, "//*[@data-testid='secrets-memory-notice']");
    assert.match(await notice.evaluate((e) => e.textContent), /kept in memory only/);
    const aboveTabs = await dashboard.evaluate(() => {
      const shown = document.querySelector('[data-testid="secrets-memory-notice"]');
      const tabs = document.querySelector('[role="tablist"]');
      return Boolean(shown.compareDocumentPosition(tabs) & Node.DOCUMENT_POSITION_FOLLOWING);
    });
    assert.ok(aboveTabs, "the notice is not above the cards");
    await screenshot(dashboard, "providers-memory-only");
  });
});
