import { describe, expect, it } from "vitest";
import { curl2Json, curlParseError, readCurlArguments, tokenizeCurl, tryCurl2Json, type OptionEntry } from "./curl";

const BODY = '{"model": "m", "messages": [{"role": "user", "content": "{{TEXT}}"}]}';

describe("tokenizeCurl", () => {
  it.each<[string, string, string[]]>([
    ["continuations become spaces", "curl a \\\n  -H b", ["curl", "a", "-H", "b"]],
    ["runs of spaces and tabs separate tokens", "curl   a\t\t-H    b", ["curl", "a", "-H", "b"]],
    ["quoted runs lose their quotes", `-H "a: b" -d 'x y'`, ["-H", "a: b", "-d", "x y"]],
    ["quoted runs may span lines", "-d '{\n  \"a\": 1\n}'", ["-d", '{\n  "a": 1\n}']],
    ["escaped quotes stay as two characters", '-d "{\\"a\\": 1}"', ["-d", '{\\"a\\": 1}']],
    ["a quote inside a word does not start a run", '-F file="a b"', ["-F", 'file="a', 'b"']],
    ["a quoted run followed by a brace is two tokens", "-d '{\"a\": 1}'}", ["-d", '{"a": 1}', "}"]],
    ["an unclosed quote is part of a plain run", "curl 'abc", ["curl", "'abc"]],
    ["a backslash before a CR is not a continuation", "a \\\r\n b", ["a", "\\", "b"]],
    ["empty quotes give an empty token", "-d '' x", ["-d", "", "x"]],
  ])("%s", (_, text, tokens) => {
    expect(tokenizeCurl(text)).toEqual(tokens);
  });
});

describe("readCurlArguments", () => {
  const read = (text: string) => {
    const { positional, options } = readCurlArguments(tokenizeCurl(text));
    return { positional, options: Object.fromEntries(options) as Record<string, OptionEntry> };
  };

  it.each<[string, string, Record<string, OptionEntry>, (string | number)[]]>([
    ["--name=value keeps everything after the first =", "curl --data=a=b", { data: "a=b" }, ["curl"]],
    ["--name= gives an empty value", "curl --data= u", { data: "" }, ["curl", "u"]],
    ["--no-name is false", "curl --no-buffer u", { buffer: false }, ["curl", "u"]],
    ["--name takes a following non-option", "curl --header X u", { header: "X" }, ["curl", "u"]],
    ["--name before an option is true", "curl --verbose -H X", { verbose: true, H: "X" }, ["curl"]],
    ["a value-less option swallows the URL", "curl -s https://x.example", { s: "https://x.example" }, ["curl"]],
    ["-XPOST is a group of flags whose last letter takes a value", "curl -XPOST u", { X: true, P: true, O: true, S: true, T: "u" }, ["curl"]],
    ["a group letter before = takes the rest", "curl -H=x u", { H: "x" }, ["curl", "u"]],
    ["a group letter before a number takes it", "curl -m30 u", { m: 30 }, ["curl", "u"]],
    ["a group letter before a non-word character takes the rest", "curl -d@file u", { d: "@file" }, ["curl", "u"]],
    ["a group letter before a lone dash takes the dash", "curl -o- u", { o: "-" }, ["curl", "u"]],
    ["a group of plain letters sets flags", "curl -sSL u", { s: true, S: true, L: "u" }, ["curl"]],
    ["numbers are stored as numbers", "curl -m 30 --max 0x1F --rate 1.5e2 u", { m: 30, max: 31, rate: 150 }, ["curl", "u"]],
    ["repeated options keep all values in order", "curl -H a -H b -H c", { H: ["a", "b", "c"] }, ["curl"]],
    ["a later value replaces an earlier true", "curl --x --y --x 5", { x: 5, y: true }, ["curl"]],
    ["-- ends option reading", "curl u -- -H x", {}, ["curl", "u", "-H", "x"]],
    ["a lone dash is positional", "curl - u", {}, ["curl", "-", "u"]],
  ])("%s", (_, text, options, positional) => {
    expect(read(text)).toEqual({ options, positional });
  });
});

describe("curl2Json", () => {
  it("reads a template over several lines and the same one on a single line alike", () => {
    const multi = `curl https://api.example.com/v1/chat/completions \\\n  -H "Content-Type: application/json" \\\n  -H "Authorization: Bearer {{API_KEY}}" \\\n  -d '${BODY}'`;
    const single = `curl https://api.example.com/v1/chat/completions   -H "Content-Type: application/json"   -H "Authorization: Bearer {{API_KEY}}"   -d '${BODY}'`;
    const expected = {
      url: "https://api.example.com/v1/chat/completions",
      method: "POST",
      header: { "Content-Type": "application/json", Authorization: "Bearer {{API_KEY}}" },
      data: JSON.parse(BODY),
    };
    expect(curl2Json(multi)).toEqual(expected);
    expect(curl2Json(single)).toEqual(expected);
  });

  it.each<[string, string, Record<string, string>]>([
    ["splits a header at its first colon only", '-H "a:b:c"', { a: "b:c" }],
    ["trims names and values", '-H "  X-Key :   v  "', { "X-Key": "v" }],
    ["keeps names that differ in case apart", '-H "Content-Type: a" -H "content-type: b"', { "Content-Type": "a", "content-type": "b" }],
    ["lets a later header of exactly the same name win", '-H "Accept: a" -H "Accept: b"', { Accept: "b" }],
    ["gives a header without value an empty one", '-H "X-Empty:" -H "X-None"', { "X-Empty": "", "X-None": "" }],
    ["takes -H before --header", '-H "A: 1" --header "B: 2"', { A: "1" }],
  ])("%s", (_, options, header) => {
    expect(curl2Json(`curl https://x.example/ ${options}`).header).toEqual(header);
  });

  it.each<[string, string, unknown]>([
    ["a single-quoted JSON body", `-d '{"a": "b \\" c", "n": [1, 2]}'`, { a: 'b " c', n: [1, 2] }],
    ["a double-quoted body with escaped quotes as a key without value", '-d "{\\"a\\": 1}"', { '{\\"a\\": 1}': null }],
    ["a text body split at & and =", "-d 'a=1&b=2'", { a: "1", b: "2" }],
    ["two -d options", "-d a=1 -d b=2", { a: "1", b: "2" }],
    ["only the part between the first and a second =", "-d 'a=1=2&c'", { a: "1", c: null }],
    ["list entries split at their first = only", "-d a=1=2 -d c", { a: "1=2", c: null }],
    ["JSON text that is not an object", "-d '[1, \"x\"]'", [1, "x"]],
    ["-d before --data-binary", "-d a=1 --data-binary b=2", { a: "1" }],
    ["--data-raw", "--data-raw '{\"x\": true}'", { x: true }],
    ["--data-binary with a placeholder", "--data-binary {{AUDIO}}", { "{{AUDIO}}": null }],
  ])("reads %s", (_, options, data) => {
    const parsed = curl2Json(`curl https://x.example/ ${options}`);
    expect(parsed.data).toEqual(data);
    expect(parsed.method).toBe("POST");
  });

  it.each<[string, string]>([
    ["-X with a body", "-X PUT -d a=1"],
    ["--request", "--request PUT"],
    ["the last of two -X", "-X GET -X PUT"],
  ])("takes the method from %s", (_, options) => {
    expect(curl2Json(`curl https://x.example/ ${options}`).method).toBe("PUT");
  });

  it("uses GET without a body and without -X, even with form fields", () => {
    expect(curl2Json("curl https://x.example/").method).toBe("GET");
    expect(curl2Json('curl https://x.example/ -F "a=1"').method).toBe("GET");
  });

  it("keeps form fields as written", () => {
    expect(curl2Json('curl -X POST https://x.example/ -F "file={{AUDIO}}"').form).toBe("file={{AUDIO}}");
    expect(curl2Json(`curl https://x.example/ -F "file={{AUDIO}}" -F 'config={"a": 1}' --form x=1`).form).toEqual([
      "file={{AUDIO}}",
      'config={"a": 1}',
    ]);
  });

  it("finds no URL when -s stands directly before it", () => {
    const parsed = curl2Json(`curl -s https://x.example/v1 -d '{"a": 1}'`);
    expect(parsed.url).toBeUndefined();
    expect(parsed.silent).toBe("https://x.example/v1");
  });

  it("reads -XPOST as flags: no method and no URL", () => {
    const parsed = curl2Json("curl -XPOST https://x.example/v1");
    expect(parsed.url).toBeUndefined();
    expect(parsed.method).toBe("GET");
  });

  it.each<[string, string, { url: string; params?: Record<string, string> }]>([
    ["splits the query into params, values still encoded", 'curl "https://x.example/v1/listen?model={{MODEL}}&q=a%20b&flag"', {
      url: "https://x.example/v1/listen",
      params: { model: "{{MODEL}}", q: "a%20b", flag: "" },
    }],
    ["drops the fragment", "curl https://x.example/a?b=1#frag", { url: "https://x.example/a", params: { b: "1" } }],
    ["leaves an empty query out", "curl https://x.example/a?", { url: "https://x.example/a" }],
    ["keeps placeholders in host and path intact", "curl https://{{REGION}}.x.example/{{MODEL}}/go", { url: "https://{{REGION}}.x.example/{{MODEL}}/go" }],
    ["keeps scheme, port and path", "curl http://127.0.0.1:11434/v1/chat/completions", { url: "http://127.0.0.1:11434/v1/chat/completions" }],
    ["removes single quotes inside the URL", "curl https://x.example/a'b", { url: "https://x.example/ab" }],
    ["lets --url replace the positional URL", "curl https://x.example/a --url https://y.example/b", { url: "https://y.example/b" }],
  ])("%s", (_, template, expected) => {
    const parsed = curl2Json(template);
    expect(parsed.url).toBe(expected.url);
    expect(parsed.params).toEqual(expected.params);
  });

  it("records the options no request uses", () => {
    const parsed = curl2Json('curl https://x.example/ -k -L -A "agent/1" --referer https://r.example -o out.json --compressed');
    expect(parsed).toMatchObject({ insecure: true, location: true, userAgent: "agent/1", referer: "https://r.example", output: "out.json" });
  });

  it.each<[string, string, string]>([
    ["an empty template", "", "Empty curl command"],
    ["white space only", "  \n ", "Empty curl command"],
    ["a URL that is not absolute", "curl example.com/v1 -d a=1", "Invalid URL: example.com/v1"],
    ["a path alone", "curl /v1/chat", "Invalid URL: /v1/chat"],
    ["a placeholder for the whole base", "curl {{BASE_URL}}/chat/completions", "Invalid URL: {{BASE_URL}}/chat/completions"],
    ["a numeric body", "curl https://x.example/ -d 42", "Invalid body: 42"],
    ["a quoted numeric body", "curl https://x.example/ -d '3.5'", "Invalid body: 3.5"],
    ["a numeric body among several", "curl https://x.example/ -d a=1 -d 7", "Invalid body: 7"],
    ["a body option without text", "curl https://x.example/ -d", "Invalid body: true"],
    ["a numeric header", "curl https://x.example/ -H 123", "Invalid header: 123"],
  ])("fails on %s", (_, template, reason) => {
    expect(() => curl2Json(template)).toThrow(reason);
    expect(tryCurl2Json(template)).toBeNull();
    let caught: unknown;
    try {
      curl2Json(template);
    } catch (e) {
      caught = e;
    }
    expect(curlParseError(caught).message).toBe(`Failed to parse curl: ${reason}`);
  });

  it("fails on input that is not text", () => {
    expect(() => curl2Json(42 as unknown as string)).toThrow("Template is not text");
  });
});
