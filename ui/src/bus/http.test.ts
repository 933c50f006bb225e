import { describe, expect, it, vi } from "vitest";
import { coreFetch } from "./http";
import { installFakeBridge, type FakeBridge } from "./testing";

const HEAD = { rid: 41, status: 200, statusText: "OK", headers: { "content-type": "application/json" } };

function b64(bytes: Uint8Array | string): string {
  const data = typeof bytes === "string" ? new TextEncoder().encode(bytes) : bytes;
  return btoa(String.fromCharCode(...data));
}

/** Answers the next reads of the body with these chunks, then done. */
async function serveBody(fake: FakeBridge, chunks: (string | null)[]) {
  for (const chunk of chunks) {
    const read = await fake.waitForCall("http.read");
    expect(read.args).toEqual({ rid: HEAD.rid });
    fake.resolve(read, { chunk, done: false });
  }
  fake.resolve(await fake.waitForCall("http.read"), { chunk: null, done: true });
}

describe("coreFetch", () => {
  it("sends the request through http.fetch and exposes the head", async () => {
    const fake = installFakeBridge();
    fake.handle("http.fetch", () => ({ ...HEAD, status: 404, statusText: "Not Found" }));
    const res = await coreFetch("https://api.example.org/v1", {
      method: "POST",
      headers: { Authorization: "Bearer x" },
      body: '{"q":1}',
    });
    expect(fake.callsTo("http.fetch")[0]!.args).toEqual({
      url: "https://api.example.org/v1",
      method: "POST",
      headers: { Authorization: "Bearer x" },
      body: '{"q":1}',
    });
    expect(res).toMatchObject({ ok: false, status: 404, statusText: "Not Found" });
    expect(res.headers).toEqual(HEAD.headers);
  });

  it("defaults to a GET without headers or body", async () => {
    const fake = installFakeBridge();
    fake.handle("http.fetch", () => HEAD);
    await coreFetch("https://x.example/");
    expect(fake.callsTo("http.fetch")[0]!.args).toEqual({
      url: "https://x.example/",
      method: "GET",
      headers: {},
      body: null,
    });
  });

  it("reads base64 chunks across reads, keeping characters split between chunks whole", async () => {
    const fake = installFakeBridge();
    fake.handle("http.fetch", () => HEAD);
    const bytes = new TextEncoder().encode('{"text":"grüße ✓"}');
    const cut = bytes.indexOf(0xc3) + 1; // inside the two bytes of "ü"
    const res = await coreFetch("https://x.example/");
    const body = res.json();
    await serveBody(fake, [b64(bytes.slice(0, cut)), "", b64(bytes.slice(cut))]);
    await expect(body).resolves.toEqual({ text: "grüße ✓" });
    expect(fake.callsTo("http.cancel")).toHaveLength(0);
  });

  it("takes a last chunk that comes together with done", async () => {
    const fake = installFakeBridge();
    fake.handle("http.fetch", () => HEAD);
    const res = await coreFetch("https://x.example/");
    const text = res.text();
    fake.resolve(await fake.waitForCall("http.read"), { chunk: b64("ab"), done: false });
    fake.resolve(await fake.waitForCall("http.read"), { chunk: b64("cd"), done: true });
    await expect(text).resolves.toBe("abcd");
  });

  it("yields the body as Uint8Array chunks and can be read only once", async () => {
    const fake = installFakeBridge();
    fake.handle("http.fetch", () => HEAD);
    const res = await coreFetch("https://x.example/");
    const seen: number[][] = [];
    const reading = (async () => {
      for await (const chunk of res.body) {
        expect(chunk).toBeInstanceOf(Uint8Array);
        seen.push([...chunk]);
      }
    })();
    await serveBody(fake, [b64(new Uint8Array([0, 255])), b64(new Uint8Array([7]))]);
    await reading;
    expect(seen).toEqual([[0, 255], [7]]);
    expect(res.bodyUsed).toBe(true);
    await expect(res.text()).rejects.toThrow(TypeError);
  });

  it("rejects with the core's text when the facility is missing", async () => {
    const fake = installFakeBridge();
    fake.handle("http.fetch", () => {
      throw "Command http.fetch not found";
    });
    await expect(coreFetch("https://x.example/")).rejects.toBe("Command http.fetch not found");
  });

  it("rejects a read failure with its text", async () => {
    const fake = installFakeBridge();
    fake.handle("http.fetch", () => HEAD);
    const res = await coreFetch("https://x.example/");
    const text = res.text();
    fake.reject(await fake.waitForCall("http.read"), "Connection reset");
    await expect(text).rejects.toBe("Connection reset");
  });

  describe("abort", () => {
    it("does not call the core when the signal has already fired", async () => {
      const fake = installFakeBridge();
      const controller = new AbortController();
      controller.abort();
      await expect(coreFetch("https://x.example/", { signal: controller.signal })).rejects.toMatchObject({
        name: "AbortError",
      });
      expect(fake.calls).toHaveLength(0);
    });

    it("rejects at once while the head is pending and cancels the request when it arrives", async () => {
      const fake = installFakeBridge();
      const controller = new AbortController();
      const pending = coreFetch("https://x.example/", { signal: controller.signal });
      const call = await fake.waitForCall("http.fetch");
      controller.abort();
      const error = await pending.catch((e: unknown) => e);
      expect(error).toBeInstanceOf(DOMException);
      expect((error as DOMException).name).toBe("AbortError");

      fake.handle("http.cancel", () => null);
      fake.resolve(call, HEAD);
      await expectOneCancel(fake);
    });

    it("cancels with http.cancel and rejects the reader while the body is being read", async () => {
      const fake = installFakeBridge();
      fake.handle("http.fetch", () => HEAD);
      fake.handle("http.cancel", () => null);
      const controller = new AbortController();
      const res = await coreFetch("https://x.example/", { signal: controller.signal });
      const text = res.text();
      fake.resolve(await fake.waitForCall("http.read"), { chunk: b64("part"), done: false });
      await fake.waitForCall("http.read");
      controller.abort();
      await expect(text).rejects.toMatchObject({ name: "AbortError" });
      await expectOneCancel(fake);
    });

    it("cancels once when the reader stops early", async () => {
      const fake = installFakeBridge();
      fake.handle("http.fetch", () => HEAD);
      fake.handle("http.cancel", () => null);
      const res = await coreFetch("https://x.example/");
      const reading = (async () => {
        for await (const chunk of res.body) {
          if (chunk.length > 0) break;
        }
      })();
      fake.resolve(await fake.waitForCall("http.read"), { chunk: b64("x"), done: false });
      await reading;
      await expectOneCancel(fake);
    });

    it("does not cancel a body that was read to the end", async () => {
      const fake = installFakeBridge();
      fake.handle("http.fetch", () => HEAD);
      const controller = new AbortController();
      const res = await coreFetch("https://x.example/", { signal: controller.signal });
      const text = res.text();
      await serveBody(fake, [b64("all")]);
      await expect(text).resolves.toBe("all");
      controller.abort();
      expect(fake.callsTo("http.cancel")).toHaveLength(0);
    });
  });
});

async function expectOneCancel(fake: FakeBridge) {
  await vi.waitFor(() => expect(fake.callsTo("http.cancel").map((c) => c.args)).toEqual([{ rid: HEAD.rid }]));
}
