// The connection test and the model list against a real local server that answers badly:
// markup, server errors, nothing, a list of many megabytes, no server at all, or silence.
import type { ServerResponse } from "node:http";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/bus/testing";
import { routeHttpToNode, startTestServer, type ReceivedRequest, type TestServer } from "@/engine/chat/testing";
import { CHAT_COMPLETIONS_BODY, CHAT_HEADERS, lines } from "./catalogues";
import { MAX_MODELS_BODY_BYTES, fetchAvailableModels, testProviderConnection } from "./connection";

const VALUES = { API_KEY: "sk-test", MODEL: "m" };

const templateAt = (origin: string) =>
  lines(`curl ${origin}/v1/chat/completions`, ...CHAT_HEADERS, `-d '${CHAT_COMPLETIONS_BODY}'`);

let server: TestServer | null = null;
let fake: FakeBridge | null = null;

afterEach(async () => {
  vi.useRealTimers();
  fake?.uninstall();
  await server?.close();
  server = null;
  fake = null;
});

async function serve(handler: (request: ReceivedRequest, res: ServerResponse) => void | Promise<void>): Promise<TestServer> {
  server = await startTestServer(handler);
  fake = installFakeBridge();
  routeHttpToNode(fake);
  return server;
}

function answer(status: number, type: string, body: string) {
  return (_: ReceivedRequest, res: ServerResponse) => {
    res.writeHead(status, { "Content-Type": type });
    res.end(body);
  };
}

const PROXY_PAGE = "<html><head><title>502 Bad Gateway</title></head><body><center><h1>502 Bad Gateway</h1></center></body></html>";

describe("a models answer that is not a model list", () => {
  it.each<[string, number, string, string]>([
    ["a login page with status 200", 200, "text/html", "<!DOCTYPE html><html><body><form>Sign in</form></body></html>"],
    ["a proxy's error page", 502, "text/html", PROXY_PAGE],
    ["a server error", 500, "application/json", '{"error":{"message":"The server had an error while processing your request."}}'],
    ["an empty body", 200, "application/json", ""],
    ["JSON cut short", 200, "application/json", '{"object":"list","data":[{"id":"gpt-4o"'],
    ["JSON null", 200, "application/json", "null"],
  ])("lists nothing for %s", async (_, status, type, body) => {
    const s = await serve(answer(status, type, body));
    await expect(fetchAvailableModels(templateAt(s.origin), VALUES)).resolves.toEqual([]);
  });

  it.each<[string, number, string, string]>([
    ["a proxy's error page", 502, PROXY_PAGE, `502 Bad Gateway — ${PROXY_PAGE.slice(0, 80)}`],
    ["a server error without body", 500, "", "500 Internal Server Error"],
  ])("fails the test on %s with the status and the start of the body", async (_, status, body, error) => {
    const s = await serve(answer(status, "text/html", body));
    await expect(testProviderConnection(templateAt(s.origin), VALUES)).resolves.toEqual({
      success: false,
      latencyMs: expect.any(Number),
      error,
    });
  });
});

describe("a model list of several megabytes", () => {
  it("is read whole and sorted", async () => {
    const count = 40_000;
    const data = Array.from({ length: count }, (_, i) => ({
      id: `model-${String(count - i).padStart(6, "0")}`,
      object: "model",
      owned_by: "someone with a long organisation name",
      context_length: 8192,
    }));
    const body = JSON.stringify({ object: "list", data });
    expect(body.length).toBeGreaterThan(4 * 1024 * 1024);
    const s = await serve(answer(200, "application/json", body));
    const models = await fetchAvailableModels(templateAt(s.origin), VALUES);
    expect(models).toHaveLength(count);
    expect(models[0]).toEqual({ id: "model-000001", contextLength: 8192 });
    expect(models[count - 1]!.id).toBe(`model-${String(count).padStart(6, "0")}`);
  });

  it("is refused past the limit without reading the rest", async () => {
    const piece = Buffer.alloc(1024 * 1024, " ");
    let written = 0;
    const s = await serve(async (_, res) => {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.write('{"data": [');
      // Writes until the client goes away; bounded so a broken client cannot keep it going.
      while (!res.destroyed && written < 2 * MAX_MODELS_BODY_BYTES) {
        if (!res.write(piece)) await new Promise((resolve) => res.once("drain", resolve).once("close", resolve));
        written += piece.length;
      }
      res.end();
    });
    await expect(fetchAvailableModels(templateAt(s.origin), VALUES)).resolves.toEqual([]);
    await expect.poll(() => s.clientAborts).toBe(1);
    expect(written).toBeLessThan(2 * MAX_MODELS_BODY_BYTES);
  });
});

describe("no answer", () => {
  it("reports a port where nothing listens at once", async () => {
    const s = await serve(answer(200, "application/json", '{"data":[]}'));
    const template = templateAt(s.origin);
    await s.close();
    server = null;
    const result = await testProviderConnection(template, VALUES);
    expect(result).toEqual({ success: false, latencyMs: expect.any(Number), error: expect.stringContaining("ECONNREFUSED") });
    await expect(fetchAvailableModels(template, VALUES)).resolves.toEqual([]);
  });

  // Only the clock of the limits is faked; the server and the sockets are real.
  it("gives up a test after 15 s and a listing after 10 s of silence, and hangs up", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const s = await serve(() => {
      // Never answers.
    });
    const template = templateAt(s.origin);

    let tested: unknown = null;
    const test = testProviderConnection(template, VALUES).then((result) => (tested = result));
    await s.waitForRequest(1);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(tested).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    await test;
    expect(tested).toMatchObject({ success: false, error: "signal timed out" });

    let listed: unknown = null;
    const list = fetchAvailableModels(template, VALUES).then((models) => (listed = models));
    await s.waitForRequest(2);
    await vi.advanceTimersByTimeAsync(9_999);
    expect(listed).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    await list;
    expect(listed).toEqual([]);

    vi.useRealTimers();
    await expect.poll(() => s.clientAborts).toBe(2);
  });
});
