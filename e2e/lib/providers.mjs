// Chat providers for tests of the real app: custom providers stored the way the dashboard stores
// them, with their keys in the keyring, and peers that answer them on this machine (mock-llm from
// npm, or a small server of the test's own speaking OpenAI's or another wire format).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { writeFile } from "node:fs/promises";
import http from "node:http";
import { join } from "node:path";

import { callAppContext, freePort, launchApp, pollUntil, readAppContext, repoRoot, sleep } from "./harness.mjs";

export const MOCK_LLM = join(repoRoot, "e2e", "node_modules", "@dwmkerr", "mock-llm", "dist", "main.js");

// What the add-provider dialog stores for a name, a base URL and a body family.
const CHAT_MESSAGES =
  '[{"role": "system", "content": "{{SYSTEM_PROMPT}}"}, {"role": "user", "content": [{"type": "text", "text": "{{TEXT}}"}, {"type": "image_url", "image_url": {"url": "data:image/png;base64,{{IMAGE}}"}}]}]';
const CLAUDE_MESSAGES =
  '[{"role": "user", "content": [{"type": "text", "text": "{{TEXT}}"}, {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "{{IMAGE}}"}}]}]';
const continued = (...parts) => parts.join(" \\\n  ");

/**
 * A custom chat provider record as the add-provider dialog stores it. `streaming: false` is the
 * dialog's switch for providers that answer with one JSON document.
 */
export function customProvider(name, baseUrl, apiFormat = "openai", { streaming = true } = {}) {
  const base = baseUrl.replace(/\/+$/, "");
  const curl =
    apiFormat === "anthropic"
      ? continued(
          `curl "${base}/v1/messages"`,
          '-H "x-api-key: {{API_KEY}}"',
          '-H "anthropic-version: 2023-06-01"',
          '-H "content-type: application/json"',
          `-d '{"model": "{{MODEL}}", "system": "{{SYSTEM_PROMPT}}", "messages": ${CLAUDE_MESSAGES}, "max_tokens": 1024}'`,
        )
      : continued(
          `curl "${base}/chat/completions"`,
          '-H "Content-Type: application/json"',
          '-H "Authorization: Bearer {{API_KEY}}"',
          `-d '{"model": "{{MODEL}}", "messages": ${CHAT_MESSAGES}}'`,
        );
  return {
    id: `custom-${Date.now()}-${randomBytes(4).toString("hex")}`,
    isCustom: true,
    name,
    curl,
    responseContentPath: "choices[0].message.content",
    streaming,
    apiFormat,
  };
}

/** A fresh key nobody else uses. */
export const freshKey = (label) => `sk-e2e-${label}-${randomBytes(8).toString("hex")}`;

/** Quits through the core, as the tray's exit does, so that the profile is written out. */
export async function quitApp(app) {
  const answer = await app.invoke("main", "exit_app").catch((e) => ({ ok: "disconnected", error: e.message }));
  assert.notEqual(answer.ok, false, `exit_app was rejected: ${answer.error}`);
  assert.equal(await app.waitForExit(30_000), 0, app.stderr());
  await app.stop({ keepDirs: true });
}

/**
 * Stores `providers` ({ record, variables, key }) in an app started on `dirs` and `sessionBus`,
 * selects `selected` (a record) and quits: the next launch on the same folders and bus loads them
 * as at any start, the keys from the keyring.
 */
export async function storeProviders({ display, dirs, sessionBus, providers, selected }) {
  const setup = await launchApp({ display, ...dirs, sessionBus });
  try {
    const dashboard = await setup.page("dashboard");
    await pollUntil(async () => (await readAppContext(dashboard))?.secretsReady, {
      timeoutMs: 30_000,
      message: "the dashboard's context never got ready",
    });
    await dashboard.evaluate(
      (records, variables) => {
        localStorage.setItem("curl_custom_ai_providers", JSON.stringify(records));
        localStorage.setItem("configured_provider_variables", JSON.stringify(variables));
      },
      providers.map((p) => p.record),
      Object.fromEntries(providers.map((p) => [p.record.id, { variables: p.variables ?? {} }])),
    );
    for (const { record, key } of providers) {
      if (key === undefined) continue;
      const stored = await setup.invoke("dashboard", "secrets.set", { key: `${record.id}/API_KEY`, value: key });
      assert.deepEqual(stored, { ok: true, value: null });
    }
    // The providers page reloads its context after adding, then selects.
    await callAppContext(dashboard, "loadData");
    await callAppContext(dashboard, "onSetSelectedAIProvider", { provider: selected.id, variables: {} });
    assert.equal((await readAppContext(dashboard)).selectedAIProvider.provider, selected.id);
  } finally {
    await quitApp(setup);
  }
}

/** Selects another chat provider from the dashboard and waits until the overlay uses it. */
export async function selectChatProvider(app, record) {
  const dashboard = await app.page("dashboard");
  await callAppContext(dashboard, "onSetSelectedAIProvider", { provider: record.id, variables: {} });
  let last;
  await pollUntil(
    async () => {
      last = await readAppContext(await app.page("main"));
      return last?.secretsReady && last.selectedAIProvider.provider === record.id;
    },
    { timeoutMs: 30_000, message: () => `the overlay kept ${JSON.stringify(last?.selectedAIProvider)}` },
  );
}

/**
 * mock-llm's configuration for a slow stream (6-character deltas 60 ms apart) that answers only a
 * request carrying `key` (others get OpenAI's 401 error). `content` is the answer's text as it
 * stands inside a JSON string; it may use mock-llm's `{{jmes request ...}}` templates, as may
 * `model`.
 */
export function slowMockLlmConfig(key, { content, model = "mock" }) {
  return `streaming:
  chunkSize: 6
  chunkIntervalMs: 60
rules:
  - path: "/v1/chat/completions"
    method: "POST"
    match: "@"
    response:
      status: 401
      content: '{"error":{"message":"Incorrect API key provided.","type":"invalid_request_error","code":"invalid_api_key"}}'
  - path: "/v1/chat/completions"
    method: "POST"
    match: "headers.authorization == 'Bearer ${key}'"
    response:
      status: 200
      content: |
        {"id":"chatcmpl-e2e","object":"chat.completion","model":"${model}","choices":[{"message":{"role":"assistant","content":"${content}"},"finish_reason":"stop"}]}
`;
}

/**
 * mock-llm on a free loopback port with `configYaml` as its configuration; resolves once it
 * answers /health. A test process that dies takes it along.
 */
export async function startMockLlm(dir, configYaml) {
  const port = await freePort();
  const config = join(dir, `mock-llm-${port}.yaml`);
  await writeFile(config, configYaml);
  const child = spawn(process.execPath, [MOCK_LLM, "--config", config], {
    cwd: dir,
    env: { ...process.env, HOST: "127.0.0.1", PORT: String(port) },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const killOnExit = () => child.kill("SIGKILL");
  process.once("exit", killOnExit);
  child.once("exit", () => process.off("exit", killOnExit));
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const origin = `http://127.0.0.1:${port}`;
  await pollUntil(
    async () => {
      if (child.exitCode !== null) throw new Error(`mock-llm exited:\n${output}`);
      return (await fetch(`${origin}/health`)).ok;
    },
    { timeoutMs: 20_000, message: () => `mock-llm never answered /health:\n${output}` },
  );
  return {
    origin,
    output: () => output,
    stop: async () => {
      if (child.exitCode !== null) return;
      child.kill("SIGTERM");
      await new Promise((resolve) => child.once("exit", resolve));
    },
  };
}

/** The text the user typed, from a chat request body of the openai or anthropic family. */
export function questionOf(body) {
  const content = body?.messages?.at(-1)?.content;
  if (typeof content === "string") return content;
  return Array.isArray(content) ? (content.find((part) => part?.type === "text")?.text ?? "") : "";
}

/** One server-sent event of OpenAI's chat stream carrying `text` as its delta. */
export function openAiDelta(text, { id = "chatcmpl-e2e", finish = null } = {}) {
  const chunk = {
    id,
    object: "chat.completion.chunk",
    model: "e2e",
    choices: [{ index: 0, delta: { content: text }, finish_reason: finish }],
  };
  return `data: ${JSON.stringify(chunk)}\n\n`;
}

/** OpenAI's whole (not streamed) chat answer with `content` at choices[0].message.content. */
export function openAiWhole(content) {
  return JSON.stringify({
    id: "chatcmpl-e2e",
    object: "chat.completion",
    model: "e2e",
    choices: [{ index: 0, message: { role: "assistant", content }, finish_reason: "stop" }],
  });
}

/**
 * Streams `deltas` as OpenAI's events, `intervalMs` apart, then "[DONE]" (unless `done` is false)
 * and ends the response.
 */
export async function streamOpenAi(res, deltas, { intervalMs = 20, done = true } = {}) {
  res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
  for (const text of deltas) {
    if (res.destroyed) return;
    res.write(openAiDelta(text));
    await sleep(intervalMs);
  }
  if (done) res.write("data: [DONE]\n\n");
  res.end();
}

/**
 * A provider of the test's own on a free loopback port. `respond(request, res)` answers each
 * request; `request` is { method, path, headers, body (parsed JSON, or the text when it is not
 * JSON), question }. Every request is kept in `received`.
 */
export function startProviderServer(respond) {
  const received = [];
  const server = http.createServer((req, res) => {
    const parts = [];
    req.on("data", (d) => parts.push(d));
    req.on("end", async () => {
      const text = Buffer.concat(parts).toString("utf8");
      let body = text;
      try {
        body = JSON.parse(text);
      } catch {
        // kept as text
      }
      const request = { method: req.method, path: req.url, headers: req.headers, body, question: questionOf(body) };
      received.push(request);
      try {
        await respond(request, res);
      } catch (e) {
        if (!res.headersSent) res.writeHead(500, { "Content-Type": "text/plain" });
        res.end(`the test server failed: ${e?.stack ?? e}`);
      }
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
