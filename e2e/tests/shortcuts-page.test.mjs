// The dashboard's shortcuts page in the real app: keys pressed through XTest (xdotool) into its
// recorder, the core's grabs seen from its log and from what the keys do to the overlay panel.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import {
  DASHBOARD_TITLE,
  OVERLAY_TITLE,
  launchApp,
  pollUntil,
  sleep,
  startWindowManager,
  startXvfb,
  windowGeometry,
  xdotool,
} from "../lib/harness.mjs";

/** The first element matching `selector` whose trimmed text is `text`, once there is one. */
async function byText(page, selector, text, timeout = 15_000) {
  const handle = await page.waitForFunction(
    (sel, wanted) => [...document.querySelectorAll(sel)].find((e) => e.textContent.trim() === wanted) ?? null,
    { timeout },
    selector,
    text,
  );
  return handle.asElement();
}

function pageState() {
  const apply = [...document.querySelectorAll("button")].find((b) => /^Apply/.test(b.textContent.trim()));
  const keys = {};
  for (const b of document.querySelectorAll('[data-testid^="key-"]')) keys[b.dataset.testid.slice(4)] = b.textContent;
  return {
    keys,
    recorder: document.querySelector('[data-testid="recorder-keys"]')?.textContent ?? null,
    message: document.querySelector('[data-testid="recorder-message"]')?.textContent ?? null,
    conflicts: document.querySelector('[data-testid="conflicts"]')?.textContent ?? null,
    applyDisabled: apply?.disabled ?? null,
    stored: JSON.parse(localStorage.getItem("shortcuts") ?? "null"),
  };
}

describe("the shortcuts page", () => {
  let xvfb;
  let wm;
  let app;
  let dashboard;

  before(async () => {
    xvfb = await startXvfb({ width: 1600, height: 1000 });
    wm = await startWindowManager(xvfb.display);
    app = await launchApp({ display: xvfb.display });
    dashboard = await app.page("dashboard");
    // The overlay has handed the core its configuration.
    await pollUntil(() => app.stderr().includes("Registered shortcut: toggle_window -> ctrl+backslash"), {
      timeoutMs: 30_000,
      message: () => `the defaults were never registered:\n${app.stderr()}`,
    });
    await (await byText(dashboard, "nav a", "Cursor & Shortcuts")).click();
    await byText(dashboard, "h1", "Cursor & Keyboard Shortcuts");
  });

  after(async () => {
    await app?.stop();
    await wm?.stop();
    await xvfb?.stop();
  });

  const state = () => dashboard.evaluate(pageState);

  async function waitForState(check, message) {
    let last;
    return pollUntil(
      async () => {
        last = await state();
        return check(last) ? last : null;
      },
      { timeoutMs: 15_000, message: () => `${message}: ${JSON.stringify(last)}\n${app.stderr().slice(-1500)}` },
    );
  }

  function waitForLog(line, from) {
    return pollUntil(() => app.stderr().slice(from).includes(line), {
      timeoutMs: 15_000,
      message: () => `no "${line}" in the app's log:\n${app.stderr().slice(from)}`,
    });
  }

  /** Opens the recorder of `action` and gives the dashboard the X input focus, as a click would. */
  async function openRecorder(action) {
    await dashboard.click(`[data-testid="key-${action}"]`);
    await dashboard.waitForSelector('[data-testid="recorder-keys"]');
    const id = (await xdotool(xvfb.display, "search", "--name", `^${DASHBOARD_TITLE}$`)).trim().split("\n")[0];
    await xdotool(xvfb.display, "windowactivate", "--sync", id);
  }

  const panelMapped = async () => (await windowGeometry(xvfb.display, OVERLAY_TITLE)).mapped;

  async function expectToggles(key, toggles) {
    const before = await panelMapped();
    await xdotool(xvfb.display, "key", key);
    if (toggles) {
      await pollUntil(async () => (await panelMapped()) !== before, {
        timeoutMs: 10_000,
        message: () => `${key} did not toggle the panel:\n${app.stderr().slice(-1500)}`,
      });
    } else {
      await sleep(800);
      assert.equal(await panelMapped(), before, `${key} still toggles the panel`);
    }
  }

  it("rebinds toggle_window by pressing keys; after Apply the new keys toggle the panel and the old ones do nothing", async () => {
    const from = app.stderr().length;
    await openRecorder("toggle_window");
    // The grabs are off while recording: a key that is bound reaches the page.
    await waitForLog("Global shortcuts suspended", from);
    await xdotool(xvfb.display, "key", "ctrl+backslash");
    await waitForState((s) => s.recorder === "⌨️ Ctrl + Backslash", "a bound key did not reach the recorder");
    // Shift with a digit records the digit, not the layout's "!".
    await xdotool(xvfb.display, "key", "ctrl+shift+1");
    await waitForState((s) => s.recorder === "⌨️ Ctrl + Shift + 1", "Shift+1 was not recorded as 1");
    await xdotool(xvfb.display, "key", "ctrl+alt+k");
    await waitForState((s) => s.recorder === "⌨️ Ctrl + Alt + K", "ctrl+alt+k was not recorded");
    await dashboard.click('[data-testid="shortcut-recorder"] button[aria-label="Save"]');
    await waitForState((s) => s.recorder === null && s.keys.toggle_window === "Ctrl + Alt + K", "Save did not take the key");
    await waitForLog("Global shortcuts resumed", from);
    // Nothing is stored before Apply, and the core still has the old key.
    assert.equal((await state()).stored, null);
    await expectToggles("ctrl+backslash", true);
    await expectToggles("ctrl+backslash", true);

    const applied = app.stderr().length;
    await (await byText(dashboard, "button", "Apply")).click();
    await waitForLog("Registered shortcut: toggle_window -> ctrl+alt+k", applied);
    const after = await waitForState((s) => s.stored !== null, "Apply stored nothing");
    assert.deepEqual(after.stored.bindings.toggle_window, { action: "toggle_window", key: "ctrl+alt+k", enabled: true });

    await expectToggles("ctrl+alt+k", true);
    await expectToggles("ctrl+alt+k", true);
    await expectToggles("ctrl+backslash", false);
  });

  it("a conflict inside the edits blocks Apply; Reset stores the defaults and Apply gives them to the core", async () => {
    await openRecorder("screenshot");
    await xdotool(xvfb.display, "key", "ctrl+alt+k"); // toggle_window holds it since the last case
    await waitForState((s) => s.recorder === "⌨️ Ctrl + Alt + K", "the key was not recorded");
    await dashboard.click('[data-testid="shortcut-recorder"] button[aria-label="Save"]');
    const blocked = await waitForState((s) => s.conflicts !== null, "no conflict shown");
    assert.match(blocked.conflicts, /ctrl\+alt\+k is already used by: toggle_window/);
    assert.equal(blocked.applyDisabled, true);
    const before = app.stderr().length;
    await dashboard.evaluate(() =>
      [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Apply").click(),
    );
    await sleep(500);
    assert.doesNotMatch(app.stderr().slice(before), /Updating shortcuts/);

    await (await byText(dashboard, "button", "Reset")).click();
    const reset = await waitForState(
      (s) => s.conflicts === null && s.keys.toggle_window === "Ctrl + Backslash",
      "Reset did not bring the defaults",
    );
    assert.equal(reset.stored.bindings.toggle_window.key, "ctrl+backslash");
    assert.equal(reset.stored.bindings.screenshot.key, "ctrl+shift+s");
    // The core keeps the applied keys until the next Apply.
    await expectToggles("ctrl+alt+k", true);
    const applied = app.stderr().length;
    await (await byText(dashboard, "button", "Apply")).click();
    await waitForLog("Registered shortcut: toggle_window -> ctrl+backslash", applied);
    await expectToggles("ctrl+backslash", true);
    await expectToggles("ctrl+alt+k", false);
  });

  it("a recorder left open by a reload gives the grabs back by itself", async () => {
    const from = app.stderr().length;
    await openRecorder("toggle_window");
    await waitForLog("Global shortcuts suspended", from);
    await dashboard.reload();
    await waitForLog("Global shortcuts resumed", from);
    dashboard = await app.page("dashboard");
    await expectToggles("ctrl+backslash", true);
  });
});
