// The settings pages in the real app: launch at login on disk (the XDG autostart entry), theme and transparency reaching
// the overlay panel, and the audio page over a private PulseAudio server with two null sinks.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";

import { launchApp, pollUntil, startXvfb } from "../lib/harness.mjs";

const WITH_PULSE = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "with_pulse.sh");
const SECOND_SINK = "ostrel_second_sink";

/**
 * A private PulseAudio server (tests/with_pulse.sh) with a second null sink, alive until stop().
 * Resolves with the environment a client needs.
 */
async function startPulse() {
  const script =
    `pactl load-module module-null-sink sink_name=${SECOND_SINK} ` +
    `sink_properties=device.description=Second_Sink >/dev/null && ` +
    `echo "env $PULSE_SERVER $PULSE_CLIENTCONFIG" && cat >/dev/null`;
  const child = spawn(WITH_PULSE, ["sh", "-c", script], { stdio: ["pipe", "pipe", "pipe"] });
  let out = "";
  let err = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (err += d));
  const line = await pollUntil(() => /^env (\S+) (\S+)$/m.exec(out), {
    timeoutMs: 20_000,
    message: () => `the private PulseAudio server did not start: ${err}`,
  });
  return {
    env: { PULSE_SERVER: line[1], PULSE_CLIENTCONFIG: line[2] },
    stop: () =>
      new Promise((resolve) => {
        child.once("exit", resolve);
        child.stdin.end(); // with_pulse.sh stops its server and removes its folder
      }),
  };
}

async function byText(page, selector, text, timeout = 15_000) {
  const handle = await page.waitForFunction(
    (sel, wanted) => [...document.querySelectorAll(sel)].find((e) => e.textContent.trim() === wanted) ?? null,
    { timeout },
    selector,
    text,
  );
  return handle.asElement();
}

describe("the settings pages", () => {
  let xvfb;
  let pulse;
  let dir;
  let app;
  let dashboard;
  let overlay;
  let configHome;

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), "ostrel-e2e-settings-"));
    configHome = join(dir, "config");
    xvfb = await startXvfb({ width: 1600, height: 1000 });
    pulse = await startPulse();
    app = await launchApp({
      display: xvfb.display,
      configHome,
      dataHome: join(dir, "data"),
      cacheHome: join(dir, "cache"),
      // Chromium's fake microphones stand in for the page's own (test harness only).
      env: { ...pulse.env, QTWEBENGINE_CHROMIUM_FLAGS: "--use-fake-device-for-media-stream" },
    });
    dashboard = await app.page("dashboard");
    overlay = await app.page("main");
  });

  after(async () => {
    await app?.stop();
    await pulse?.stop();
    await xvfb?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  async function openPage(nav, title) {
    await (await byText(dashboard, "nav a", nav)).click();
    await byText(dashboard, "h1", title);
  }

  const switchState = (label) =>
    dashboard.evaluate((l) => document.querySelector(`[role="switch"][aria-label="${l}"]`)?.getAttribute("aria-checked"), label);

  it("launch at login writes the XDG autostart entry and hides it when off; an unwritable folder leaves it off and says so", async () => {
    await openPage("App Settings", "Settings");
    const autostartDir = join(configHome, "autostart");
    const entry = join(autostartDir, "app.ostrel.desktop");
    const toggle = async (wanted) => {
      await dashboard.click('[role="switch"][aria-label="Open on Start"]');
      await pollUntil(async () => (await switchState("Open on Start")) === String(wanted), {
        timeoutMs: 10_000,
        message: `the switch did not turn ${wanted}`,
      });
    };
    if ((await switchState("Open on Start")) === "false") await toggle(true);
    await pollUntil(() => existsSync(entry), { timeoutMs: 10_000, message: `no ${entry}` });
    assert.match(await readFile(entry, "utf8"), /^Exec=/m);

    // Off keeps the file but hides it from the desktop's session start.
    await toggle(false);
    await pollUntil(async () => /^Hidden=true$/m.test(await readFile(entry, "utf8")), {
      timeoutMs: 10_000,
      message: `${entry} was not hidden`,
    });
    await toggle(true);
    await pollUntil(async () => !/^Hidden=true$/m.test(await readFile(entry, "utf8")), {
      timeoutMs: 10_000,
      message: `${entry} stayed hidden`,
    });
    await toggle(false);

    // A file where the folder should be: the entry cannot be written.
    await rm(autostartDir, { recursive: true, force: true });
    await writeFile(autostartDir, "not a folder");
    await dashboard.click('[role="switch"][aria-label="Open on Start"]');
    await pollUntil(
      async () => (await dashboard.evaluate(() => document.querySelector('[role="alert"]')?.textContent ?? "")).includes("Launch at login could not be changed"),
      { timeoutMs: 10_000, message: "no text about the refused change" },
    );
    assert.equal(await switchState("Open on Start"), "false");
    const stored = await dashboard.evaluate(() => JSON.parse(localStorage.getItem("customizable")).autostart.isEnabled);
    assert.equal(stored, false);
    await rm(autostartDir, { force: true });
  });

  it("theme and transparency chosen on the page reach the overlay panel", async () => {
    await openPage("App Settings", "Settings");
    const overlayLook = () =>
      overlay.evaluate(() => ({
        dark: document.documentElement.classList.contains("dark"),
        light: document.documentElement.classList.contains("light"),
        alpha: document.documentElement.style.getPropertyValue("--surface-alpha"),
        blur: document.documentElement.style.getPropertyValue("--surface-blur"),
      }));
    const waitForLook = (check, message) => {
      let last;
      return pollUntil(
        async () => {
          last = await overlayLook();
          return check(last);
        },
        { timeoutMs: 10_000, message: () => `${message}: ${JSON.stringify(last)}` },
      );
    };
    await dashboard.select('select[aria-label="Theme"]', "dark");
    await waitForLook((l) => l.dark && !l.light, "the overlay did not turn dark");
    await dashboard.select('select[aria-label="Theme"]', "light");
    await waitForLook((l) => l.light && !l.dark, "the overlay did not turn light");
    // No portal answers on this machine's bus: System reads as light.
    await dashboard.select('select[aria-label="Theme"]', "system");
    await waitForLook((l) => l.light, "System was not light without a portal");

    await dashboard.focus('input[aria-label="Window Transparency"]');
    await dashboard.keyboard.press("End");
    await waitForLook((l) => l.alpha === "0" && l.blur === "12px", "transparency 100 did not reach the overlay");
    await dashboard.keyboard.press("Home");
    await waitForLook((l) => l.alpha === "1" && l.blur === "0px", "transparency 0 did not reach the overlay");
    // Xvfb runs no compositor, and the page says what that means.
    await dashboard.waitForSelector('[data-testid="no-compositor"]', { timeout: 10_000 });
  });

  it("the audio page lists the null sinks and the page's microphones and stores a choice", async () => {
    await openPage("Audio", "Audio Settings");
    const options = (label) =>
      dashboard.evaluate(
        (l) => {
          const select = document.querySelector(`select[aria-label="${l}"]`);
          return {
            disabled: select.disabled,
            options: [...select.options].filter((o) => !o.disabled).map((o) => ({ value: o.value, text: o.textContent })),
          };
        },
        label,
      );
    let outputs;
    await pollUntil(
      async () => {
        outputs = await options("System Audio");
        return !outputs.disabled && outputs.options.length >= 2;
      },
      { timeoutMs: 15_000, message: () => `the null sinks were not listed: ${JSON.stringify(outputs)}` },
    );
    const second = outputs.options.find((o) => /Second.Sink/.test(o.text));
    assert.ok(second, JSON.stringify(outputs));
    assert.ok(outputs.options.some((o) => /Ostrel Test Sink/.test(o.text)), JSON.stringify(outputs));
    // The default sink was taken as the stored choice when nothing was stored.
    const initial = await dashboard.evaluate(() => JSON.parse(localStorage.getItem("selected_audio_devices")));
    assert.match(outputs.options.find((o) => o.value === initial.output.id)?.text ?? "", /Ostrel Test Sink \(Default\)/);

    await dashboard.select('select[aria-label="System Audio"]', second.value);
    await byText(dashboard, "p", "✓ Output device changed successfully!");
    const stored = await dashboard.evaluate(() => JSON.parse(localStorage.getItem("selected_audio_devices")));
    assert.equal(stored.output.id, second.value);

    const microphones = await options("Microphone");
    assert.ok(microphones.options.length >= 1, `no microphones listed: ${JSON.stringify(microphones)}`);
    const mic = microphones.options.at(-1);
    await dashboard.select('select[aria-label="Microphone"]', mic.value);
    await byText(dashboard, "p", "✓ Microphone changed successfully!");
    const both = await dashboard.evaluate(() => JSON.parse(localStorage.getItem("selected_audio_devices")));
    assert.equal(both.input.id, mic.value);
    assert.equal(both.output.id, second.value);
  });
});
