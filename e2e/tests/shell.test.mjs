// The application shell seen from outside: its X windows, its command bus, its network fence,
// the paste it sends to other clients, how it exits and how it starts without a usable data folder.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { chmod, mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import {
  DASHBOARD_TITLE,
  OVERLAY_TITLE,
  launchApp,
  pollUntil,
  sendCloseRequest,
  sleep,
  startKeyProbe,
  startXvfb,
  windowExists,
  windowGeometry,
  windowProperty,
} from "../lib/harness.mjs";

const SCREEN = { width: 1920, height: 1080 };
// X11 cannot hide the panel from capture, so the bar keeps its VISIBLE strip: 54 + 24.
const OVERLAY = { width: 600, height: 78, x: (SCREEN.width - 600) / 2, y: 54 };
const DASHBOARD = { width: 1200, height: 800 };
const CONTROL_MASK = 4;
const PIXEL_PNG =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";

const isRoot = process.getuid?.() === 0;

/** Starts Xvfb and the app for one group of tests; stop() tears both down. */
async function session(options = {}) {
  const xvfb = await startXvfb(SCREEN);
  try {
    const app = await launchApp({ display: xvfb.display, ...options });
    return {
      xvfb,
      app,
      display: xvfb.display,
      stop: async () => {
        await app.stop();
        await xvfb.stop();
      },
    };
  } catch (e) {
    await xvfb.stop();
    throw e;
  }
}

function waitForMapped(display, name, mapped) {
  let last;
  return pollUntil(
    async () => {
      last = await windowGeometry(display, name);
      return last.mapped === mapped ? last : null;
    },
    {
      timeoutMs: 15_000,
      message: () =>
        `"${name}" never became ${mapped ? "mapped" : "unmapped"}: ${JSON.stringify(last)}`,
    },
  );
}

function waitForSize(display, name, width, height) {
  let last;
  return pollUntil(
    async () => {
      last = await windowGeometry(display, name);
      return last.width === width && last.height === height ? last : null;
    },
    {
      timeoutMs: 15_000,
      message: () => `"${name}" never became ${width}x${height}: ${JSON.stringify(last)}`,
    },
  );
}

async function expectOk(app, label, name, args) {
  const result = await app.invoke(label, name, args);
  assert.equal(result.ok, true, `${name} from ${label} failed: ${result.error}`);
  return result.value;
}

// Brings the dashboard back to a known state so that one failing test does not fail the next.
async function dashboardShown(s) {
  await expectOk(s.app, "main", "open_dashboard");
  return waitForMapped(s.display, DASHBOARD_TITLE, true);
}

describe("shell windows and commands", () => {
  let s;
  before(async () => {
    s = await session();
  });
  after(async () => {
    await s?.stop();
  });

  it("places the overlay panel as a frameless 600x78 bar, top centre, above all, on every desktop", async () => {
    await waitForMapped(s.display, OVERLAY_TITLE, true);
    const geometry = await waitForSize(s.display, OVERLAY_TITLE, OVERLAY.width, OVERLAY.height);
    assert.deepEqual(
      { x: geometry.x, y: geometry.y, width: geometry.width, height: geometry.height },
      OVERLAY,
    );

    const states = (await windowProperty(s.display, OVERLAY_TITLE, "_NET_WM_STATE")) ?? "";
    const atoms = states.split(",").map((a) => a.trim());
    for (const wanted of [
      "_NET_WM_STATE_SKIP_TASKBAR",
      "_NET_WM_STATE_SKIP_PAGER",
      "_NET_WM_STATE_STICKY",
      "_NET_WM_STATE_ABOVE",
    ]) {
      assert.ok(atoms.includes(wanted), `_NET_WM_STATE lacks ${wanted}: "${states}"`);
    }

    const desktop = await windowProperty(s.display, OVERLAY_TITLE, "_NET_WM_DESKTOP");
    assert.equal(Number(desktop), 0xffffffff, `_NET_WM_DESKTOP is "${desktop}"`);

    // Motif hints: flags bit 1 says "decorations" is set, and it is 0 (no frame, no title bar).
    const motif = await windowProperty(s.display, OVERLAY_TITLE, "_MOTIF_WM_HINTS");
    assert.ok(motif, "the overlay has no _MOTIF_WM_HINTS, so a window manager would frame it");
    const [flags, , decorations] = motif.split(",").map((v) => Number(v.trim()));
    assert.ok((flags & 2) !== 0 && decorations === 0, `overlay is decorated: "${motif}"`);

    const page = await s.app.page("main");
    assert.equal(page.url(), "ostrel://app/");
  });

  it("shows the dashboard at start on /chats, 1200x800 with an 800x600 minimum", async () => {
    const geometry = await waitForMapped(s.display, DASHBOARD_TITLE, true);
    assert.deepEqual({ width: geometry.width, height: geometry.height }, DASHBOARD);

    const hints = (await windowProperty(s.display, DASHBOARD_TITLE, "WM_NORMAL_HINTS")) ?? "";
    assert.match(hints, /minimum size: 800 by 600/, `WM_NORMAL_HINTS:\n${hints}`);

    const page = await s.app.page("dashboard");
    assert.equal(page.url(), "ostrel://app/chats");
  });

  it("toggle_dashboard hides the dashboard, then shows the same window again", async () => {
    const shown = await dashboardShown(s);

    await expectOk(s.app, "main", "toggle_dashboard");
    const hidden = await waitForMapped(s.display, DASHBOARD_TITLE, false);
    assert.equal(hidden.id, shown.id);

    await expectOk(s.app, "main", "toggle_dashboard");
    const again = await waitForMapped(s.display, DASHBOARD_TITLE, true);
    assert.equal(again.id, shown.id, "toggling created a new window instead of showing the old");
    assert.deepEqual({ width: again.width, height: again.height }, DASHBOARD);
  });

  it("hides the dashboard on a close request and keeps running; open_dashboard brings it back", async () => {
    const shown = await dashboardShown(s);

    await sendCloseRequest(s.display, DASHBOARD_TITLE);
    const hidden = await waitForMapped(s.display, DASHBOARD_TITLE, false);
    assert.equal(hidden.id, shown.id, "the close request replaced the window");

    // Give a wrongly handled close time to end the process or destroy the window.
    await sleep(1500);
    assert.ok(s.app.running, `the app exited on a dashboard close request:\n${s.app.stderr()}`);
    assert.ok(await windowExists(s.display, DASHBOARD_TITLE), "the dashboard window was destroyed");
    assert.equal((await windowGeometry(s.display, OVERLAY_TITLE)).mapped, true);

    await expectOk(s.app, "main", "open_dashboard");
    const back = await waitForMapped(s.display, DASHBOARD_TITLE, true);
    assert.equal(back.id, shown.id, "open_dashboard made a new window instead of showing the old");
    // Its page survived too: still answering on the bus.
    assert.deepEqual(await s.app.invoke("dashboard", "get_app_version"), {
      ok: true,
      value: "0.2.0",
    });
  });

  it("set_window_height resizes only the calling window, width 600 logical within minimums", async () => {
    await dashboardShown(s);
    const cases = [
      // The dashboard's minimum of 800x600 wins over the 600 wide bar size.
      { label: "dashboard", title: DASHBOARD_TITLE, height: 700, expect: [800, 700] },
      { label: "dashboard", title: DASHBOARD_TITLE, height: 300, expect: [800, 600] },
      { label: "main", title: OVERLAY_TITLE, height: 180, expect: [600, 180] },
      { label: "main", title: OVERLAY_TITLE, height: 54, expect: [600, 54] },
    ];
    for (const c of cases) {
      const other = c.title === DASHBOARD_TITLE ? OVERLAY_TITLE : DASHBOARD_TITLE;
      const before = await windowGeometry(s.display, other);

      await expectOk(s.app, c.label, "set_window_height", { height: c.height });
      await waitForSize(s.display, c.title, ...c.expect);

      const untouched = await windowGeometry(s.display, other);
      assert.deepEqual(
        { width: untouched.width, height: untouched.height },
        { width: before.width, height: before.height },
        `set_window_height from ${c.label} (${c.height}) resized "${other}"`,
      );
    }
    // The overlay keeps its place while its height changes.
    const overlay = await windowGeometry(s.display, OVERLAY_TITLE);
    assert.deepEqual({ x: overlay.x, y: overlay.y }, { x: OVERLAY.x, y: OVERLAY.y });
  });

  it("answers commands, and rejects unknown ones and missing arguments with readable errors", async () => {
    const cases = [
      { name: "get_app_version", args: {}, expect: { ok: true, value: "0.2.0" } },
      {
        name: "no_such_command",
        args: {},
        expect: { ok: false, error: "Command no_such_command not found" },
      },
      {
        name: "set_window_height",
        args: {},
        expect: { ok: false, error: "command set_window_height missing required key height" },
      },
    ];
    const before = await windowGeometry(s.display, OVERLAY_TITLE);
    for (const label of ["main", "dashboard"]) {
      for (const c of cases) {
        assert.deepEqual(
          await s.app.invoke(label, c.name, c.args),
          c.expect,
          `${c.name} from ${label}`,
        );
      }
    }
    // A failed call leaves the windows as they were.
    const overlay = await windowGeometry(s.display, OVERLAY_TITLE);
    assert.equal(overlay.height, before.height);
  });

  it("delivers simulate_paste to the focused X client as Ctrl+V", async () => {
    const probe = await startKeyProbe(s.display);
    try {
      await expectOk(s.app, "dashboard", "simulate_paste");
      const press = await pollUntil(
        () => probe.events().find((e) => e.kind === "press" && e.key === "v"),
        {
          timeoutMs: 10_000,
          message: () => `no "press v" reached the probe: ${probe.lines().join(" | ")}`,
        },
      );
      assert.ok(
        (press.state & CONTROL_MASK) !== 0,
        `"v" arrived without Control (state ${press.state}): ${probe.lines().join(" | ")}`,
      );
      // Control is let go again: nothing stays held down in the user's session.
      await pollUntil(
        () => probe.events().some((e) => e.kind === "release" && e.key.startsWith("Control")),
        {
          timeoutMs: 10_000,
          message: () => `Control was never released: ${probe.lines().join(" | ")}`,
        },
      );
    } finally {
      await probe.stop();
    }
  });
});

describe("network fence", () => {
  let s;
  let server;
  let connections = [];
  let base;

  before(async () => {
    server = createServer((req, res) => {
      res.writeHead(200, { "content-type": "text/plain", "access-control-allow-origin": "*" });
      res.end("reached");
    });
    // Count TCP connections, not only HTTP requests: a WebSocket or a half-sent request counts.
    server.on("connection", (socket) => {
      connections.push(socket.remotePort);
      socket.once("data", (d) => connections.push(d.toString().split("\r\n")[0]));
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    base = `http://127.0.0.1:${server.address().port}`;
    s = await session();
  });
  after(async () => {
    await s?.stop();
    server?.closeAllConnections();
    await new Promise((r) => server?.close(r) ?? r());
  });

  // Starts every kind of request a page can make towards base, tagged with where it came from.
  async function tryToReach(page, tag) {
    return page.evaluate(
      async (url, from, pixel) => {
        const outcome = {};
        const settle = (kind, p) =>
          p.then(
            (v) => (outcome[kind] = `resolved ${v}`),
            (e) => (outcome[kind] = `rejected ${e?.message ?? e}`),
          );
        const element = (kind, make) =>
          settle(
            kind,
            new Promise((resolve, reject) => {
              const el = make();
              el.onload = () => resolve("load");
              el.onerror = () => reject(new Error("error"));
              document.body.append(el);
              setTimeout(() => reject(new Error("no event")), 3000);
            }),
          );
        await Promise.all([
          // Control: an image the policy allows must load, or "rejected" below proves nothing.
          element("img-data", () => Object.assign(document.createElement("img"), { src: pixel })),
          element("img", () =>
            Object.assign(document.createElement("img"), { src: `${url}/${from}/img.png` }),
          ),
          element("script", () =>
            Object.assign(document.createElement("script"), { src: `${url}/${from}/s.js` }),
          ),
          element("style", () =>
            Object.assign(document.createElement("link"), {
              rel: "stylesheet",
              href: `${url}/${from}/s.css`,
            }),
          ),
          settle(
            "fetch",
            fetch(`${url}/${from}/fetch`).then((r) => r.status),
          ),
          settle(
            "xhr",
            new Promise((resolve, reject) => {
              const xhr = new XMLHttpRequest();
              xhr.open("GET", `${url}/${from}/xhr`);
              xhr.onload = () => resolve(xhr.status);
              xhr.onerror = () => reject(new Error("error"));
              xhr.send();
            }),
          ),
          settle(
            "websocket",
            new Promise((resolve, reject) => {
              try {
                const ws = new WebSocket(`${url.replace("http", "ws")}/${from}/ws`);
                ws.onopen = () => resolve("open");
                ws.onerror = () => reject(new Error("error"));
              } catch (e) {
                reject(e);
              }
            }),
          ),
          settle(
            "beacon",
            Promise.resolve().then(() => navigator.sendBeacon(`${url}/${from}/beacon`, "x")),
          ),
        ]);
        return outcome;
      },
      base,
      tag,
      PIXEL_PNG,
    );
  }

  it("the listener itself is reachable from the test (so a zero below means something)", async () => {
    const res = await fetch(`${base}/sanity`);
    assert.equal(await res.text(), "reached");
    await pollUntil(() => connections.length > 0, {
      timeoutMs: 5_000,
      message: "no connection counted",
    });
    connections = [];
  });

  it("no page reaches a loopback listener: images, scripts, styles, fetch, XHR, WebSocket, beacon", async () => {
    connections = [];
    const outcomes = {};
    for (const label of ["main", "dashboard"]) {
      outcomes[label] = await tryToReach(await s.app.page(label), label);
    }
    await sleep(2500); // requests in flight would land by now
    assert.deepEqual(
      connections,
      [],
      `the listener was reached; in-page outcomes: ${JSON.stringify(outcomes)}`,
    );
    for (const [label, outcome] of Object.entries(outcomes)) {
      assert.equal(
        outcome["img-data"],
        "resolved load",
        `control image in ${label}: ${JSON.stringify(outcome)}`,
      );
      for (const kind of ["img", "fetch", "xhr"]) {
        assert.match(
          outcome[kind],
          /^rejected/,
          `${kind} in ${label} did not fail: ${JSON.stringify(outcome)}`,
        );
      }
    }
  });

  it("the profile blocks loopback requests even with the page's CSP bypassed", async () => {
    // CSP bypass is a DevTools switch; it leaves the profile's request filter as the only fence.
    const page = await s.app.page("dashboard");
    await page.setBypassCSP(true);
    try {
      await page.reload({ waitUntil: "load" });
      await s.app.page("dashboard"); // the reloaded page's bus is up again
      // Control: an inline script, which the page's policy forbids, now runs.
      const inlineRan = await page.evaluate(() => {
        const script = document.createElement("script");
        script.textContent = "window.__inlineRan = true";
        document.body.append(script);
        return window.__inlineRan === true;
      });
      assert.ok(inlineRan, "the CSP bypass did not take effect; this test would prove nothing");

      connections = [];
      const outcome = await tryToReach(page, "dashboard-nocsp");
      assert.equal(outcome["img-data"], "resolved load", JSON.stringify(outcome));
      await sleep(2500);
      assert.deepEqual(
        connections,
        [],
        `the listener was reached without CSP: ${JSON.stringify(outcome)}`,
      );
    } finally {
      await page.setBypassCSP(false);
    }
  });
});

describe("exit and restart", () => {
  let xvfb;
  before(async () => {
    xvfb = await startXvfb(SCREEN);
  });
  after(async () => {
    await xvfb?.stop();
  });

  // The answer may or may not arrive before the process goes; a rejection by the core may not.
  async function exitApp(app) {
    await app.page("main"); // a page that is not ready must fail here, not pass as "gone"
    const answer = await app
      .invoke("main", "exit_app")
      .catch((e) => ({ ok: "disconnected", error: e.message }));
    assert.notEqual(answer.ok, false, `exit_app was rejected: ${answer.error}`);
    return app.waitForExit(30_000);
  }

  it("exit_app ends the process with status 0", async () => {
    const app = await launchApp({ display: xvfb.display });
    try {
      assert.equal(await exitApp(app), 0, app.stderr());
    } finally {
      await app.stop();
    }
  });

  it("a restart on the same folders finds the page storage of the last run", async () => {
    const configHome = await mkdtemp(join(tmpdir(), "ostrel-e2e-config-"));
    const dataHome = await mkdtemp(join(tmpdir(), "ostrel-e2e-data-"));
    const apps = [];
    try {
      const first = await launchApp({ display: xvfb.display, configHome, dataHome });
      apps.push(first);
      const stamp = `kept-${Date.now()}`;
      await (
        await first.page("dashboard")
      ).evaluate((v) => localStorage.setItem("e2e-stamp", v), stamp);
      assert.equal(await exitApp(first), 0, first.stderr());

      const second = await launchApp({ display: xvfb.display, configHome, dataHome });
      apps.push(second);
      const page = await second.page("dashboard");
      assert.equal(await page.evaluate(() => localStorage.getItem("e2e-stamp")), stamp);
    } finally {
      for (const app of apps) await app.stop();
      await rm(configHome, { recursive: true, force: true });
      await rm(dataHome, { recursive: true, force: true });
    }
  });
});

describe("start-up with an unusable folder", () => {
  const regularFile = async (dir) => {
    const file = join(dir, "not-a-folder");
    await writeFile(file, "x");
    return file;
  };
  const readOnlyFolder = async (dir) => {
    const folder = join(dir, "read-only");
    await mkdir(folder);
    await chmod(folder, 0o555);
    return folder;
  };
  // As root, permissions do not stop writes, so the read-only case means nothing there.
  const rootSkip = isRoot && "permissions do not apply to root";
  const cases = [
    {
      what: "data",
      option: "dataHome",
      prepare: regularFile,
      name: "XDG_DATA_HOME is a regular file",
    },
    {
      what: "data",
      option: "dataHome",
      prepare: readOnlyFolder,
      name: "XDG_DATA_HOME is read-only",
      skip: rootSkip,
    },
    {
      what: "configuration",
      option: "configHome",
      prepare: regularFile,
      name: "XDG_CONFIG_HOME is a regular file",
    },
  ];

  for (const c of cases) {
    it(
      `${c.name}: says so on stderr and still shows a working overlay`,
      { skip: c.skip },
      async () => {
        const scratch = await mkdtemp(join(tmpdir(), "ostrel-e2e-badfolder-"));
        const pattern = new RegExp(`cannot use the ${c.what} folder`, "i");
        let s;
        try {
          const folder = await c.prepare(scratch);
          s = await session({ [c.option]: folder });
          await pollUntil(() => pattern.test(s.app.stderr()), {
            timeoutMs: 15_000,
            message: () => `no line about the ${c.what} folder on stderr:\n${s.app.stderr()}`,
          });
          const line = s.app
            .stderr()
            .split("\n")
            .find((l) => pattern.test(l));
          assert.ok(line.includes(folder), `the line does not name the folder: ${line}`);

          await waitForMapped(s.display, OVERLAY_TITLE, true);
          await waitForSize(s.display, OVERLAY_TITLE, OVERLAY.width, OVERLAY.height);
          // Not only a window: the UI runs and reaches the core.
          assert.deepEqual(await s.app.invoke("main", "get_app_version"), {
            ok: true,
            value: "0.2.0",
          });
          await sleep(1000);
          assert.ok(s.app.running, `the app exited:\n${s.app.stderr()}`);
        } finally {
          await s?.stop();
          await chmod(join(scratch, "read-only"), 0o755).catch(() => {});
          await rm(scratch, { recursive: true, force: true });
        }
      },
    );
  }
});
