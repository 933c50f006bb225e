import { describe, expect, it } from "vitest";
import {
  blobToBase64,
  buildDynamicMessages,
  deepVariableReplacer,
  extractConfigurableVars,
  extractVariables,
  findMessageListMember,
  getAnswerText,
  getByPath,
  getStreamingContent,
  processUserMessageTemplate,
  toValueMap,
} from "./template";
import type { JsonValue } from "./types";

describe("extractVariables", () => {
  const template = "{{API_KEY}} {{TEXT}} {{MODEL}} {{IMAGE}} {{API_KEY}} {{SYSTEM_PROMPT}} {{AUDIO}} {{OPTIONS}} {{model}} {{KEY2}} {{ REGION }}";

  it("lists capital-letter names once, in order, without the reserved four", () => {
    expect(extractVariables(template)).toEqual([
      { key: "api_key", value: "API_KEY" },
      { key: "model", value: "MODEL" },
      { key: "options", value: "OPTIONS" },
    ]);
  });

  it("includes the reserved names when asked", () => {
    expect(extractVariables(template, true).map((v) => v.value)).toEqual([
      "API_KEY",
      "TEXT",
      "MODEL",
      "IMAGE",
      "SYSTEM_PROMPT",
      "AUDIO",
      "OPTIONS",
    ]);
  });

  it.each([null, undefined, 42, {}])("gives nothing for %j", (input) => {
    expect(extractVariables(input)).toEqual([]);
  });
});

describe("extractConfigurableVars", () => {
  it.each<[string, string[]]>([
    ["{{API_KEY}} {{model}} {{Key_2}} {{API_KEY}}", ["API_KEY", "model", "Key_2"]],
    ["{{TEXT}} {{IMAGE}} {{AUDIO}} {{SYSTEM_PROMPT}} {{OPTIONS}} {{REGION}}", ["REGION"]],
    ["{{A-B}} {{ C }} {C}", []],
    ["", []],
  ])("%j asks for %j", (template, names) => {
    expect(extractConfigurableVars(template)).toEqual(names);
  });
});

describe("toValueMap", () => {
  it("puts names in upper case and keeps their order", () => {
    expect(Object.entries(toValueMap({ model: "m", Api_Key: "k" }))).toEqual([
      ["MODEL", "m"],
      ["API_KEY", "k"],
    ]);
    expect(toValueMap(undefined)).toEqual({});
  });
});

describe("deepVariableReplacer", () => {
  it("replaces in every text of lists and member values, leaving names and other values", () => {
    const value = {
      "{{A}}": "x {{A}} y {{A}}",
      list: ["{{B}}", 1, true, null, { inner: "{{A}}{{B}}" }],
      unknown: "{{C}}",
    };
    expect(deepVariableReplacer(value, { A: "a", B: "b" })).toEqual({
      "{{A}}": "x a y a",
      list: ["b", 1, true, null, { inner: "ab" }],
      unknown: "{{C}}",
    });
    expect(value["{{A}}"]).toBe("x {{A}} y {{A}}");
  });

  it.each(["$$", "$&", "$1", "$`", "$'", 'a "quoted" \\ value\n'])("inserts %j literally", (text) => {
    expect(deepVariableReplacer("<{{V}}>", { V: text })).toBe(`<${text}>`);
  });

  it("searches inserted text only for the keys that come after", () => {
    expect(deepVariableReplacer("{{A}}", { A: "{{B}}", B: "x" })).toBe("x");
    expect(deepVariableReplacer("{{A}}", { B: "x", A: "{{B}}" })).toBe("{{B}}");
  });

  it.each([42, true, null])("passes %j unchanged", (value) => {
    expect(deepVariableReplacer(value, { A: "a" })).toBe(value);
  });
});

describe("processUserMessageTemplate", () => {
  const message: JsonValue = {
    role: "user",
    content: [
      { type: "text", text: "{{TEXT}}" },
      { type: "image_url", image_url: { url: "data:image/png;base64,{{IMAGE}}" } },
    ],
  };

  it.each<[string, string[], JsonValue[]]>([
    ["no image removes the image part", [], [{ type: "text", text: "hi" }]],
    [
      "three images give three parts in order",
      ["AAA", "BBB", "CCC"],
      [
        { type: "text", text: "hi" },
        { type: "image_url", image_url: { url: "data:image/png;base64,AAA" } },
        { type: "image_url", image_url: { url: "data:image/png;base64,BBB" } },
        { type: "image_url", image_url: { url: "data:image/png;base64,CCC" } },
      ],
    ],
  ])("%s", (_, images, content) => {
    expect(processUserMessageTemplate(message, "hi", images)).toEqual({ role: "user", content });
  });

  it("replaces {{TEXT}} in member names too", () => {
    expect(processUserMessageTemplate({ "{{TEXT}}": "{{TEXT}}!" }, "q")).toEqual({ q: "q!" });
  });

  it("copies the first image element of each list, however deep, and leaves the rest as written", () => {
    const nested: JsonValue = {
      outside: "{{IMAGE}}",
      parts: [
        { type: "text", text: "{{TEXT}}" },
        { group: [{ img: "{{IMAGE}}" }, "keep"] },
        { img: "second {{IMAGE}}" },
      ],
      meta: { attachments: [["a", "{{IMAGE}}"], "b"] },
    };
    expect(processUserMessageTemplate(nested, "t", ["P", "Q"])).toEqual({
      outside: "{{IMAGE}}",
      parts: [
        { type: "text", text: "t" },
        { group: [{ img: "P" }, "keep"] },
        { group: [{ img: "Q" }, "keep"] },
        { img: "second {{IMAGE}}" },
      ],
      meta: { attachments: [["a", "P"], ["a", "Q"], "b"] },
    });
  });

  it("leaves {{IMAGE}} written in the user's text alone", () => {
    expect(processUserMessageTemplate(message, "see {{IMAGE}}", ["AAA"])).toEqual({
      role: "user",
      content: [
        { type: "text", text: "see {{IMAGE}}" },
        { type: "image_url", image_url: { url: "data:image/png;base64,AAA" } },
      ],
    });
  });
});

describe("buildDynamicMessages", () => {
  const system = { role: "system", content: "{{SYSTEM_PROMPT}}" };
  const user = { role: "user", content: "{{TEXT}}" };
  const after = { role: "assistant", content: "prefill" };
  const history = [
    { role: "user", content: "earlier" },
    { role: "assistant", content: "answer" },
  ];

  it("puts the history between the messages before the template message and the filled one", () => {
    expect(buildDynamicMessages([system, user, after], history, "now")).toEqual([
      system,
      ...history,
      { role: "user", content: "now" },
      after,
    ]);
  });

  it("sends only the history and the user's text when no message holds {{TEXT}}", () => {
    expect(buildDynamicMessages([system, { role: "user", content: "fixed" }], history, "now", ["IMG"])).toEqual([
      ...history,
      { role: "user", content: "now" },
    ]);
  });

  it("takes the first message holding {{TEXT}} and does not change its input", () => {
    const list = [user, { role: "user", content: "again {{TEXT}}" }];
    expect(buildDynamicMessages(list, [], "x")).toEqual([
      { role: "user", content: "x" },
      { role: "user", content: "again {{TEXT}}" },
    ]);
    expect(list[0]).toEqual(user);
  });
});

describe("findMessageListMember", () => {
  it.each<[unknown, string | undefined]>([
    [{ model: "m", messages: [] }, "messages"],
    [{ history: [], contents: [] }, "history"],
    [{ messages: "not a list", conversation: [] }, "conversation"],
    [{ prompt: "x" }, undefined],
    [["messages"], undefined],
  ])("finds the list in %j", (body, member) => {
    expect(findMessageListMember(body)).toBe(member);
  });
});

describe("getByPath", () => {
  const value = {
    choices: [{ message: { content: "hi" } }],
    results: { channels: [{ alternatives: [{ transcript: "words" }] }] },
    n: 0,
  };

  it.each<[string, unknown]>([
    ["choices[0].message.content", "hi"],
    ["results.channels[0].alternatives[0].transcript", "words"],
    ["choices.0.message.content", "hi"],
    ["choices[1].message.content", undefined],
    ["missing.deeper.still", undefined],
    ["n", 0],
    ["n.x", undefined],
    ["choices.length", undefined],
    ["constructor", undefined],
  ])("%s gives %j", (path, expected) => {
    expect(getByPath(value, path)).toEqual(expected);
  });

  it("gives the whole value for an empty path and reads array roots", () => {
    expect(getByPath(value, "")).toBe(value);
    expect(getByPath([{ text: "a" }], "[0].text")).toBe("a");
  });
});

describe("getAnswerText", () => {
  it.each<[unknown, string]>([
    [{ a: "text" }, "text"],
    [{ a: "" }, ""],
    [{}, ""],
    [{ a: null }, ""],
    [{ a: 42 }, "42"],
    [{ a: { b: 1 } }, '{"b":1}'],
  ])("reads %j as %j", (value, text) => {
    expect(getAnswerText(value, "a")).toBe(text);
  });
});

describe("getStreamingContent", () => {
  const CHAT = "choices[0].message.content";

  it.each<[string, unknown, string, string | undefined]>([
    ["a chat delta", { choices: [{ delta: { content: "Hel" } }] }, CHAT, "Hel"],
    ["an empty chat delta", { choices: [{ delta: { content: "" } }] }, CHAT, undefined],
    ["a claude text delta whatever the path", { type: "content_block_delta", delta: { type: "text_delta", text: "lo" } }, CHAT, "lo"],
    ["a claude delta under its own path", { delta: { text: "x" } }, "content[0].text", "x"],
    ["a gemini candidate", { candidates: [{ content: { parts: [{ text: "g" }] } }] }, CHAT, "g"],
    [
      "a content delta of a message/content stream",
      { type: "content-delta", index: 0, delta: { message: { content: { text: "co" } } } },
      "message.content[0].text",
      "co",
    ],
    ["the start of such a stream, whose content is a list", { delta: { message: { role: "assistant", content: [] } } }, "message.content[0].text", undefined],
    ["a bare text member", { text: "t" }, "x.y", "t"],
    ["the path itself as the last resort", { message: { content: [{ text: "c" }] } }, "message.content[0].text", "c"],
    ["a path with .message. read from .delta.", { result: { delta: { value: "d" } } }, "result.message.value", "d"],
    ["a number is no fragment", { choices: [{ delta: { content: 5 } }] }, CHAT, undefined],
    ["an event without text", { type: "ping" }, CHAT, undefined],
    ["an empty path", { text: "t" }, "", "t"],
  ])("%s", (_, event, path, fragment) => {
    expect(getStreamingContent(event, path)).toBe(fragment);
  });
});

describe("blobToBase64", () => {
  const bytes = Uint8Array.from([0, 1, 2, 250, 255, 128]);

  it.each<[string, () => Blob | ArrayBuffer | Uint8Array | null | undefined, string]>([
    ["a Blob", () => new Blob([bytes], { type: "image/png" }), "AAEC+v+A"],
    ["a Uint8Array", () => bytes, "AAEC+v+A"],
    ["an ArrayBuffer", () => bytes.slice().buffer, "AAEC+v+A"],
    ["an empty Blob", () => new Blob([]), ""],
    ["null", () => null, ""],
    ["undefined", () => undefined, ""],
  ])("encodes %s without a prefix", async (_, data, text) => {
    await expect(blobToBase64(data())).resolves.toBe(text);
  });

  it("encodes large data in pieces", async () => {
    const big = Uint8Array.from({ length: 200_001 }, (_, i) => (i * 7) % 256);
    // Node's encoder as the reference: comparing texts is quick where element-wise equality of
    // 200,000 bytes is not.
    expect(await blobToBase64(big)).toBe(Buffer.from(big).toString("base64"));
  });
});
