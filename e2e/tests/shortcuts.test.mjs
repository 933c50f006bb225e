// Global shortcuts of the real app, pressed through XTest (xdotool, key_probe type) and observed
// from X (window maps and moves, who receives a key, who holds a grab) and from the pages (the
// core's events, the commands the overlay sends, its console).
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { promisify } from "node:util";
import { after, before, describe, it } from "node:test";

import {
  DASHBOARD_TITLE,
  OVERLAY_TITLE,
  grabKeyElsewhere,
  launchApp,
  pollUntil,
  sleep,
  startKeyProbe,
  startKeyTyper,
  startWindowManager,
  startXvfb,
  watchWindow,
  windowGeometry,
  xdotool,
} from "../lib/harness.mjs";

const SCREEN = { width: 1920, height: 1080 };
const SHIFT_MASK = 1;
const CONTROL_MASK = 4;
const STEP_PX = 12;
const STEP_MS = 16;
const SCREENSHOT_GUARD_MS = 300;

// The overlay's built-in bindings on Linux, as it stores and sends them.
const LINUX_DEFAULTS = {
  toggle_dashboard: "ctrl+shift+d",
  toggle_window: "ctrl+backslash",
  focus_input: "ctrl+shift+i",
  move_window: "ctrl",
  system_audio: "ctrl+shift+m",
  audio_recording: "ctrl+shift+a",
  screenshot: "ctrl+shift+s",
  listen_mode_query: "ctrl+shift+enter",
  voice_to_text: "ctrl+shift+t",
};

const REGISTERED_DEFAULTS = {
  toggle_dashboard: "ctrl+shift+d",
  toggle_window: "ctrl+backslash",
  focus_input: "ctrl+shift+i",
  move_window_up: "ctrl+up",
  move_window_down: "ctrl+down",
  move_window_left: "ctrl+left",
  move_window_right: "ctrl+right",
  system_audio: "ctrl+shift+m",
  audio_recording: "ctrl+shift+a",
  screenshot: "ctrl+shift+s",
  listen_mode_query: "ctrl+shift+enter",
  voice_to_text: "ctrl+shift+t",
};

const SHORTCUT_EVENTS = [
  "focus-text-input",
  "trigger-screenshot",
  "start-audio-recording",
  "toggle-system-audio",
  "voice-to-text-pressed",
  "voice-to-text-released",
  "custom-shortcut-triggered",
  "shortcut-registration-error",
  "listen-mode-query",
];

function xset(display, ...args) {
  return promisify(execFile)("xset", ["-display", display, ...args]);
}

/** A ShortcutsConfig: `keys` maps action id to key text; ids in `disabled` are sent disabled. */
function configOf(keys, { disabled = [] } = {}) {
  const bindings = {};
  for (const [action, key] of Object.entries(keys)) {
    bindings[action] = { action, key, enabled: !disabled.includes(action) };
  }
  return { bindings, customActions: [] };
}

function waitForMapped(display, name, mapped, timeoutMs = 15_000) {
  let last;
  return pollUntil(
    async () => {
      last = await windowGeometry(display, name);
      return last.mapped === mapped ? last : null;
    },
    {
      timeoutMs,
      message: () =>
        `"${name}" never became ${mapped ? "mapped" : "unmapped"}: ${JSON.stringify(last)}`,
    },
  );
}

/** Waits until the panel holds the X input focus and its question field the page's. */
async function expectFieldFocused({ display, app, overlay }, panel) {
  let focused;
  await pollUntil(
    async () => {
      focused = Number((await xdotool(display, "getwindowfocus")).trim());
      return focused === Number(panel.id);
    },
    {
      timeoutMs: 10_000,
      message: () =>
        `the panel (${panel.id}) did not get the X input focus; it is on ${focused}\n` +
        app.stderr().slice(-2000),
    },
  );
  let page;
  await pollUntil(
    async () => {
      page = await overlay.page.evaluate(() => ({
        hasFocus: document.hasFocus(),
        active: document.activeElement?.getAttribute("data-testid") ?? null,
        visibility: document.visibilityState,
        focusEvents: window.__shortcutRecord.events.filter((e) => e.name === "focus-text-input")
          .length,
      }));
      return page.hasFocus && page.active === "overlay-input";
    },
    {
      timeoutMs: 10_000,
      message: () =>
        `the question field did not get the focus: ${JSON.stringify(page)}\n` +
        app.stderr().slice(-2000),
    },
  );
}

/** Waits for `line` in what the app wrote to stderr after offset `from` (the pipe lags). */
function waitForLog(app, line, from = 0) {
  return pollUntil(() => app.stderr().slice(from).includes(`${line}\n`), {
    timeoutMs: 10_000,
    message: () => `no "${line}" in the app's stderr:\n${app.stderr().slice(from)}`,
  });
}

async function expectOk(app, label, name, args) {
  const result = await app.invoke(label, name, args);
  assert.equal(result.ok, true, `${name} from ${label} failed: ${result.error}`);
  return result.value;
}

/**
 * Hears, inside the overlay page, every shortcut event, the window event the controller
 * re-sends, and the commands the page sends over its channel; console lines come from DevTools.
 */
async function instrumentOverlay(app) {
  const page = await app.page("main");
  const consoleLines = [];
  page.on("console", async (message) => {
    const args = await Promise.all(message.args().map((a) => a.jsonValue().catch(() => null)));
    consoleLines.push({ type: message.type(), text: message.text(), args });
  });
  await page.evaluate(async (names) => {
    const record = { events: [], windowErrors: [], commands: [] };
    window.__shortcutRecord = record;
    for (const name of names) {
      await window.__OSTREL_BUS__.listen(name, (payload) =>
        record.events.push({ name, payload, at: performance.now() }),
      );
    }
    window.addEventListener("shortcutRegistrationError", (event) =>
      record.windowErrors.push(event.detail),
    );
    // The page's own channel: what its controllers invoke, whatever view is in front.
    const transport = window.qt.webChannelTransport;
    const send = transport.send;
    transport.send = function (message) {
      try {
        const parsed = JSON.parse(message);
        if (parsed.method === "invoke") record.commands.push(parsed.args[1]);
      } catch {
        // not ours to judge
      }
      return send.call(this, message);
    };
  }, SHORTCUT_EVENTS);

  const record = () => page.evaluate(() => window.__shortcutRecord);
  return {
    page,
    record,
    consoleLines,
    clear: async () => {
      consoleLines.length = 0;
      await page.evaluate(() => {
        const r = window.__shortcutRecord;
        r.events.length = 0;
        r.windowErrors.length = 0;
        r.commands.length = 0;
      });
    },
    events: async (name) => (await record()).events.filter((e) => e.name === name),
  };
}

// ---------------------------------------------------------------------------------------------

describe("before the overlay sends its configuration", () => {
  let xvfb;
  let app;
  before(async () => {
    xvfb = await startXvfb(SCREEN);
    // Every renderer stops before its first script until it gets SIGUSR1, so the overlay cannot
    // send its configuration until the test lets it.
    app = await launchApp({
      display: xvfb.display,
      env: { QTWEBENGINE_CHROMIUM_FLAGS: "--renderer-startup-dialog" },
    });
  });
  after(async () => {
    await app?.stop();
    await xvfb?.stop();
  });

  /** Renderer pids in the order Chromium created their hosts. */
  function pausedRenderers() {
    return [...app.stderr().matchAll(/Renderer \((\d+)\) paused waiting for debugger/g)]
      .map((m) => Number(m[1]))
      .map((pid) => {
        const cmdline = readFileSync(`/proc/${pid}/cmdline`, "utf8").replace(/\0/g, " ");
        return { pid, client: Number(/--renderer-client-id=(\d+)/.exec(cmdline)?.[1] ?? -1) };
      })
      .sort((a, b) => a.client - b.client);
  }

  /** The page of a live renderer whose URL ends with `path`; paused ones never answer. */
  async function livePage(path) {
    return pollUntil(
      async () => {
        for (const target of app.browser.targets()) {
          if (target.type() !== "page" || !target.url().endsWith(path)) continue;
          const page = await Promise.race([target.page(), sleep(2_000).then(() => null)]);
          if (!page) continue;
          const ready = await Promise.race([
            page.evaluate(() => typeof window.__OSTREL_BUS__?.invoke === "function"),
            sleep(2_000).then(() => false),
          ]).catch(() => false);
          if (ready) return page;
        }
        return null;
      },
      { timeoutMs: 30_000, message: `no live page at ${path}` },
    );
  }

  it("nothing is grabbed, nothing reacts and check_shortcuts_registered is false", async () => {
    const renderers = await pollUntil(
      () => {
        const found = pausedRenderers();
        return app
          .stderr()
          .includes("Global shortcuts state initialized, waiting for frontend config") &&
          found.length >= 2
          ? found
          : null;
      },
      { timeoutMs: 30_000, message: () => `renderers did not pause:\n${app.stderr()}` },
    );
    await waitForMapped(xvfb.display, OVERLAY_TITLE, true);
    const dashboardBefore = (await windowGeometry(xvfb.display, DASHBOARD_TITLE)).mapped;

    // The keys go to whoever has the focus: the app holds no grab.
    const probe = await startKeyProbe(xvfb.display);
    try {
      await xdotool(xvfb.display, "key", "ctrl+backslash", "key", "ctrl+shift+d");
      await pollUntil(
        () => {
          const keys = probe.events().filter((e) => e.kind === "press");
          return (
            keys.some((e) => e.key === "backslash" && e.state & CONTROL_MASK) &&
            keys.some((e) => e.key === "d" && e.state & CONTROL_MASK && e.state & SHIFT_MASK)
          );
        },
        {
          timeoutMs: 10_000,
          message: () => `key_probe missed the keys: ${probe.lines().join(" | ")}`,
        },
      );
    } finally {
      await probe.stop();
    }
    assert.equal((await windowGeometry(xvfb.display, OVERLAY_TITLE)).mapped, true);
    assert.equal((await windowGeometry(xvfb.display, DASHBOARD_TITLE)).mapped, dashboardBefore);

    // The dashboard's renderer first (created second): it asks, it does not configure.
    process.kill(renderers[renderers.length - 1].pid, "SIGUSR1");
    const dashboard = await livePage("/chats");
    const ask = (name) => dashboard.evaluate((n) => window.__OSTREL_BUS__.invoke(n, {}), name);
    assert.equal(
      await dashboard.evaluate(() => window.__OSTREL_WINDOW__.label),
      "dashboard",
      "the renderer let go first was not the dashboard's",
    );
    assert.equal(await ask("check_shortcuts_registered"), false);
    assert.deepEqual(await ask("get_registered_shortcuts"), {});
    assert.doesNotMatch(app.stderr(), /Updating shortcuts|Registered shortcut/);

    // Now the overlay starts and sends the stored (here: default) configuration.
    for (const { pid } of renderers.slice(0, -1)) process.kill(pid, "SIGUSR1");
    await pollUntil(() => app.stderr().includes("Updating shortcuts with 9 bindings"), {
      timeoutMs: 30_000,
      message: () => `the overlay never sent its configuration:\n${app.stderr()}`,
    });
    await pollUntil(async () => (await ask("check_shortcuts_registered")) === true, {
      timeoutMs: 10_000,
      message: "check_shortcuts_registered stayed false",
    });
    assert.deepEqual(await ask("get_registered_shortcuts"), REGISTERED_DEFAULTS);
    await xdotool(xvfb.display, "key", "ctrl+backslash");
    await waitForMapped(xvfb.display, OVERLAY_TITLE, false);
  });
});

// ---------------------------------------------------------------------------------------------

describe("shortcuts of the running app", () => {
  let xvfb;
  let app;
  let overlay;
  const display = () => xvfb.display;

  before(async () => {
    xvfb = await startXvfb(SCREEN);
    // A held key repeats within the half second the move test holds it.
    await xset(xvfb.display, "r", "rate", "150", "40");
    app = await launchApp({ display: xvfb.display });
    await pollUntil(
      () => app.stderr().includes("Registered shortcut: voice_to_text -> ctrl+shift+t"),
      {
        timeoutMs: 60_000,
        message: () => `the overlay's configuration never arrived:\n${app.stderr()}`,
      },
    );
    overlay = await instrumentOverlay(app);
  });
  after(async () => {
    await app?.stop();
    await xvfb?.stop();
  });

  /** The defaults again, whatever a test left behind, and a clean record. */
  async function reset() {
    assert.equal(app.running, true, "the app is gone");
    await expectOk(app, "main", "update_shortcuts", { config: configOf(LINUX_DEFAULTS) });
    await overlay.clear();
  }

  it("registers the overlay's stored configuration, the Linux defaults, at start", async () => {
    assert.equal(await expectOk(app, "main", "check_shortcuts_registered"), true);
    assert.deepEqual(await expectOk(app, "main", "get_registered_shortcuts"), REGISTERED_DEFAULTS);
  });

  it("ctrl+backslash hides and shows the panel, and the field gets the focus", async () => {
    await reset();
    await waitForMapped(display(), OVERLAY_TITLE, true);
    // Focus elsewhere first, in X and in the page.
    const probe = await startKeyProbe(display());
    try {
      await overlay.page.evaluate(() => document.activeElement?.blur());
      await xdotool(display(), "key", "ctrl+backslash");
      await waitForMapped(display(), OVERLAY_TITLE, false);
      await xdotool(display(), "key", "ctrl+backslash");
      await expectFieldFocused(
          { display: display(), app, overlay },
          await waitForMapped(display(), OVERLAY_TITLE, true),
        );
      // The keys never reached the other client: the app holds them.
      assert.equal(probe.events().filter((e) => e.key === "backslash").length, 0);
    } finally {
      await probe.stop();
    }
    assert.equal((await overlay.events("focus-text-input")).length, 1);
  });

  it("ctrl+shift+i takes the focus back from the client that took it, the panel shown or hidden", async () => {
    for (const hidden of [false, true]) {
      await reset();
      const panel = await waitForMapped(display(), OVERLAY_TITLE, true);
      // The panel has the focus first, so the last event the app saw predates the other client's.
      await xdotool(display(), "key", "ctrl+shift+i");
      await expectFieldFocused({ display: display(), app, overlay }, panel);
      await sleep(200);
      const probe = await startKeyProbe(display());
      try {
        if (hidden) {
          await xdotool(display(), "key", "ctrl+backslash");
          await waitForMapped(display(), OVERLAY_TITLE, false);
        }
        await overlay.clear();
        await xdotool(display(), "key", "ctrl+shift+i");
        await expectFieldFocused(
          { display: display(), app, overlay },
          await waitForMapped(display(), OVERLAY_TITLE, true),
        );
        assert.equal(probe.events().filter((e) => e.key === "i").length, 0, `hidden: ${hidden}`);
      } finally {
        await probe.stop();
      }
      assert.equal((await overlay.events("focus-text-input")).length, 1, `hidden: ${hidden}`);
    }
  });

  it("ctrl+shift+d hides and shows the dashboard", async () => {
    await reset();
    const before = (await windowGeometry(display(), DASHBOARD_TITLE)).mapped;
    await xdotool(display(), "key", "ctrl+shift+d");
    await waitForMapped(display(), DASHBOARD_TITLE, !before);
    await xdotool(display(), "key", "ctrl+shift+d");
    await waitForMapped(display(), DASHBOARD_TITLE, before);
  });

  it("ctrl+shift+s runs the screenshot procedure once for presses closer than the guard, twice for presses further apart", async () => {
    await reset();
    // The procedure is the overlay's: each run asks the core for a capture.
    const runs = (record) =>
      record.commands.filter((c) => c === "capture_to_base64" || c === "start_screen_capture")
        .length +
      overlay.consoleLines.filter(
        (l) => l.text === "Screenshot shortcut triggered but no callback registered.",
      ).length;
    // The guard sees the gap as the page receives the presses, which delivery can stretch or
    // squeeze; so each pair is judged by the gap the page saw, and pairs too near the guard to
    // tell are pressed again.
    const MARGIN_MS = 25;

    for (const { gapMs, side } of [
      { gapMs: 100, side: "closer" },
      { gapMs: 500, side: "further" },
    ]) {
      const seen = [];
      let judged = null;
      for (let attempt = 0; attempt < 6 && !judged; attempt++) {
        await sleep(SCREENSHOT_GUARD_MS + 200);
        await overlay.clear();
        await xdotool(
          display(),
          "key",
          "ctrl+shift+s",
          "sleep",
          String(gapMs / 1000),
          "key",
          "ctrl+shift+s",
        );
        const events = await pollUntil(
          async () => {
            const e = await overlay.events("trigger-screenshot");
            return e.length >= 2 ? e : null;
          },
          { timeoutMs: 10_000, message: "two trigger-screenshot events never arrived" },
        );
        await sleep(500);
        const pageGapMs = events[1].at - events[0].at;
        const pair = { pageGapMs, runs: runs(await overlay.record()) };
        seen.push(pair);
        const pageSide = pageGapMs < SCREENSHOT_GUARD_MS ? "closer" : "further";
        if (Math.abs(pageGapMs - SCREENSHOT_GUARD_MS) < MARGIN_MS) continue;
        // Every clear pair must follow the rule, whichever side delivery put it on.
        assert.equal(pair.runs, pageSide === "closer" ? 1 : 2, JSON.stringify(pair));
        if (pageSide === side) judged = pair;
      }
      assert.ok(judged, `no pair reached the page ${side} than the guard: ${JSON.stringify(seen)}`);
    }
  });

  it("held ctrl+right moves the panel 12 px per step until the arrow is released", async () => {
    await reset();
    await waitForMapped(display(), OVERLAY_TITLE, true);
    const start = await windowGeometry(display(), OVERLAY_TITLE);
    const watch = await watchWindow(display(), OVERLAY_TITLE);
    const typer = await startKeyTyper(display());
    try {
      const down = await typer.send("down ctrl+Right");
      await sleep(500);
      const up = await typer.send("up Right");
      await typer.send("up ctrl");
      await sleep(400);

      const moves = watch
        .events()
        .filter((e) => e.kind === "configure" && (e.x !== start.x || e.y !== start.y));
      assert.ok(moves.length > 0, "the panel did not move");
      let previous = start.x;
      for (const move of moves) {
        assert.equal(move.y, start.y, "a move to the right changed y");
        assert.equal(move.x - previous, STEP_PX, `a step of ${move.x - previous} px`);
        previous = move.x;
      }
      const heldMs = (up - down) / 1000;
      // One step at the press, one per period after; key repeat adds none.
      assert.ok(
        moves.length <= Math.floor(heldMs / STEP_MS) + 2,
        `${moves.length} steps in ${heldMs.toFixed(0)} ms held`,
      );
      assert.ok(moves.length >= 5, `only ${moves.length} steps in ${heldMs.toFixed(0)} ms held`);
      // A step may be under way when the release lands; nothing after that.
      const late = moves.filter((m) => m.us > up);
      assert.ok(late.length <= 2, `${late.length} steps after the release`);
      const end = await windowGeometry(display(), OVERLAY_TITLE);
      assert.equal(end.x, previous);
    } finally {
      await typer.stop();
      await watch.stop();
    }
    // Back to where it was, by command.
    await expectOk(app, "main", "move_window", {
      direction: "left",
      step: (await windowGeometry(display(), OVERLAY_TITLE)).x - start.x,
    });
    assert.equal((await windowGeometry(display(), OVERLAY_TITLE)).x, start.x);
  });

  it("voice to text: pressed on key down, released on key up", async () => {
    await reset();
    await xdotool(display(), "keydown", "ctrl+shift+t");
    try {
      await pollUntil(async () => (await overlay.events("voice-to-text-pressed")).length === 1, {
        timeoutMs: 10_000,
        message: "no voice-to-text-pressed",
      });
      await sleep(300);
      assert.equal(
        (await overlay.events("voice-to-text-released")).length,
        0,
        "released while held",
      );
    } finally {
      await xdotool(display(), "keyup", "ctrl+shift+t");
    }
    await pollUntil(async () => (await overlay.events("voice-to-text-released")).length === 1, {
      timeoutMs: 10_000,
      message: "no voice-to-text-released",
    });
    assert.equal((await overlay.events("voice-to-text-pressed")).length, 1);
  });

  it("an action id the UI does not know emits custom-shortcut-triggered on each press only", async () => {
    await reset();
    await expectOk(app, "main", "update_shortcuts", {
      config: configOf({ ...LINUX_DEFAULTS, my_action: "ctrl+alt+y" }),
    });
    await xdotool(display(), "key", "ctrl+alt+y", "sleep", "0.1", "key", "ctrl+alt+y");
    const events = await pollUntil(
      async () => {
        const e = await overlay.events("custom-shortcut-triggered");
        return e.length >= 2 ? e : null;
      },
      { timeoutMs: 10_000, message: "custom-shortcut-triggered did not arrive twice" },
    );
    await sleep(300);
    assert.deepEqual(
      (await overlay.events("custom-shortcut-triggered")).map((e) => e.payload),
      [{ action: "my_action" }, { action: "my_action" }],
    );
    assert.equal(events.length, 2);
    assert.equal(
      overlay.consoleLines.filter(
        (l) => l.text === "No callback registered for custom shortcut: my_action",
      ).length,
      2,
    );
  });

  it("two bindings with one accelerator: one error entry, the other binding works", async () => {
    await reset();
    const result = await app.invoke("main", "update_shortcuts", {
      config: configOf({ ...LINUX_DEFAULTS, screenshot_twin: "Ctrl+Shift+S" }),
    });
    assert.equal(result.ok, false);
    const registered = await expectOk(app, "main", "get_registered_shortcuts");
    const winner = registered.screenshot ? "screenshot" : "screenshot_twin";
    const loser = winner === "screenshot" ? "screenshot_twin" : "screenshot";
    const loserKey = loser === "screenshot" ? "ctrl+shift+s" : "Ctrl+Shift+S";
    assert.equal(registered[loser], undefined);
    const prefix = `Some shortcuts could not be registered: ${loser} (${loserKey}) - `;
    assert.ok(result.error.startsWith(prefix) && !result.error.includes(";"), result.error);

    const errors = await pollUntil(async () => {
      const e = await overlay.events("shortcut-registration-error");
      return e.length > 0 ? e : null;
    });
    assert.equal(errors.length, 1);
    assert.equal(errors[0].payload.length, 1);
    const [action, key, error] = errors[0].payload[0];
    assert.deepEqual([action, key], [loser, loserKey]);
    assert.equal(
      result.error,
      `Some shortcuts could not be registered: ${loser} (${loserKey}) - ${error}`,
    );
    // The controller re-sends it inside the window, and the overlay logs it.
    assert.deepEqual((await overlay.record()).windowErrors, [errors[0].payload]);
    const logged = await pollUntil(() =>
      overlay.consoleLines.find((l) =>
        l.text.startsWith("Some shortcuts could not be registered:"),
      ),
    );
    assert.deepEqual(logged.args[1], [{ action: loser, key: loserKey, error }]);

    await xdotool(display(), "key", "ctrl+shift+s");
    const name = winner === "screenshot" ? "trigger-screenshot" : "custom-shortcut-triggered";
    await pollUntil(async () => (await overlay.events(name)).length === 1, {
      timeoutMs: 10_000,
      message: `${winner} did not react`,
    });
  });

  it("a combination another X client grabbed is reported as failed; the rest stays active", async () => {
    await reset();
    const holder = await grabKeyElsewhere(display(), "x", CONTROL_MASK | SHIFT_MASK);
    try {
      assert.equal(holder.granted, true, holder.refusal);
      const result = await app.invoke("main", "update_shortcuts", {
        config: configOf({ ...LINUX_DEFAULTS, taken: "ctrl+shift+x" }),
      });
      assert.equal(result.ok, false);
      assert.equal(
        result.error,
        "Some shortcuts could not be registered: taken (ctrl+shift+x) - the key combination is already grabbed by another application",
      );
      await waitForLog(
        app,
        "Failed to register taken shortcut: the key combination is already grabbed by another application",
      );
      const registered = await expectOk(app, "main", "get_registered_shortcuts");
      assert.deepEqual(registered, REGISTERED_DEFAULTS);
    } finally {
      await holder.stop();
    }
    // No half grab of ours stayed behind: the probe can take the combination again.
    const again = await grabKeyElsewhere(display(), "x", CONTROL_MASK | SHIFT_MASK);
    await again.stop();
    assert.equal(again.granted, true, again.refusal);
    await xdotool(display(), "key", "ctrl+backslash");
    await waitForMapped(display(), OVERLAY_TITLE, false);
    await xdotool(display(), "key", "ctrl+backslash");
    await waitForMapped(display(), OVERLAY_TITLE, true);
  });

  it("bad input gets its exact text and changes nothing it should not", async () => {
    await reset();
    const cases = [
      {
        name: "invalid ordinary keys are skipped, empty keys silently",
        config: configOf({
          toggle_window: "ctrl+backslash",
          screenshot: "cmd+ä",
          focus_input: "",
          my_action: "shift+",
        }),
        ok: true,
        logs: [
          "Skipping invalid shortcut 'cmd+ä' for action 'screenshot': unknown key \"ä\"",
          "Skipping invalid shortcut 'shift+' for action 'my_action': nothing after the last \"+\"",
        ],
        registered: { toggle_window: "ctrl+backslash" },
      },
      {
        name: "a move_window modifier ending in + rejects the whole update",
        config: configOf({ ...LINUX_DEFAULTS, move_window: "ctrl+" }),
        error: "Invalid shortcut 'ctrl++up' for move_window: nothing between two \"+\"",
        registered: REGISTERED_DEFAULTS,
      },
      {
        name: "move_window with a main key rejects the whole update",
        config: configOf({ ...LINUX_DEFAULTS, move_window: "ctrl+k" }),
        error:
          'Invalid shortcut \'ctrl+k+up\' for move_window: more than one main key: "k" and "up"',
        registered: REGISTERED_DEFAULTS,
      },
      {
        name: "a config without bindings",
        config: { customActions: [] },
        errorMatch: /missing field `bindings`/,
        registered: REGISTERED_DEFAULTS,
      },
    ];
    for (const c of cases) {
      await reset();
      const logFrom = app.stderr().length;
      const result = await app.invoke("main", "update_shortcuts", { config: c.config });
      if (c.ok) assert.deepEqual(result, { ok: true, value: null }, c.name);
      if (c.error) assert.deepEqual(result, { ok: false, error: c.error }, c.name);
      if (c.errorMatch) {
        assert.equal(result.ok, false, c.name);
        assert.match(result.error, c.errorMatch, c.name);
      }
      for (const line of c.logs ?? []) await waitForLog(app, line, logFrom);
      const log = app.stderr().slice(logFrom);
      if (c.ok)
        assert.doesNotMatch(
          log,
          /Skipping[^\n]*focus_input/,
          `${c.name}: the empty key was mentioned`,
        );
      assert.deepEqual(
        await expectOk(app, "main", "get_registered_shortcuts"),
        c.registered,
        c.name,
      );
    }

    for (const [direction, step, error] of [
      ["Up", 10, "Invalid direction: Up"],
      ["sideways", 10, "Invalid direction: sideways"],
      ["", 10, "Invalid direction: "],
    ]) {
      assert.deepEqual(await app.invoke("main", "move_window", { direction, step }), {
        ok: false,
        error,
      });
    }

    for (const [key, valid, line] of [
      ["ctrl+shift+d", true, null],
      ["cmd+shift+enter", true, null],
      ["shift+", false, "Invalid shortcut 'shift+': nothing after the last \"+\""],
      ["cmd+ä", false, "Invalid shortcut 'cmd+ä': unknown key \"ä\""],
      ["d+e", false, 'Invalid shortcut \'d+e\': more than one main key: "d" and "e"'],
      ["", false, "Invalid shortcut '': the accelerator is empty"],
    ]) {
      const logFrom = app.stderr().length;
      assert.equal(await expectOk(app, "main", "validate_shortcut_key", { key }), valid, key);
      if (line) await waitForLog(app, line, logFrom);
    }
    assert.equal(app.running, true);
  });

  it("an update with nothing enabled unregisters everything", async () => {
    await reset();
    const logFrom = app.stderr().length;
    const result = await app.invoke("main", "update_shortcuts", {
      config: configOf(LINUX_DEFAULTS, { disabled: Object.keys(LINUX_DEFAULTS) }),
    });
    assert.deepEqual(result, { ok: true, value: null });
    assert.equal(await expectOk(app, "main", "check_shortcuts_registered"), false);
    assert.deepEqual(await expectOk(app, "main", "get_registered_shortcuts"), {});
    for (const [id, key] of Object.entries(REGISTERED_DEFAULTS)) {
      await waitForLog(app, `Unregistered shortcut: ${id} -> ${key}`, logFrom);
    }
    const probe = await startKeyProbe(display());
    try {
      await xdotool(display(), "key", "ctrl+backslash", "key", "ctrl+Right");
      await pollUntil(
        () =>
          probe
            .events()
            .filter((e) => e.kind === "press" && (e.key === "backslash" || e.key === "Right"))
            .length === 2,
        {
          timeoutMs: 10_000,
          message: () => `key_probe missed the keys: ${probe.lines().join(" | ")}`,
        },
      );
    } finally {
      await probe.stop();
    }
    assert.equal((await windowGeometry(display(), OVERLAY_TITLE)).mapped, true);
  });

  it("leaves no grab behind when it exits", async () => {
    await reset();
    const answer = await app
      .invoke("main", "exit_app")
      .catch((e) => ({ ok: "disconnected", error: e.message }));
    assert.notEqual(answer.ok, false, `exit_app was rejected: ${answer.error}`);
    assert.equal(await app.waitForExit(30_000), 0);
    for (const [keysym, mask] of [
      ["backslash", CONTROL_MASK],
      ["d", CONTROL_MASK | SHIFT_MASK],
      ["Right", CONTROL_MASK],
      ["t", CONTROL_MASK | SHIFT_MASK],
    ]) {
      const holder = await grabKeyElsewhere(display(), keysym, mask);
      await holder.stop();
      assert.equal(holder.granted, true, `${keysym}/${mask}: ${holder.refusal}`);
    }
  });
});

// ---------------------------------------------------------------------------------------------

describe("shortcuts under a window manager", () => {
  let xvfb;
  let wm;
  let app;
  let overlay;

  before(async () => {
    xvfb = await startXvfb(SCREEN);
    wm = await startWindowManager(xvfb.display);
    app = await launchApp({ display: xvfb.display });
    await pollUntil(
      () => app.stderr().includes("Registered shortcut: voice_to_text -> ctrl+shift+t"),
      { timeoutMs: 60_000, message: () => `no configuration arrived:\n${app.stderr()}` },
    );
    overlay = await instrumentOverlay(app);
  });
  after(async () => {
    await app?.stop();
    await wm?.stop();
    await xvfb?.stop();
  });

  it("ctrl+shift+i and ctrl+backslash focus the field through the window manager", async () => {
    const context = { display: xvfb.display, app, overlay };
    for (const keys of [["ctrl+shift+i"], ["ctrl+backslash", "ctrl+backslash"]]) {
      const probe = await startKeyProbe(xvfb.display);
      try {
        await overlay.clear();
        for (const key of keys) {
          const mapped = (await windowGeometry(xvfb.display, OVERLAY_TITLE)).mapped;
          await xdotool(xvfb.display, "key", key);
          if (key === "ctrl+backslash") await waitForMapped(xvfb.display, OVERLAY_TITLE, !mapped);
        }
        await expectFieldFocused(
          context,
          await waitForMapped(xvfb.display, OVERLAY_TITLE, true),
        );
        // The modifiers go to whoever has the focus; the combination's key never does.
        const key = keys[0].split("+").at(-1);
        assert.equal(probe.events().filter((e) => e.key === key).length, 0, `${keys}`);
      } finally {
        await probe.stop();
      }
      assert.equal((await overlay.events("focus-text-input")).length, 1, String(keys));
    }
  });
});
