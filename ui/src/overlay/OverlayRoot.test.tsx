import type { ServerResponse } from "node:http";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { listen } from "@/bus";
import { forgetPlatformCapabilities } from "@/app/platform";
import { AppProvider, ThemeProvider } from "@/app";
import { TestAppProviders, resetSecretsForTests } from "@/app/testing";
import {
  routeHttpToNode,
  sseDelta,
  startTestServer,
  testProvider,
  writeStream,
  type ReceivedRequest,
  type TestServer,
} from "@/engine/chat/testing";
import { setCustomAiProviders } from "@/engine/providers";
import { defaultCustomizableState, OTHER_STORAGE_KEYS, STORAGE_KEYS } from "@/engine/settings";
import type { Conversation } from "@/store/conversations";
import { saveConversation } from "@/store/history";
import { installSqliteBridge, type SqliteBridge } from "@/store/testing/sqlite-bridge";
import { imageFile, pasteOf, receivedUserText, seedVariables } from "@/completion/test-support";
import { OverlayRoot } from "./OverlayRoot";
import { overlayActions } from "./root/RenderFailure";

let server: TestServer;
let handler: (request: ReceivedRequest, res: ServerResponse) => void | Promise<void>;

beforeAll(async () => {
  server = await startTestServer((request, res) => handler(request, res));
});
afterAll(() => server.close());

let sqlite: SqliteBridge;
let capabilities: { contentProtection: boolean } | null;

beforeEach(() => {
  localStorage.clear();
  server.received.length = 0;
  forgetPlatformCapabilities();
  capabilities = { contentProtection: true };
  sqlite = installSqliteBridge();
  routeHttpToNode(sqlite.bridge);
  const bridge = sqlite.bridge;
  for (const name of [
    "set_window_height",
    "set_app_icon_visibility",
    "set_always_on_top",
    "set_content_protected",
    "open_dashboard",
    "clipboard.write_text",
    "start_screen_capture",
    "window.start_drag",
  ]) {
    bridge.handle(name, () => null);
  }
  bridge.handle("platform.capabilities", () => capabilities && { ...capabilities, windowSystem: "x11", drawnCursor: false });
  // No first-start work in these windows.
  localStorage.setItem(STORAGE_KEYS.AUTOSTART_INITIALIZED, "true");
  localStorage.setItem(STORAGE_KEYS.INITIAL_PROMPT_SEEDED, "true");
  localStorage.setItem(OTHER_STORAGE_KEYS.CHAT_HISTORY_MIGRATED, "true");
  setCustomAiProviders([testProvider(server.origin)]);
  localStorage.setItem(STORAGE_KEYS.SELECTED_AI_PROVIDER, JSON.stringify({ provider: "test-chat", variables: {} }));
  setScreenshotConfig({ mode: "manual", enabled: false });
  seedVariables();
  handler = (_req, res) => writeStream(res, ["The ", "answer"]);
});

afterEach(async () => {
  resetSecretsForTests();
  await sqlite.dispose();
});

function setScreenshotConfig(config: { mode: "manual" | "auto"; enabled: boolean }) {
  localStorage.setItem(STORAGE_KEYS.SCREENSHOT_CONFIG, JSON.stringify({ ...config, autoPrompt: "Describe it" }));
}

function setInvisibleMode(enabled: boolean) {
  const state = defaultCustomizableState();
  state.invisibleMode.isEnabled = enabled;
  localStorage.setItem(STORAGE_KEYS.CUSTOMIZABLE, JSON.stringify(state));
}

function otherWindowWrote(key: string, value: string) {
  localStorage.setItem(key, value);
  act(() => {
    window.dispatchEvent(new StorageEvent("storage", { key, newValue: value, storageArea: localStorage }));
  });
}

/** Resolves once the bridge is connected, so that fired events reach the listeners. */
async function bridgeUp(): Promise<void> {
  await act(async () => (await listen("bridge-up", () => {}))());
}

function renderOverlay() {
  return render(
    <TestAppProviders secrets={{ "test-chat/API_KEY": "sk-chat" }}>
      <OverlayRoot />
    </TestAppProviders>,
  );
}

const heights = () => sqlite.bridge.callsTo("set_window_height").map((c) => c.args["height"]);
const input = () => screen.getByTestId("overlay-input") as HTMLInputElement;
const answer = () => screen.queryByTestId("answer-popover");

function type(text: string) {
  fireEvent.change(input(), { target: { value: text } });
}

function pressEnter() {
  fireEvent.keyDown(input(), { key: "Enter" });
}

async function ask(question: string, expected = "The answer") {
  type(question);
  pressEnter();
  await within(await screen.findByTestId("answer-body")).findByText(expected);
  await waitFor(() => expect(input()).not.toBeDisabled());
}

function pressKey(key: string, init: KeyboardEventInit = {}) {
  act(() => {
    document.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));
  });
}

/** Holds every answer open after its first fragment. */
function answerNeverEnds() {
  handler = (_req, res) => {
    res.writeHead(200, { "Content-Type": "text/event-stream" });
    res.write(sseDelta("Partial"));
  };
}

function pickFiles(files: File[]) {
  fireEvent.change(screen.getByTestId("file-input"), { target: { files } });
}

const stored: Conversation = {
  id: "conv_50_stored",
  title: "Stored",
  createdAt: 50,
  updatedAt: 51,
  messages: [
    { id: "msg_50_user", role: "user", content: "Stored question", timestamp: new Date(2026, 0, 2, 9, 5).getTime() },
    { id: "msg_51_assistant", role: "assistant", content: "Stored answer", timestamp: new Date(2026, 0, 2, 9, 6).getTime() },
  ],
};

async function openStoredConversation() {
  await saveConversation(stored);
  otherWindowWrote(OTHER_STORAGE_KEYS.CONVERSATION_SELECTED, JSON.stringify({ id: stored.id, timestamp: Date.now() }));
  return screen.findByTestId("conversation-button");
}

describe("the bar", () => {
  it("holds its controls in order, the field first of the page's inputs", () => {
    renderOverlay();
    expect(document.querySelector("input")).toBe(input());
    expect(input()).toHaveAttribute("placeholder", "Ask me anything...");
    const order = ["overlay-input", "screenshot-button", "attach-button", "dashboard-button", "drag-handle"].map((id) =>
      screen.getByTestId(id),
    );
    for (let i = 1; i < order.length; i++) {
      expect(order[i - 1]!.compareDocumentPosition(order[i]!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    }
    expect(screen.getByTestId("drag-handle")).toHaveAttribute("data-drag-region");
  });

  it("opens the dashboard, and only logs when that fails", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    renderOverlay();
    fireEvent.click(screen.getByTestId("dashboard-button"));
    await waitFor(() => expect(sqlite.bridge.callsTo("open_dashboard")).toHaveLength(1));
    sqlite.bridge.handle("open_dashboard", () => {
      throw "Failed to show dashboard window: gone";
    });
    fireEvent.click(screen.getByTestId("dashboard-button"));
    await waitFor(() => expect(error).toHaveBeenCalledWith("Failed to open dashboard:", "Failed to show dashboard window: gone"));
    expect(answer()).toBeNull();
  });

  it("moves the panel from the drag handle", async () => {
    renderOverlay();
    fireEvent.mouseDown(screen.getByTestId("drag-handle"), { button: 0 });
    await waitFor(() => expect(sqlite.bridge.callsTo("window.start_drag")).toHaveLength(1));
  });

  it.each<[string, { mode: "manual" | "auto"; enabled: boolean }, number, string, string]>([
    ["selection, manual, nothing attached", { mode: "manual", enabled: false }, 0, "Selection mode (manual) - 0/6 files", "pointer"],
    ["whole screen, auto", { mode: "auto", enabled: true }, 0, "Screenshot mode (auto) - 0/6 files", "screen"],
    ["selection with two attached", { mode: "manual", enabled: false }, 2, "Selection mode (manual) - 2/6 files", "pointer"],
  ])("screenshot button: %s", async (_, config, attached, tooltip, icon) => {
    setScreenshotConfig(config);
    renderOverlay();
    pickFiles(Array.from({ length: attached }, (_, i) => imageFile(`a${i}.png`)));
    const button = await screen.findByRole("button", { name: tooltip });
    expect(button.querySelector(`[data-icon="${icon}"]`)).not.toBeNull();
    expect(button).toBeEnabled();
  });

  it("shows a spinner on the screenshot button until the selection closes", async () => {
    renderOverlay();
    await bridgeUp();
    const button = screen.getByTestId("screenshot-button");
    fireEvent.click(button);
    await waitFor(() => expect(button).toBeDisabled());
    expect(within(button).getByRole("status")).toBeInTheDocument();
    expect(sqlite.bridge.callsTo("start_screen_capture")).toHaveLength(1);
    act(() => sqlite.bridge.fire("capture-closed", null));
    await waitFor(() => expect(button).toBeEnabled());
    expect(button.querySelector('[data-icon="pointer"]')).not.toBeNull();
  });
});

describe("height of the panel", () => {
  it.each<[string, boolean, boolean, number, boolean]>([
    ["invisible mode on, protection works", true, true, 54, false],
    ["invisible mode off", false, true, 78, true],
    ["invisible mode on where capture protection cannot work", true, false, 54, true],
  ])("%s: starts %i high, strip shown: %s", async (_, invisible, protection, height, strip) => {
    setInvisibleMode(invisible);
    capabilities = { contentProtection: protection };
    renderOverlay();
    await waitFor(() => expect(heights()[0]).toBe(height));
    await waitFor(() => expect(sqlite.bridge.callsTo("platform.capabilities").length).toBeGreaterThan(0));
    await act(() => Promise.resolve());
    if (strip) expect(screen.getByTestId("visible-strip")).toHaveTextContent("VISIBLE — Screen share will show this app");
    else expect(screen.queryByTestId("visible-strip")).toBeNull();
  });

  it("with invisible mode off starts at 78, collapses to 54 on the next change, and follows the setting", async () => {
    setInvisibleMode(false);
    renderOverlay();
    await waitFor(() => expect(heights()).toEqual([78]));
    pickFiles([imageFile("one.png")]);
    await screen.findByTestId("attach-count");
    await waitFor(() => expect(heights().at(-1)).toBe(54));

    const state = defaultCustomizableState();
    otherWindowWrote(STORAGE_KEYS.CUSTOMIZABLE, JSON.stringify(state));
    await waitFor(() => expect(heights().at(-1)).toBe(54));
    expect(screen.queryByTestId("visible-strip")).toBeNull();
    state.invisibleMode.isEnabled = false;
    otherWindowWrote(STORAGE_KEYS.CUSTOMIZABLE, JSON.stringify(state));
    await waitFor(() => expect(heights().at(-1)).toBe(78));
  });

  it("expands for the answer and collapses once the last popover has closed", async () => {
    renderOverlay();
    await ask("Question");
    expect(heights()).toContain(600);
    // A selection list still open keeps the room.
    const list = document.createElement("div");
    list.setAttribute("data-radix-popper-content-wrapper", "");
    document.body.append(list);
    try {
      const before = heights().length;
      pressKey("Escape");
      expect(answer()).toBeNull();
      await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
      expect(heights().slice(before)).not.toContain(54);
    } finally {
      list.remove();
    }
    await waitFor(() => expect(heights().at(-1)).toBe(54));
  });
});

describe("answer popover", () => {
  it("shows the streamed answer with its header, and copies it", async () => {
    renderOverlay();
    await ask("Question");
    const popover = screen.getByRole("dialog", { name: "AI Response" });
    expect(popover).toHaveTextContent("(Use arrow keys to scroll)");
    expect(screen.getByTestId("mode-toggle-label")).toHaveTextContent("Toggle conversation mode Ctrl + K");
    expect(within(popover).getByRole("switch")).toHaveAttribute("aria-checked", "false");
    fireEvent.click(within(popover).getByRole("button", { name: "Copy to clipboard" }));
    await within(popover).findByTestId("copied-mark");
    expect(sqlite.bridge.callsTo("clipboard.write_text")[0]!.args).toEqual({ text: "The answer" });
    expect(receivedUserText(server.received[0]!)).toBe("Question");
  });

  it("shows a failure in the error box", async () => {
    localStorage.setItem(STORAGE_KEYS.SELECTED_AI_PROVIDER, JSON.stringify({ provider: "gone", variables: {} }));
    renderOverlay();
    type("Question");
    pressEnter();
    const popover = await screen.findByTestId("answer-popover");
    expect(within(popover).getByRole("alert")).toHaveTextContent("Error: Invalid provider selected");
  });

  it("says it is generating while the answer streams, and its close button cancels", async () => {
    answerNeverEnds();
    renderOverlay();
    type("Question");
    pressEnter();
    const body = await screen.findByTestId("answer-body");
    await within(body).findByText("Partial");
    expect(body).toHaveTextContent("Generating response...");
    expect(input()).toBeDisabled();
    fireEvent.mouseDown(document.body);
    expect(answer()).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Cancel loading" }));
    await waitFor(() => expect(body).not.toHaveTextContent("Generating response..."));
    expect(body).toHaveTextContent("Partial");
    expect(screen.getByRole("button", { name: "Clear conversation" })).toBeInTheDocument();
  });

  it.each<[string, boolean, () => void, boolean]>([
    ["a press outside", false, () => fireEvent.mouseDown(document.body), false],
    ["Escape", false, () => pressKey("Escape"), false],
    ["a press into the field", false, () => fireEvent.mouseDown(input()), false],
    ["a press inside the popover", false, () => fireEvent.mouseDown(screen.getByTestId("answer-body")), true],
    ["a press on the drag handle", false, () => fireEvent.mouseDown(screen.getByTestId("drag-handle")), true],
    ["the close button", false, () => fireEvent.click(screen.getByRole("button", { name: "Clear conversation" })), false],
    ["Escape in conversation mode", true, () => pressKey("Escape"), true],
    ["a press outside in conversation mode", true, () => fireEvent.mouseDown(document.body), true],
  ])("%s: the answer stays: %s", async (_, conversationMode, action, stays) => {
    renderOverlay();
    await ask("Question");
    if (conversationMode) pressKey("k", { ctrlKey: true });
    act(action);
    if (stays) {
      expect(within(answer()!).getByText("The answer")).toBeInTheDocument();
      expect(screen.getByTestId("conversation-button")).toHaveTextContent("2");
    } else {
      expect(answer()).toBeNull();
    }
  });

  it("Ctrl+K flips conversation mode only while the popover is open", async () => {
    renderOverlay();
    pressKey("k", { ctrlKey: true });
    expect(answer()).toBeNull();
    await ask("Question");
    pressKey("k", { ctrlKey: true });
    expect(screen.getByRole("dialog", { name: "Conversation Mode" })).toBeInTheDocument();
    expect(screen.getByTestId("mode-toggle-label")).toHaveTextContent("Toggle AI response Ctrl + K");
    expect(screen.getByRole("switch")).toHaveAttribute("aria-checked", "true");
    fireEvent.click(screen.getByRole("switch"));
    expect(screen.getByRole("dialog", { name: "AI Response" })).toBeInTheDocument();
  });

  it("in conversation mode lists the earlier messages newest first, and its close starts anew", async () => {
    renderOverlay();
    await ask("First question", "The answer");
    pressKey("k", { ctrlKey: true });
    handler = (_req, res) => writeStream(res, ["Second answer"]);
    await ask("Second question", "Second answer");
    const list = within(screen.getByTestId("answer-popover")).getByTestId("message-list");
    const items = within(list).getAllByRole("listitem");
    // The newest message is the answer shown above it.
    expect(items.map((item) => item.getAttribute("data-role"))).toEqual(["user", "assistant", "user"]);
    expect(items[0]).toHaveTextContent(/^You\d\d:\d\dSecond question$/);
    expect(items[1]).toHaveTextContent(/^AI\d\d:\d\dThe answer$/);

    fireEvent.click(screen.getByRole("button", { name: "Close and start new conversation" }));
    expect(answer()).toBeNull();
    expect(screen.queryByTestId("conversation-button")).toBeNull();
  });

  it.each<[string, { autoScroll: boolean; conversationMode: boolean }, boolean]>([
    ["follows a streaming answer to its end", { autoScroll: true, conversationMode: false }, true],
    ["stays put with auto-scroll off", { autoScroll: false, conversationMode: false }, false],
    ["stays put in conversation mode", { autoScroll: true, conversationMode: true }, false],
  ])("%s", async (_, { autoScroll, conversationMode }, follows) => {
    localStorage.setItem(STORAGE_KEYS.RESPONSE_SETTINGS, JSON.stringify({ autoScroll }));
    const scrollTo = vi.fn();
    const had = Object.getOwnPropertyDescriptor(Element.prototype, "scrollTo");
    Element.prototype.scrollTo = scrollTo as unknown as typeof Element.prototype.scrollTo;
    try {
      renderOverlay();
      if (conversationMode) {
        await ask("First");
        pressKey("k", { ctrlKey: true });
        scrollTo.mockClear();
      }
      await ask("Question");
      if (follows) expect(scrollTo).toHaveBeenCalledWith({ top: expect.any(Number), behavior: "smooth" });
      else expect(scrollTo).not.toHaveBeenCalled();
    } finally {
      if (had) Object.defineProperty(Element.prototype, "scrollTo", had);
      else delete (Element.prototype as { scrollTo?: unknown }).scrollTo;
    }
  });

  it("scrolls its body with the arrow keys", async () => {
    renderOverlay();
    await ask("Question");
    const body = screen.getByTestId("answer-body");
    body.scrollBy = vi.fn() as unknown as typeof body.scrollBy;
    pressKey("ArrowDown");
    pressKey("ArrowUp");
    expect(body.scrollBy).toHaveBeenNthCalledWith(1, { top: 100, behavior: "smooth" });
    expect(body.scrollBy).toHaveBeenNthCalledWith(2, { top: -100, behavior: "smooth" });
  });
});

describe("asking", () => {
  it("Enter with only images attached sends nothing; the Ask AI shortcut sends them with the auto prompt", async () => {
    renderOverlay();
    await bridgeUp();
    pickFiles([imageFile("only.png")]);
    await screen.findByTestId("attach-count");
    pressEnter();
    type("   ");
    pressEnter();
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(server.received).toHaveLength(0);
    expect(answer()).toBeNull();

    act(() => sqlite.bridge.fire("listen-mode-query", null));
    await within(await screen.findByTestId("answer-body")).findByText("The answer");
    expect(receivedUserText(server.received[0]!)).toBe("Describe it");
  });

  it("a question asked before the keyring answered waits for it and goes with the key", async () => {
    render(
      <ThemeProvider>
        <AppProvider waitForSecrets={false}>
          <OverlayRoot />
        </AppProvider>
      </ThemeProvider>,
    );
    const keyring = await sqlite.bridge.waitForCall("secrets.get_all");
    type("Question");
    pressEnter();
    const body = await screen.findByTestId("answer-body");
    expect(body).toHaveTextContent("Generating response...");
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(server.received).toHaveLength(0);
    act(() => sqlite.bridge.resolve(keyring, { backend: "keyring", values: { "test-chat/API_KEY": "sk-late" } }));
    await within(body).findByText("The answer");
    expect(server.received[0]!.headers["authorization"]).toBe("Bearer sk-late");
  });

  it("the focus and screenshot shortcuts reach the field and the screenshot procedure", async () => {
    renderOverlay();
    await bridgeUp();
    act(() => sqlite.bridge.fire("focus-text-input", null));
    await waitFor(() => expect(document.activeElement).toBe(input()));
    act(() => sqlite.bridge.fire("trigger-screenshot", null));
    await waitFor(() => expect(sqlite.bridge.callsTo("start_screen_capture")).toHaveLength(1));
    expect(screen.getByTestId("screenshot-button")).toBeDisabled();
  });
});

describe("current conversation", () => {
  it("a conversation opened from the dashboard shows its count without opening the answer", async () => {
    renderOverlay();
    const button = await openStoredConversation();
    expect(button).toHaveTextContent("2");
    expect(answer()).toBeNull();

    fireEvent.click(button);
    const popover = screen.getByRole("dialog", { name: "Current Conversation" });
    expect(popover).toHaveTextContent("2 messages in this conversation");
    const items = within(popover).getAllByRole("listitem");
    expect(items[0]).toHaveTextContent("AI09:06Stored answer");
    expect(items[1]).toHaveTextContent("You09:05Stored question");
    await waitFor(() => expect(heights().at(-1)).toBe(600));

    fireEvent.click(within(popover).getByRole("button", { name: "New Chat" }));
    expect(screen.queryByRole("dialog", { name: "Current Conversation" })).toBeNull();
    expect(screen.queryByTestId("conversation-button")).toBeNull();
    await waitFor(() => expect(heights().at(-1)).toBe(54));
  });

  it.each<[string, () => void]>([
    ["its chevron", () => fireEvent.click(screen.getByRole("button", { name: "Close" }))],
    ["Escape", () => pressKey("Escape")],
    ["a press outside", () => fireEvent.mouseDown(document.body)],
    ["its button again", () => fireEvent.click(screen.getByTestId("conversation-button"))],
  ])("closes with %s and keeps the conversation", async (_, close) => {
    renderOverlay();
    fireEvent.click(await openStoredConversation());
    expect(screen.getByTestId("conversation-popover")).toBeInTheDocument();
    act(close);
    expect(screen.queryByTestId("conversation-popover")).toBeNull();
    expect(screen.getByTestId("conversation-button")).toHaveTextContent("2");
  });
});

describe("attachments", () => {
  it("opens the file picker when nothing is attached, for images only, several at once", () => {
    renderOverlay();
    const picker = screen.getByTestId("file-input") as HTMLInputElement;
    const click = vi.spyOn(picker, "click").mockImplementation(() => {});
    expect(picker).toHaveAttribute("accept", "image/*");
    expect(picker.multiple).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Attach images" }));
    expect(click).toHaveBeenCalledTimes(1);
    expect(screen.queryByTestId("attachments-popover")).toBeNull();
  });

  it("with six images: the limit shows everywhere, and neither picking, pasting nor a screenshot adds more", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    setScreenshotConfig({ mode: "manual", enabled: true });
    sqlite.bridge.handle("capture_to_base64", () => "UE5H");
    renderOverlay();
    await bridgeUp();
    const files = Array.from({ length: 7 }, (_, i) => imageFile(`shot${i}.png`, "x".repeat(262_144 * (i + 1))));
    pickFiles([new File(["text"], "notes.txt", { type: "text/plain" }), ...files]);
    await waitFor(() => expect(screen.getByTestId("attach-count")).toHaveTextContent("6"));
    expect(screen.getByTestId("screenshot-button")).toBeDisabled();
    expect(screen.getByTestId("screenshot-button")).toHaveAccessibleName("Screenshot mode (manual) - 6/6 files");

    fireEvent.click(screen.getByTestId("attach-button"));
    const popover = screen.getByRole("dialog", { name: "Attached Images (6/6)" });
    expect(within(popover).getByRole("heading")).toHaveTextContent("Attached Images (6/6)");
    expect(within(popover).getByText("shot0.png")).toBeInTheDocument();
    expect(within(popover).queryByText("notes.txt")).toBeNull();
    expect(within(popover).getByText("0.25 MB")).toBeInTheDocument();
    expect(within(popover).getByText("1.50 MB")).toBeInTheDocument();
    expect(within(popover).getAllByRole("button", { name: "Remove image" })).toHaveLength(6);
    expect(within(popover).getByRole("button", { name: "Add More Images (6 max)" })).toBeDisabled();

    await act(() => {
      fireEvent.paste(input(), { clipboardData: pasteOf([imageFile("pasted.png")]).clipboardData });
      return new Promise((resolve) => setTimeout(resolve, 20));
    });
    act(() => sqlite.bridge.fire("trigger-screenshot", null));
    const alert = await within(await screen.findByTestId("answer-popover")).findByRole("alert");
    expect(alert).toHaveTextContent("You can only upload 6 files");
    expect(screen.getByTestId("attach-count")).toHaveTextContent("6");

    fireEvent.click(within(screen.getByTestId("attachments-popover")).getByRole("button", { name: "Remove All Images" }));
    expect(screen.queryByTestId("attachments-popover")).toBeNull();
    expect(screen.queryByTestId("attach-count")).toBeNull();
  });

  it.each<[number, string]>([
    [1, "1"],
    [2, "1"],
    [3, "2"],
    [5, "2"],
  ])("%i images are laid out in %s column(s)", async (count, columns) => {
    renderOverlay();
    pickFiles(Array.from({ length: count }, (_, i) => imageFile(`i${i}.png`)));
    await waitFor(() => expect(screen.getByTestId("attach-count")).toHaveTextContent(String(count)));
    fireEvent.click(screen.getByTestId("attach-button"));
    expect(screen.getByTestId("attachment-list")).toHaveAttribute("data-columns", columns);
    expect(screen.getByRole("button", { name: "Add More Images" })).toBeEnabled();
  });

  it("removing the last image closes the popover and lets the panel shrink", async () => {
    renderOverlay();
    pickFiles([imageFile("one.png")]);
    await screen.findByTestId("attach-count");
    fireEvent.click(screen.getByTestId("attach-button"));
    await waitFor(() => expect(heights().at(-1)).toBe(600));
    fireEvent.click(screen.getByRole("button", { name: "Remove image" }));
    expect(screen.queryByTestId("attachments-popover")).toBeNull();
    await waitFor(() => expect(heights().at(-1)).toBe(54));
  });
});

describe("tooltips", () => {
  it("moves every title aside after 100 ms and whenever one appears or changes", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      renderOverlay();
      const attach = screen.getByTestId("attach-button");
      expect(attach).toHaveAttribute("title", "Attach images");
      act(() => vi.advanceTimersByTime(100));
      expect(document.documentElement).toHaveAttribute("data-titles-disabled", "true");
      expect(document.querySelectorAll("[title]")).toHaveLength(0);
      expect(attach).toHaveAttribute("data-original-title", "Attach images");
      expect(attach).toHaveAccessibleName("Attach images");
    } finally {
      vi.useRealTimers();
    }
    pickFiles([imageFile("one.png")]);
    const screenshot = screen.getByTestId("screenshot-button");
    await waitFor(() => expect(screenshot).toHaveAttribute("data-original-title", "Selection mode (manual) - 1/6 files"));
    expect(document.querySelectorAll("[title]")).toHaveLength(0);
  });
});

describe("render failure", () => {
  it("replaces the bar with a row that reloads the app, shrinks the panel and still moves it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const reload = vi.spyOn(overlayActions, "reload").mockImplementation(() => {});
    // Outside the application context the bar cannot render.
    render(<OverlayRoot />);
    const row = screen.getByTestId("render-failure");
    expect(within(row).getByRole("alert")).toHaveTextContent(
      "Oops! Something went wrong. Click reload to restart the app.",
    );
    expect(within(row).getByTestId("drag-handle")).toHaveAttribute("data-drag-region");
    expect(screen.queryByTestId("overlay-input")).toBeNull();
    fireEvent.click(within(row).getByRole("button", { name: "Reload" }));
    expect(reload).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(heights()).toEqual([54]));
  });
});
