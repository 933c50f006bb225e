import { describe, expect, it, vi } from "vitest";
import { decodeBase64 } from "./base64";
import { coreFetch, type CoreFetchInit } from "./http";
import { installFakeBridge, type FakeBridge } from "./testing";

const RID = 41;
const HEAD = {
  status: 200,
  statusText: "OK",
  url: "https://api.example.org/v1/final",
  headers: [
    ["Content-Type", "application/json"],
    ["Set-Cookie", "a=1"],
    ["set-cookie", "b=2"],
  ],
};

function b64(bytes: Uint8Array | string): string {
  const data = typeof bytes === "string" ? new TextEncoder().encode(bytes) : bytes;
  return btoa(String.fromCharCode(...data));
}

/** A core that opens and sends at once; reads are answered by the test. */
function core(head: object = HEAD): FakeBridge {
  const fake = installFakeBridge();
  fake.handle("http.open", () => RID);
  fake.handle("http.send", () => head);
  fake.handle("http.cancel", () => null);
  return fake;
}

/** Answers the next reads of the body with these chunks, then done. */
async function serveBody(fake: FakeBridge, chunks: (string | null)[]) {
  for (const chunk of chunks) {
    const read = await fake.waitForCall("http.read");
    expect(read.args).toEqual({ rid: RID });
    fake.resolve(read, { chunk, done: false });
  }
  fake.resolve(await fake.waitForCall("http.read"), { chunk: null, done: true });
}

function openArgs(fake: FakeBridge) {
  return fake.callsTo("http.open")[0]!.args as {
    url: string;
    method: string;
    headers: [string, string][];
    body: string | null;
    timeoutMs: number | null;
  };
}

function sentBytes(fake: FakeBridge): Uint8Array {
  const body = openArgs(fake).body;
  expect(body).not.toBeNull();
  return decodeBase64(body!);
}

async function expectOneCancel(fake: FakeBridge) {
  await vi.waitFor(() => expect(fake.callsTo("http.cancel").map((c) => c.args)).toEqual([{ rid: RID }]));
}

describe("coreFetch request", () => {
  it("opens, sends and exposes the head with case-insensitive headers", async () => {
    const fake = core({ ...HEAD, status: 404, statusText: "Not Found" });
    const res = await coreFetch("https://api.example.org/v1", {
      method: "POST",
      headers: { Authorization: "Bearer x", "Content-Type": "application/json" },
      body: '{"q":1}',
      timeoutMs: 15000,
    });
    expect(openArgs(fake)).toEqual({
      url: "https://api.example.org/v1",
      method: "POST",
      headers: [
        ["Authorization", "Bearer x"],
        ["Content-Type", "application/json"],
      ],
      body: b64('{"q":1}'),
      timeoutMs: 15000,
    });
    expect(fake.callsTo("http.send").map((c) => c.args)).toEqual([{ rid: RID }]);
    expect(res).toMatchObject({ ok: false, status: 404, statusText: "Not Found", url: HEAD.url });
    expect(res.headers.get("content-type")).toBe("application/json");
    expect(res.headers.get("SET-COOKIE")).toBe("a=1, b=2");
    expect(res.headers.has("x-missing")).toBe(false);
    expect(res.headers.get("x-missing")).toBeNull();
    expect([...res.headers]).toEqual(HEAD.headers);
  });

  it("defaults to a GET without headers, body or time limit", async () => {
    const fake = core();
    await coreFetch("https://x.example/");
    expect(openArgs(fake)).toEqual({ url: "https://x.example/", method: "GET", headers: [], body: null, timeoutMs: null });
  });

  it("passes a header list through in order, repeated names included", async () => {
    const fake = core();
    const headers: [string, string][] = [
      ["Accept", "text/event-stream"],
      ["X-Tag", "one"],
      ["x-tag", "two"],
    ];
    await coreFetch("https://x.example/", { headers });
    expect(openArgs(fake).headers).toEqual(headers);
  });

  it.each<[string, () => CoreFetchInit["body"], number[], string | null]>([
    ["a string as UTF-8", () => "grüße ✓", [...new TextEncoder().encode("grüße ✓")], "text/plain;charset=UTF-8"],
    ["a Uint8Array byte for byte", () => Uint8Array.from({ length: 256 }, (_, i) => i), [...Array(256).keys()], null],
    ["an ArrayBuffer", () => new Uint8Array([0, 10, 13, 255]).buffer, [0, 10, 13, 255], null],
    ["a Blob with its type", () => new Blob([new Uint8Array([82, 73, 70, 70, 0, 255])], { type: "audio/wav" }), [82, 73, 70, 70, 0, 255], "audio/wav"],
  ])("sends %s", async (_, body, bytes, impliedType) => {
    const fake = core();
    await coreFetch("https://x.example/", { method: "POST", body: body() });
    expect([...sentBytes(fake)]).toEqual(bytes);
    expect(openArgs(fake).headers).toEqual(impliedType ? [["Content-Type", impliedType]] : []);
  });

  it("keeps a content type the caller set for a plain body", async () => {
    const fake = core();
    await coreFetch("https://x.example/", { method: "POST", headers: { "content-type": "application/json" }, body: "{}" });
    expect(openArgs(fake).headers).toEqual([["content-type", "application/json"]]);
  });

  it("encodes FormData as multipart with its own boundary, binary file parts intact", async () => {
    const fake = core();
    const audio = Uint8Array.from({ length: 256 }, (_, i) => 255 - i);
    const form = new FormData();
    form.append("file", new Blob([audio], { type: "audio/wav" }), "audio.wav");
    form.append("model", "whisper-1");
    form.append('we"ird\nname', "line one\r\nline two");
    await coreFetch("https://x.example/", {
      method: "POST",
      headers: [
        ["Authorization", "Bearer k"],
        ["Content-Type", "application/json"],
      ],
      body: form,
    });

    const headers = openArgs(fake).headers;
    expect(headers[0]).toEqual(["Authorization", "Bearer k"]);
    expect(headers.filter(([n]) => n.toLowerCase() === "content-type")).toHaveLength(1);
    const type = headers.find(([n]) => n === "Content-Type")![1];
    const boundary = /^multipart\/form-data; boundary=(.+)$/.exec(type)![1]!;

    // Latin-1 keeps one character per byte, so binary parts can be compared.
    const raw = String.fromCharCode(...sentBytes(fake));
    expect(raw.endsWith(`--${boundary}--\r\n`)).toBe(true);
    const parts = raw.split(`--${boundary}`).slice(1, -1);
    expect(parts).toHaveLength(3);
    expect(parts[0]).toBe(
      '\r\nContent-Disposition: form-data; name="file"; filename="audio.wav"\r\nContent-Type: audio/wav\r\n\r\n' +
        String.fromCharCode(...audio) +
        "\r\n",
    );
    expect(parts[1]).toBe('\r\nContent-Disposition: form-data; name="model"\r\n\r\nwhisper-1\r\n');
    expect(parts[2]).toBe('\r\nContent-Disposition: form-data; name="we%22ird%0Aname"\r\n\r\nline one\r\nline two\r\n');
  });

  it.each(["GET", "HEAD"])("refuses a body with %s before calling the core", async (method) => {
    const fake = core();
    await expect(coreFetch("https://x.example/", { method, body: "x" })).rejects.toBeInstanceOf(TypeError);
    expect(fake.calls).toHaveLength(0);
  });
});

describe("coreFetch body", () => {
  it("reads base64 chunks across reads, keeping characters split between chunks whole", async () => {
    const fake = core();
    const bytes = new TextEncoder().encode('{"text":"grüße ✓"}');
    const cut = bytes.indexOf(0xc3) + 1; // inside the two bytes of "ü"
    const res = await coreFetch("https://x.example/");
    const body = res.json();
    await serveBody(fake, [b64(bytes.slice(0, cut)), "", b64(bytes.slice(cut))]);
    await expect(body).resolves.toEqual({ text: "grüße ✓" });
    expect(fake.callsTo("http.cancel")).toHaveLength(0);
  });

  it("takes a last chunk that comes together with done", async () => {
    const fake = core();
    const res = await coreFetch("https://x.example/");
    const text = res.text();
    fake.resolve(await fake.waitForCall("http.read"), { chunk: b64("ab"), done: false });
    fake.resolve(await fake.waitForCall("http.read"), { chunk: b64("cd"), done: true });
    await expect(text).resolves.toBe("abcd");
  });

  it("gives binary bodies whole through arrayBuffer", async () => {
    const fake = core();
    const res = await coreFetch("https://x.example/");
    const buffer = res.arrayBuffer();
    await serveBody(fake, [b64(new Uint8Array([0, 255])), b64(new Uint8Array([128, 7]))]);
    expect([...new Uint8Array(await buffer)]).toEqual([0, 255, 128, 7]);
  });

  it("yields Uint8Array chunks through the iterator and can be read only once", async () => {
    const fake = core();
    const res = await coreFetch("https://x.example/");
    const seen: number[][] = [];
    const reading = (async () => {
      for await (const chunk of res.body!) {
        expect(chunk).toBeInstanceOf(Uint8Array);
        seen.push([...chunk]);
      }
    })();
    await serveBody(fake, [b64(new Uint8Array([0, 255])), b64(new Uint8Array([7]))]);
    await reading;
    expect(seen).toEqual([[0, 255], [7]]);
    expect(res.bodyUsed).toBe(true);
    await expect(res.text()).rejects.toThrow(TypeError);
    expect(() => res.body!.getReader()).toThrow(TypeError);
  });

  it("offers a reader that reports the end with done", async () => {
    const fake = core();
    const res = await coreFetch("https://x.example/");
    const reader = res.body!.getReader();
    const first = reader.read();
    fake.resolve(await fake.waitForCall("http.read"), { chunk: b64("hi"), done: false });
    const got = await first;
    expect(got.done).toBe(false);
    expect([...got.value!]).toEqual([104, 105]);
    const second = reader.read();
    fake.resolve(await fake.waitForCall("http.read"), { chunk: null, done: true });
    expect(await second).toEqual({ done: true, value: undefined });
    expect(await reader.read()).toEqual({ done: true, value: undefined });
    expect(fake.callsTo("http.read")).toHaveLength(2);
  });

  it.each([101, 103, 204, 205, 304])("has no body for status %i and frees the request", async (status) => {
    const fake = core({ ...HEAD, status });
    const res = await coreFetch("https://x.example/");
    expect(res.body).toBeNull();
    await expect(res.text()).resolves.toBe("");
    expect(fake.callsTo("http.read")).toHaveLength(0);
    await expectOneCancel(fake);
  });
});

describe("coreFetch failures", () => {
  it("rejects with the core's text when the facility is missing", async () => {
    const fake = installFakeBridge();
    fake.handle("http.open", () => {
      throw "Command http.open not found";
    });
    const error = await coreFetch("https://x.example/").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toBe("Command http.open not found");
  });

  it("rejects a failed send with its text and frees the request", async () => {
    const fake = installFakeBridge();
    fake.handle("http.open", () => RID);
    fake.handle("http.send", () => {
      throw "Host not found";
    });
    fake.handle("http.cancel", () => null);
    await expect(coreFetch("https://x.example/")).rejects.toThrow("Host not found");
    await expectOneCancel(fake);
  });

  it("rejects a read failure with its text", async () => {
    const fake = core();
    const res = await coreFetch("https://x.example/");
    const text = res.text();
    fake.reject(await fake.waitForCall("http.read"), "Connection reset");
    await expect(text).rejects.toThrow("Connection reset");
  });
});

describe("coreFetch abort", () => {
  it("does not call the core when the signal has already fired", async () => {
    const fake = installFakeBridge();
    const controller = new AbortController();
    controller.abort();
    await expect(coreFetch("https://x.example/", { signal: controller.signal })).rejects.toMatchObject({
      name: "AbortError",
    });
    expect(fake.calls).toHaveLength(0);
  });

  it("rejects with the reason the caller gave", async () => {
    const fake = core();
    const controller = new AbortController();
    const res = await coreFetch("https://x.example/", { signal: controller.signal });
    const text = res.text();
    await fake.waitForCall("http.read");
    const reason = new DOMException("signal timed out", "TimeoutError");
    controller.abort(reason);
    await expect(text).rejects.toBe(reason);
  });

  it("rejects at once while the request is being opened and frees it when the id arrives", async () => {
    const fake = installFakeBridge();
    fake.handle("http.cancel", () => null);
    const controller = new AbortController();
    const pending = coreFetch("https://x.example/", { signal: controller.signal });
    const open = await fake.waitForCall("http.open");
    controller.abort();
    const error = await pending.catch((e: unknown) => e);
    expect(error).toBeInstanceOf(DOMException);
    expect((error as DOMException).name).toBe("AbortError");
    expect(fake.callsTo("http.cancel")).toHaveLength(0);
    fake.resolve(open, RID);
    await expectOneCancel(fake);
    expect(fake.callsTo("http.send")).toHaveLength(0);
  });

  it("cancels in the core and rejects at once while the head is awaited", async () => {
    const fake = installFakeBridge();
    fake.handle("http.open", () => RID);
    fake.handle("http.cancel", () => null);
    const controller = new AbortController();
    const pending = coreFetch("https://x.example/", { signal: controller.signal });
    const send = await fake.waitForCall("http.send");
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
    await expectOneCancel(fake);
    fake.reject(send, "Request cancelled");
  });

  it.each([
    ["while a read waits", true],
    ["between two reads", false],
  ])("cancels in the core and rejects the reader %s", async (_, midRead) => {
    const fake = core();
    const controller = new AbortController();
    const res = await coreFetch("https://x.example/", { signal: controller.signal });
    const reader = res.body!.getReader();
    const first = reader.read();
    fake.resolve(await fake.waitForCall("http.read"), { chunk: b64("part"), done: false });
    await first;
    if (midRead) {
      const second = reader.read();
      const read = await fake.waitForCall("http.read");
      controller.abort();
      await expect(second).rejects.toMatchObject({ name: "AbortError" });
      fake.reject(read, "Request cancelled");
    } else {
      controller.abort();
      await expect(reader.read()).rejects.toMatchObject({ name: "AbortError" });
      expect(fake.callsTo("http.read")).toHaveLength(1);
    }
    await expectOneCancel(fake);
  });

  it("frees the request when aborted while nobody reads", async () => {
    const fake = core();
    const controller = new AbortController();
    await coreFetch("https://x.example/", { signal: controller.signal });
    controller.abort();
    await expectOneCancel(fake);
  });

  it("stops a Blob body from being sent when aborted while it is read", async () => {
    const fake = core();
    const controller = new AbortController();
    const pending = coreFetch("https://x.example/", {
      method: "POST",
      body: new Blob(["audio"]),
      signal: controller.signal,
    });
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
    expect(fake.calls).toHaveLength(0);
  });

  it.each([
    ["the iterator is left early", "break"],
    ["the reader is cancelled", "cancel"],
    ["the response is cancelled", "response"],
  ])("frees the request once when %s", async (_, how) => {
    const fake = core();
    const res = await coreFetch("https://x.example/");
    if (how === "response") {
      await res.cancel();
    } else if (how === "cancel") {
      const reader = res.body!.getReader();
      const pending = reader.read();
      fake.resolve(await fake.waitForCall("http.read"), { chunk: b64("x"), done: false });
      await pending;
      await reader.cancel();
      expect(await reader.read()).toEqual({ done: true, value: undefined });
    } else {
      const reading = (async () => {
        for await (const chunk of res.body!) if (chunk.length > 0) break;
      })();
      fake.resolve(await fake.waitForCall("http.read"), { chunk: b64("x"), done: false });
      await reading;
    }
    await expectOneCancel(fake);
  });

  it("does not cancel a body that was read to the end", async () => {
    const fake = core();
    const controller = new AbortController();
    const res = await coreFetch("https://x.example/", { signal: controller.signal });
    const text = res.text();
    await serveBody(fake, [b64("all")]);
    await expect(text).resolves.toBe("all");
    controller.abort();
    await Promise.resolve();
    expect(fake.callsTo("http.cancel")).toHaveLength(0);
  });
});
