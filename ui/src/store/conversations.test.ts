import { describe, expect, it, vi } from "vitest";
import {
  CONVERSATION_ID_RANDOM_LENGTH,
  generateConversationId,
  generateConversationTitle,
  generateMessageId,
  generateRequestId,
  MESSAGE_ID_OFFSET,
  type Conversation,
} from "./conversations";
import { conversationFileName, conversationToMarkdown } from "./export";

describe("identifiers", () => {
  it.each([
    { kind: "sysaudio", prefix: "sysaudio_conv" },
    { kind: "chat", prefix: "conv" },
    { kind: undefined, prefix: "conv" },
    { kind: "anything else", prefix: "conv" },
  ])("a conversation id of kind $kind starts with $prefix", ({ kind, prefix }) => {
    vi.spyOn(Date, "now").mockReturnValue(1700000000123);
    const id = generateConversationId(kind);
    expect(id).toMatch(new RegExp(`^${prefix}_1700000000123_[0-9a-z]{1,${CONVERSATION_ID_RANDOM_LENGTH}}$`));
  });

  it("gives a different random tail each time", () => {
    const ids = new Set(Array.from({ length: 200 }, () => generateConversationId()));
    expect(ids.size).toBe(200);
    const requests = new Set(Array.from({ length: 200 }, () => generateRequestId()));
    expect(requests.size).toBe(200);
  });

  it("builds a request id from the time and a base-36 tail", () => {
    vi.spyOn(Date, "now").mockReturnValue(42);
    expect(generateRequestId()).toMatch(/^req_42_[0-9a-z]{1,9}$/);
  });

  it("builds message ids from the time and the label, the assistant's one millisecond later", () => {
    vi.spyOn(Date, "now").mockReturnValue(1000);
    expect(generateMessageId("user")).toBe("msg_1000_user");
    expect(generateMessageId("assistant", 1000 + MESSAGE_ID_OFFSET)).toBe("msg_1001_assistant");
    expect(MESSAGE_ID_OFFSET).toBe(1);
  });
});

describe("generateConversationTitle", () => {
  it.each([
    ["  What is SQLite?\n", "What is SQLite?"],
    ["a".repeat(500), "a".repeat(500)],
    ["\t", ""],
  ])("%j becomes %j", (text, title) => {
    expect(generateConversationTitle(text)).toBe(title);
  });
});

describe("Markdown export", () => {
  const c: Conversation = {
    id: "conv_1",
    title: "Plans",
    createdAt: Date.UTC(2024, 0, 5, 15, 7),
    updatedAt: Date.UTC(2024, 0, 6, 9, 30),
    messages: [
      { id: "m1", role: "user", content: "Hi?", timestamp: 1 },
      { id: "m2", role: "assistant", content: "Hello.\n\nTwo lines.", timestamp: 2 },
    ],
  };

  it("writes the heading, the times, the count and each message", () => {
    const created = new Date(c.createdAt).toLocaleString();
    const updated = new Date(c.updatedAt).toLocaleString();
    expect(conversationToMarkdown(c)).toBe(
      `# Plans\n\n**Created:** ${created}\n**Updated:** ${updated}\n**Messages:** 2\n\n---\n\n` +
        "## USER: Hi?\n\n## ASSISTANT: Hello.\n\nTwo lines.\n",
    );
  });

  it("writes no message section for an empty conversation", () => {
    expect(conversationToMarkdown({ ...c, messages: [] })).toMatch(/\*\*Messages:\*\* 0\n\n---\n\n$/);
  });

  it.each([
    { title: "Don't panic, it's fine!", name: "don_t_panic__it_.md" },
    { title: "Twenty chars exactly", name: "twenty_chars_exa.md" }, // 20 characters, 16 kept
    { title: "Short", name: "short.md" },
    { title: "ÄÖü café", name: "____caf_.md" },
    { title: "🚀 launch", name: "__launch.md" },
    { title: "../../etc/passwd", name: "______etc_passwd.md" },
  ])("names the file for $title $name", ({ title, name }) => {
    expect(conversationFileName(title)).toBe(name);
  });
});
