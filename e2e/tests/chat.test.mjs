// A question typed into the real overlay and answered by a streaming provider on this machine:
// a custom provider of the openai family against mock-llm (an OpenAI-compatible mock server from
// npm) in its streaming mode, and one of the anthropic family against a small server here that
// speaks Anthropic's event format. The providers are set up the way the dashboard does it (the
// stored list, the dashboard's context, the keyring for the key); the app is then restarted so
// that the overlay reads all of it, the key from the keyring, as at any start.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import http from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import {
  callAppContext,
  launchApp,
  pollUntil,
  readAppContext,
  sleep,
  startSessionBus,
  startXvfb,
} from "../lib/harness.mjs";
import {
  customProvider,
  questionOf,
  selectChatProvider,
  slowMockLlmConfig,
  startMockLlm,
  startProviderServer,
  storeProviders,
  streamOpenAi,
} from "../lib/providers.mjs";

const OPENAI_KEY = `sk-e2e-openai-${randomBytes(8).toString("hex")}`;
const ANTHROPIC_KEY = `sk-ant-e2e-${randomBytes(8).toString("hex")}`;

// mock-llm answers a request carrying the right key with the question and the model it was
// asked for, cut into 6-character deltas 60 ms apart; any other request gets its 401 error.
const mockConfig = (key) =>
  slowMockLlmConfig(key, {
    model: "{{jmes request body.model}}",
    content: "You asked: {{jmes request body.messages[-1].content[0].text}}. Answered by {{jmes request body.model}}.",
  });

// Anthropic's streamed message: named events, a ping, text deltas under delta.text, usage and stop.
const CLAUDE_DELTAS = ["Bonjour", ", ", "voici ", "la ", "réponse ", "— ", "en ", "morceaux", "."];
// A question holding this word is answered with a few deltas and then Anthropic's error event.
const OVERLOADED = "[overloaded]";
const CUT_DELTAS = ["Le début ", "de la ", "réponse"];

function startAnthropicServer() {
  const received = [];
  const server = http.createServer((req, res) => {
    const parts = [];
    req.on("data", (d) => parts.push(d));
    req.on("end", async () => {
      const body = JSON.parse(Buffer.concat(parts).toString());
      received.push({ path: req.url, headers: req.headers, body });
      res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
      const send = (event, data) => res.write(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`);
      send("message_start", {
        type: "message_start",
        message: { id: "msg_e2e", type: "message", role: "assistant", content: [], model: "claude-e2e", usage: { input_tokens: 12, output_tokens: 1 } },
      });
      send("content_block_start", { type: "content_block_start", index: 0, content_block: { type: "text", text: "" } });
      send("ping", { type: "ping" });
      if (questionOf(body).includes(OVERLOADED)) {
        // Anthropic's overload: an error event inside the 200 stream, after some text.
        for (const text of CUT_DELTAS) {
          await sleep(60);
          send("content_block_delta", { type: "content_block_delta", index: 0, delta: { type: "text_delta", text } });
        }
        send("error", { type: "error", error: { type: "overloaded_error", message: "Overloaded" } });
        res.end();
        return;
      }
      for (const text of CLAUDE_DELTAS) {
        await sleep(60);
        send("content_block_delta", { type: "content_block_delta", index: 0, delta: { type: "text_delta", text } });
      }
      send("content_block_stop", { type: "content_block_stop", index: 0 });
      send("message_delta", { type: "message_delta", delta: { stop_reason: "end_turn" }, usage: { output_tokens: 15 } });
      send("message_stop", { type: "message_stop" });
      res.end();
    });
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({
        origin: `http://127.0.0.1:${server.address().port}`,
        received,
        stop: () => {
          server.closeAllConnections();
          return new Promise((r) => server.close(r));
        },
      }),
    ),
  );
}

// A template that gives its images as a bare list of Base64 texts, naming no type: what it gets
// must be PNG data.
function imagesAsListProvider(origin) {
  return {
    id: `custom-${Date.now()}-${randomBytes(4).toString("hex")}`,
    isCustom: true,
    name: "Images as a list",
    curl: [
      `curl "${origin}/api/chat"`,
      '-H "Authorization: Bearer {{API_KEY}}"',
      `-d '{"model": "{{MODEL}}", "messages": [{"role": "user", "content": "{{TEXT}}", "images": ["{{IMAGE}}"]}]}'`,
    ].join(" \\\n  "),
    responseContentPath: "message.content",
    streaming: true,
  };
}

// Runs in the overlay page: a 16×12 picture of one colour as Chromium's own JPEG.
function jpegOfOneColour() {
  const canvas = document.createElement("canvas");
  canvas.width = 16;
  canvas.height = 12;
  const context = canvas.getContext("2d");
  context.fillStyle = "rgb(200, 50, 20)";
  context.fillRect(0, 0, 16, 12);
  return canvas.toDataURL("image/jpeg", 0.95).split(",")[1];
}

// Runs in the overlay page: the size and middle pixel of an image, decoded by Chromium.
async function decodeInPage(base64, type) {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const bitmap = await createImageBitmap(new Blob([bytes], { type }));
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext("2d");
  context.drawImage(bitmap, 0, 0);
  const pixel = Array.from(context.getImageData(bitmap.width >> 1, bitmap.height >> 1, 1, 1).data);
  return { width: bitmap.width, height: bitmap.height, pixel };
}

// Runs in the overlay page: records the answer's text at every change of the popover, so that
// the test sees how it grew, not only how it ended.
function recordAnswer() {
  const text = () => {
    const body = document.querySelector('[data-testid="answer-body"]');
    const rendered = body?.querySelector(".md-root") ?? body?.querySelector("p.whitespace-pre-wrap");
    return rendered?.textContent ?? "";
  };
  window.__e2eAnswers = [];
  const observer = new MutationObserver(() => {
    const now = text();
    const seen = window.__e2eAnswers;
    if (now !== "" && seen[seen.length - 1] !== now) seen.push(now);
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });
}

function answerState() {
  const input = document.querySelector('[data-testid="overlay-input"]');
  return {
    popover: document.querySelector('[data-testid="answer-popover"]') !== null,
    loading: input?.disabled ?? null,
    error: document.querySelector('[data-testid="answer-body"] [role="alert"]')?.textContent ?? null,
    seen: window.__e2eAnswers,
  };
}

describe("a question asked in the overlay, answered by a streaming provider", () => {
  let xvfb;
  let bus;
  let dir;
  let dirs;
  let mock;
  let anthropic;
  let app;
  let openai;
  let claude;
  let listServer;
  let typeless;

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), "ostrel-e2e-chat-"));
    dirs = { configHome: join(dir, "config"), dataHome: join(dir, "data"), cacheHome: join(dir, "cache") };
    xvfb = await startXvfb({ width: 1280, height: 900 });
    bus = await startSessionBus({ display: xvfb.display });
    mock = await startMockLlm(dir, mockConfig(OPENAI_KEY));
    anthropic = await startAnthropicServer();
    openai = customProvider("Mock LLM", `${mock.origin}/v1/`, "openai");
    claude = customProvider("Local Anthropic", anthropic.origin, "anthropic");
    listServer = await startProviderServer((_request, res) => streamOpenAi(res, ["I see ", "a picture."]));
    typeless = imagesAsListProvider(listServer.origin);

    await storeProviders({
      display: xvfb.display,
      dirs,
      sessionBus: bus,
      providers: [
        { record: openai, variables: { MODEL: "mock-model-1" }, key: OPENAI_KEY },
        { record: claude, variables: { MODEL: "claude-e2e" }, key: ANTHROPIC_KEY },
        { record: typeless, variables: { MODEL: "vision-e2e" }, key: OPENAI_KEY },
      ],
      selected: openai,
    });
    app = await launchApp({ display: xvfb.display, ...dirs, sessionBus: bus });
  });

  after(async () => {
    await app?.stop();
    await mock?.stop();
    await anthropic?.stop();
    await listServer?.stop();
    await bus?.stop();
    await xvfb?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  async function ask(question) {
    const overlay = await app.page("main");
    await overlay.evaluate(recordAnswer);
    const input = '[data-testid="overlay-input"]';
    await overlay.waitForSelector(`${input}:not([disabled])`, { timeout: 30_000 });
    await overlay.focus(input);
    await overlay.keyboard.type(question);
    await overlay.keyboard.press("Enter");
    let last;
    return pollUntil(
      async () => {
        last = await overlay.evaluate(answerState);
        return last.popover && last.loading === false ? last : null;
      },
      { timeoutMs: 30_000, intervalMs: 50, message: () => `the answer never finished: ${JSON.stringify(last)}` },
    );
  }

  /** Every recorded state is a longer start of the final answer: fragments came in order. */
  function assertGrewInOrder(seen, final, minimumSteps) {
    assert.equal(seen[seen.length - 1], final);
    for (let i = 1; i < seen.length; i += 1) {
      assert.ok(seen[i].length > seen[i - 1].length && final.startsWith(seen[i - 1]), `step ${i}: ${JSON.stringify(seen)}`);
    }
    assert.ok(seen.length >= minimumSteps, `the answer appeared in ${seen.length} steps: ${JSON.stringify(seen)}`);
  }

  it("the openai family: mock-llm's streamed deltas fill the answer in order", async () => {
    const overlay = await app.page("main");
    const context = await pollUntil(
      async () => {
        const now = await readAppContext(overlay);
        return now?.secretsReady && now.secretsBackend === "keyring" ? now : null;
      },
      { timeoutMs: 30_000, message: "the overlay never loaded its secrets from the keyring" },
    );
    assert.equal(context.selectedAIProvider.provider, openai.id);

    const question = "What is the capital of France";
    const state = await ask(question);
    assert.equal(state.error, null);
    // The key came from the keyring (mock-llm answers 401 otherwise), MODEL from the store.
    assertGrewInOrder(state.seen, `You asked: ${question}. Answered by mock-model-1.`, 4);
  });

  it("the anthropic family: text deltas of Anthropic's event stream fill the answer in order", async () => {
    const dashboard = await app.page("dashboard");
    const overlay = await app.page("main");
    await callAppContext(dashboard, "onSetSelectedAIProvider", { provider: claude.id, variables: {} });
    await pollUntil(async () => (await readAppContext(overlay)).selectedAIProvider.provider === claude.id, {
      timeoutMs: 15_000,
      message: "the overlay kept the previous provider",
    });
    if (await overlay.$('[data-testid="close-answer"]')) await overlay.click('[data-testid="close-answer"]');

    const question = 'Say "bonjour" \\ in French';
    const state = await ask(question);
    assert.equal(state.error, null);
    assertGrewInOrder(state.seen, CLAUDE_DELTAS.join(""), 4);

    const request = anthropic.received.at(-1);
    assert.equal(request.path, "/v1/messages");
    assert.equal(request.headers["x-api-key"], ANTHROPIC_KEY);
    assert.equal(request.headers["anthropic-version"], "2023-06-01");
    assert.equal(request.headers["content-type"], "application/json");
    assert.equal(request.body.model, "claude-e2e");
    assert.equal(request.body.stream, true);
    assert.equal(request.body.max_tokens, 1024);
    assert.match(request.body.system, /IMPORTANT - Formatting Rules/);
    assert.deepEqual(request.body.messages.at(-1), {
      role: "user",
      content: [{ type: "text", text: question }],
    });
  });

  const messageRows = async () => {
    assert.equal((await app.invoke("dashboard", "sql.load", { db: "sqlite:ostrel.db" })).ok, true);
    const answer = await app.invoke("dashboard", "sql.select", {
      db: "sqlite:ostrel.db",
      query: "SELECT role, content FROM messages ORDER BY timestamp, id",
      values: [],
    });
    assert.equal(answer.ok, true, answer.error);
    return answer.value;
  };

  async function freshAnswer(record) {
    await selectChatProvider(app, record);
    const overlay = await app.page("main");
    if (await overlay.$('[data-testid="close-answer"]')) await overlay.click('[data-testid="close-answer"]');
    // A failed question stays in the field for a retry.
    const input = '[data-testid="overlay-input"]';
    await overlay.waitForSelector(`${input}:not([disabled])`, { timeout: 30_000 });
    await overlay.focus(input);
    await overlay.keyboard.down("Control");
    await overlay.keyboard.press("KeyA");
    await overlay.keyboard.up("Control");
    await overlay.keyboard.press("Backspace");
    return overlay;
  }

  it("an error event inside the 200 stream ends the answer as the provider's error: the text before it stays shown, nothing is saved", async () => {
    await freshAnswer(claude);
    const before = await messageRows();
    assert.ok(before.length >= 2, "the earlier answers were saved");

    const state = await ask(`Tell me more ${OVERLOADED}`);
    assert.equal(state.error, "Error: The provider reported an error: Overloaded (overloaded_error)");
    assert.equal(state.seen.at(-1), CUT_DELTAS.join(""), "the text that arrived is still on screen");
    // Saving follows the answer's end at once; give a wrong save the time to land.
    await sleep(1500);
    assert.deepEqual(await messageRows(), before, "the cut answer or its question was saved");
  });

  it("an attached JPEG goes to the anthropic family as image/jpeg, to a template naming no type as PNG", async () => {
    const overlay = await freshAnswer(claude);
    const jpeg = await overlay.evaluate(jpegOfOneColour);
    assert.equal(Buffer.from(jpeg, "base64").subarray(0, 3).toString("hex"), "ffd8ff");
    const file = join(dir, "photo.jpg");
    await writeFile(file, Buffer.from(jpeg, "base64"));

    const attach = async () => {
      const picker = await overlay.$('[data-testid="file-input"]');
      await picker.uploadFile(file);
      await pollUntil(async () => (await overlay.$('[data-testid="attach-count"]')) !== null, {
        timeoutMs: 10_000,
        message: "the picked JPEG was never attached",
      });
    };

    await attach();
    let state = await ask("What colour is this");
    assert.equal(state.error, null);
    const sent = anthropic.received.at(-1).body.messages.at(-1).content;
    assert.deepEqual(sent, [
      { type: "text", text: "What colour is this" },
      { type: "image", source: { type: "base64", media_type: "image/jpeg", data: jpeg } },
    ]);

    await freshAnswer(typeless);
    if (!(await overlay.$('[data-testid="attach-count"]'))) await attach();
    state = await ask("And this one");
    assert.equal(state.error, null);
    assert.equal(state.seen.at(-1), "I see a picture.");
    const request = listServer.received.at(-1);
    assert.equal(request.path, "/api/chat");
    const [image] = request.body.messages.at(-1).images;
    assert.equal(request.body.messages.at(-1).images.length, 1);
    assert.equal(Buffer.from(image, "base64").subarray(0, 8).toString("hex"), "89504e470d0a1a0a", "not PNG data");
    const decoded = await overlay.evaluate(decodeInPage, image, "image/png");
    assert.equal(decoded.width, 16);
    assert.equal(decoded.height, 12);
    const [r, g, b, a] = decoded.pixel;
    assert.ok(Math.abs(r - 200) < 12 && Math.abs(g - 50) < 12 && Math.abs(b - 20) < 12 && a === 255, `pixel ${decoded.pixel}`);
  });
});
