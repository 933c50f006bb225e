import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "@/bus/testing";
import { base64Text } from "@/test/render";
import { checkForUpdate, updateEndpoint } from "./updateCheck";

const URL = "https://updates.example.org/latest.json";
const NEWER = { version: "0.3.0", download_url: "https://example.org/get" };

type Body = { status?: number; text?: string } | { fail: string };

function core(version: string, body: Body) {
  const fake = installFakeBridge();
  fake.handle("get_app_version", () => version);
  fake.handle("http.open", () => {
    if ("fail" in body) throw body.fail;
    return 5;
  });
  fake.handle("http.send", () => ({
    status: "status" in body ? (body.status ?? 200) : 200,
    statusText: "",
    url: URL,
    headers: [],
  }));
  fake.handle("http.read", () => ({ chunk: base64Text("text" in body ? (body.text ?? "") : ""), done: true }));
  fake.handle("http.cancel", () => null);
  return fake;
}

describe("checkForUpdate", () => {
  it("returns the document when it names a newer version", async () => {
    core("0.2.0", { text: JSON.stringify({ ...NEWER, notes: "ignored" }) });
    await expect(checkForUpdate(URL)).resolves.toEqual(NEWER);
  });

  it.each<[string, string, Body]>([
    ["the version is not newer", "0.3.0", { text: JSON.stringify(NEWER) }],
    ["the status is not a success", "0.2.0", { status: 503, text: JSON.stringify(NEWER) }],
    ["the body is not JSON", "0.2.0", { text: "<html>" }],
    ["the document has no download_url", "0.2.0", { text: JSON.stringify({ version: "0.3.0" }) }],
    ["the HTTP facility is missing", "0.2.0", { fail: "Command http.open not found" }],
  ])("ends quietly with null when %s", async (_, running, body) => {
    core(running, body);
    const error = vi.spyOn(console, "error");
    await expect(checkForUpdate(URL)).resolves.toBeNull();
    expect(error).not.toHaveBeenCalled();
  });

  it("releases an unread error body", async () => {
    const fake = core("0.2.0", { status: 404 });
    await checkForUpdate(URL);
    expect(fake.callsTo("http.cancel").map((c) => c.args)).toEqual([{ rid: 5 }]);
  });

  it.each([
    ["the running version is Unknown", () => "Unknown"],
    [
      "get_app_version fails",
      () => {
        throw "no version";
      },
    ],
  ])("fetches nothing when %s", async (_, answer) => {
    const fake = installFakeBridge();
    fake.handle("get_app_version", answer);
    vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(checkForUpdate(URL)).resolves.toBeNull();
    expect(fake.callsTo("http.open")).toHaveLength(0);
  });

  it("asks nothing at all without an endpoint", async () => {
    const fake = core("0.2.0", { text: JSON.stringify(NEWER) });
    await expect(checkForUpdate("")).resolves.toBeNull();
    expect(fake.calls).toHaveLength(0);
  });
});

describe("updateEndpoint", () => {
  it.each([
    [URL, URL],
    [`  ${URL} `, URL],
    ["", ""],
  ])("reads %j from the build setting as %j", (value, expected) => {
    vi.stubEnv("VITE_OSTREL_UPDATE_URL", value);
    expect(updateEndpoint()).toBe(expected);
  });
});
