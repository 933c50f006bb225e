// Screen capture seen from outside: two RandR monitors on one Xvfb screen, a window of known
// colours on the second, the capture overlays as X windows, a drag through the DevTools protocol
// and the PNG that comes back, decoded here.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { inflateSync } from "node:zlib";
import { after, before, describe, it } from "node:test";

import { keyProbeBinary, launchApp, pollUntil, startXvfb } from "../lib/harness.mjs";

// Two monitors of different sizes side by side, so a picture's size tells which one it shows.
const LEFT = { name: "LEFT", x: 0, y: 0, width: 1920, height: 1080 };
const RIGHT = { name: "RIGHT", x: 1920, y: 0, width: 1280, height: 1024 };
const SCREEN = { width: LEFT.width + RIGHT.width, height: LEFT.height };
const OVERLAY_TITLE = "Screen Capture";
// The probe window on the right monitor: quadrants red, green / blue, white.
const PROBE = { x: RIGHT.x + 100, y: 100, width: 400, height: 200 };
const RED = [255, 0, 0, 255];
const GREEN = [0, 255, 0, 255];
const BLUE = [0, 0, 255, 255];
const WHITE = [255, 255, 255, 255];

function run(file, args, env) {
  return new Promise((resolve) => {
    execFile(file, args, { env, timeout: 15_000 }, (error, stdout, stderr) =>
      resolve({ code: error ? (error.code ?? -1) : 0, stdout, stderr }),
    );
  });
}

async function setMonitors(display) {
  const env = { ...process.env, DISPLAY: display };
  // The first keeps the server's one output; the second is a monitor of its own.
  for (const [m, output] of [
    [LEFT, "screen"],
    [RIGHT, "none"],
  ]) {
    const geometry = `${m.width}/${m.width}x${m.height}/${m.height}+${m.x}+${m.y}`;
    const r = await run("xrandr", ["--setmonitor", m.name, geometry, output], env);
    assert.equal(r.code, 0, `xrandr --setmonitor ${m.name}: ${r.stderr}`);
  }
  const listed = await run("xrandr", ["--listmonitors"], env);
  assert.match(listed.stdout, /Monitors: 2/, listed.stdout);
}

/** Monitors as X has them: [{ name, x, y, width, height }] in X's order. */
async function xMonitors(display) {
  const r = await run("xrandr", ["--listmonitors"], { ...process.env, DISPLAY: display });
  return [...r.stdout.matchAll(/^\s*\d+: [+*]*(\S+) (\d+)\/\d+x(\d+)\/\d+\+(-?\d+)\+(-?\d+)/gm)].map(
    ([, name, width, height, x, y]) => ({
      name,
      x: Number(x),
      y: Number(y),
      width: Number(width),
      height: Number(height),
    }),
  );
}

/** Every viewable top-level window titled `name`, with its geometry, sorted by x. */
async function mappedWindows(display, name) {
  const r = await run("xwininfo", ["-display", display, "-root", "-children"]);
  const ids = [...r.stdout.matchAll(/^\s+(0x[0-9a-f]+) "([^"]*)"/gim)]
    .filter(([, , title]) => title === name)
    .map(([, id]) => id);
  const found = [];
  for (const id of ids) {
    const info = await run("xwininfo", ["-display", display, "-id", id]);
    if (info.code !== 0 || !/Map State:\s*IsViewable/.test(info.stdout)) continue;
    const field = (label) => Number(new RegExp(`${label}:\\s*(-?\\d+)`).exec(info.stdout)[1]);
    found.push({
      id,
      x: field("Absolute upper-left X"),
      y: field("Absolute upper-left Y"),
      width: field("Width"),
      height: field("Height"),
    });
  }
  return found.sort((a, b) => a.x - b.x);
}

async function propertyOf(display, id, prop) {
  const r = await run("xprop", ["-display", display, "-id", id, prop]);
  assert.equal(r.code, 0, `xprop ${id} ${prop}: ${r.stderr}`);
  return r.stdout;
}

function waitForOverlays(display, count) {
  let last = [];
  return pollUntil(
    async () => {
      last = await mappedWindows(display, OVERLAY_TITLE);
      return last.length === count ? last : null;
    },
    { timeoutMs: 20_000, message: () => `expected ${count} overlays, saw ${JSON.stringify(last)}` },
  );
}

async function startColourProbe(display) {
  const { x, y, width, height } = PROBE;
  const child = spawn(keyProbeBinary(), ["colors", x, y, width, height].map(String), {
    env: { ...process.env, DISPLAY: display },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (d) => (stdout += d));
  child.stderr.on("data", (d) => (stderr += d));
  await pollUntil(
    () => {
      if (child.exitCode !== null) throw new Error(`key_probe colors exited: ${stderr}`);
      return stdout.includes("ready");
    },
    { timeoutMs: 15_000, message: () => `key_probe colors never got ready: ${stderr}` },
  );
  return { stop: () => child.kill("SIGTERM") };
}

/** A tiny PNG reader: 8-bit RGBA, no interlace; returns { width, height, bitDepth, colorType, pixel(x, y) }. */
function decodePng(base64) {
  const bytes = Buffer.from(base64, "base64");
  assert.deepEqual([...bytes.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10], "PNG signature");
  let offset = 8;
  let header;
  const idat = [];
  while (offset < bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.toString("latin1", offset + 4, offset + 8);
    const data = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === "IHDR") {
      header = {
        width: data.readUInt32BE(0),
        height: data.readUInt32BE(4),
        bitDepth: data[8],
        colorType: data[9],
        interlace: data[12],
      };
    } else if (type === "IDAT") {
      idat.push(data);
    }
    offset += 12 + length;
  }
  assert.ok(header, "no IHDR");
  assert.equal(header.bitDepth, 8);
  assert.equal(header.colorType, 6, "not RGBA");
  assert.equal(header.interlace, 0);
  const raw = inflateSync(Buffer.concat(idat));
  const stride = header.width * 4;
  const pixels = Buffer.alloc(stride * header.height);
  for (let y = 0; y < header.height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= 4 ? pixels[y * stride + i - 4] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + i] : 0;
      const c = i >= 4 && y > 0 ? pixels[(y - 1) * stride + i - 4] : 0;
      let value = line[i];
      if (filter === 1) value += a;
      else if (filter === 2) value += b;
      else if (filter === 3) value += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        value += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else assert.equal(filter, 0, `unknown filter ${filter}`);
      pixels[y * stride + i] = value & 0xff;
    }
  }
  return {
    ...header,
    pixel: (x, y) => [...pixels.subarray(y * stride + x * 4, y * stride + x * 4 + 4)],
  };
}

/** Xvfb split into the two monitors, the colour probe, and the app with the panel listening. */
async function captureSession(env = {}) {
  const xvfb = await startXvfb(SCREEN);
  let probe;
  try {
    await setMonitors(xvfb.display);
    const app = await launchApp({ display: xvfb.display, env });
    const main = await app.page("main");
    // Mapped after the app's windows, so that none of them (a scaled dashboard reaches onto the
    // second monitor) covers it.
    probe = await startColourProbe(xvfb.display).catch(async (e) => {
      await app.stop();
      throw e;
    });
    await main.evaluate(async () => {
      window.__captureEvents = [];
      for (const name of ["captured-selection", "capture-closed"]) {
        await window.__OSTREL_BUS__.listen(name, (payload) =>
          window.__captureEvents.push({ name, payload }),
        );
      }
    });
    return {
      xvfb,
      app,
      stop: async () => {
        probe.stop();
        await app.stop();
        await xvfb.stop();
      },
    };
  } catch (e) {
    probe?.stop();
    await xvfb.stop();
    throw e;
  }
}

/** Input that ends the selection may close the page before DevTools acknowledges it. */
async function mayCloseThePage(action) {
  await action.catch((e) => {
    if (!/Target closed|Session closed/.test(e.message)) throw e;
  });
}

/** Drags on a page from `from` to `to` (the page's own pixels) as a user would. */
async function dragOn(page, from, to) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 8 });
  await mayCloseThePage(page.mouse.up());
}

/** The probe's quadrants meet at its 200,100: in a cut starting at its 150,120 that is 150,80. */
function assertProbeCut(png) {
  assert.deepEqual([png.width, png.height], [200, 140]);
  assert.deepEqual(png.pixel(0, 0), RED);
  assert.deepEqual(png.pixel(149, 79), RED);
  assert.deepEqual(png.pixel(150, 0), GREEN);
  assert.deepEqual(png.pixel(199, 79), GREEN);
  assert.deepEqual(png.pixel(0, 80), BLUE);
  assert.deepEqual(png.pixel(149, 139), BLUE);
  assert.deepEqual(png.pixel(150, 80), WHITE);
  assert.deepEqual(png.pixel(199, 139), WHITE);
}

function pageEvents(app) {
  return {
    now: async () => (await app.page("main")).evaluate(() => [...window.__captureEvents]),
    clear: async () =>
      (await app.page("main")).evaluate(() => (window.__captureEvents.length = 0)),
    waitFor: async (count) => {
      let seen = [];
      return pollUntil(
        async () => {
          seen = await (await app.page("main")).evaluate(() => [...window.__captureEvents]);
          return seen.length >= count ? seen : null;
        },
        {
          timeoutMs: 20_000,
          message: () => `expected ${count} events, saw ${JSON.stringify(seen.map((e) => e.name))}`,
        },
      );
    },
  };
}

describe("screen capture on two monitors", () => {
  let xvfb;
  let app;
  let session;

  before(async () => {
    session = await captureSession();
    ({ xvfb, app } = session);
  });

  after(async () => {
    await session?.stop();
  });

  const eventsNow = () => pageEvents(app).now();
  const clearEvents = () => pageEvents(app).clear();
  const waitForEvents = (count) => pageEvents(app).waitFor(count);

  async function expectOk(label, name, args) {
    const r = await app.invoke(label, name, args);
    assert.equal(r.ok, true, `${name} from ${label} failed: ${r.error}`);
    return r.value;
  }

  async function openSelection() {
    assert.equal(await expectOk("main", "start_screen_capture"), null);
    return waitForOverlays(xvfb.display, 2);
  }

  async function closeAll() {
    await expectOk("main", "close_overlay_window");
    await waitForOverlays(xvfb.display, 0);
    await clearEvents();
  }

  it("answers the permission check and lists what X lists", async () => {
    assert.equal(await expectOk("main", "permissions.check_screen_recording"), true);
    // Qt's screens and the facility's displays agree: no count mismatch was reported.
    await openSelection();
    assert.doesNotMatch(app.stderr(), /Monitor count mismatch/);
    await closeAll();
    assert.equal(await expectOk("main", "permissions.request_screen_recording"), null);
    assert.deepEqual(
      (await xMonitors(xvfb.display)).map(({ x, y, width, height }) => ({ x, y, width, height })),
      [LEFT, RIGHT].map(({ x, y, width, height }) => ({ x, y, width, height })),
    );
  });

  it("opens one frameless, topmost overlay per monitor at the monitor's geometry", async () => {
    const overlays = await openSelection();
    const monitors = await xMonitors(xvfb.display);
    assert.deepEqual(
      overlays.map(({ x, y, width, height }) => ({ x, y, width, height })),
      monitors.map(({ x, y, width, height }) => ({ x, y, width, height })),
    );
    for (const overlay of overlays) {
      const states = await propertyOf(xvfb.display, overlay.id, "_NET_WM_STATE");
      assert.match(states, /_NET_WM_STATE_ABOVE/, `_NET_WM_STATE of ${overlay.id}: "${states}"`);
      // Motif hints: flags bit 1 says "decorations" is set, and it is 0 (no frame, no title bar).
      const motif = /= (.*)$/m.exec(await propertyOf(xvfb.display, overlay.id, "_MOTIF_WM_HINTS"));
      const [flags, , decorations] = (motif?.[1] ?? "").split(",").map((v) => Number(v.trim()));
      assert.ok((flags & 2) !== 0 && decorations === 0, `overlay is decorated: "${motif?.[1]}"`);
      // Not resizable: the minimum and maximum sizes are its size.
      const hints = await propertyOf(xvfb.display, overlay.id, "WM_NORMAL_HINTS");
      const size = `${overlay.width} by ${overlay.height}`;
      assert.ok(hints.includes(`minimum size: ${size}`) && hints.includes(`maximum size: ${size}`), hints);
    }

    // Each overlay's page knows its monitor and may call nothing but the cut and the close.
    for (const label of ["capture-overlay-0", "capture-overlay-1"]) {
      const page = await app.page(label);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.window), "capture-overlay");
      assert.ok(await page.evaluate(() => document.body.textContent.includes("Cancel (ESC)")));
    }
    assert.deepEqual(await app.invoke("capture-overlay-0", "capture_to_base64"), {
      ok: false,
      error: "Command capture_to_base64 is not available in the capture window",
    });
    await closeAll();
  });

  it("a drag on the second monitor gives its pixels as PNG and closes the overlays", async () => {
    await openSelection();
    await clearEvents();
    // From 50,20 inside the probe, 200 x 140 further: the probe's 150,120 to 350,260.
    const from = { x: PROBE.x - RIGHT.x + 50, y: PROBE.y + 20 };
    await dragOn(await app.page("capture-overlay-1"), from, { x: from.x + 200, y: from.y + 140 });

    const [event] = await waitForEvents(1);
    assert.equal(event.name, "captured-selection");
    assertProbeCut(decodePng(event.payload));

    await waitForOverlays(xvfb.display, 0);
    assert.deepEqual(await app.invoke("main", "capture_selected_area", {
      coords: { x: 0, y: 0, width: 10, height: 10 },
      monitorIndex: 1,
    }), { ok: false, error: "No captured image found for monitor 1" });
    await clearEvents();
  });

  it("Escape on an overlay cancels with capture-closed", async () => {
    await openSelection();
    await clearEvents();
    const page = await app.page("capture-overlay-0");
    // A key press alone: the overlay is gone before a release could reach it, and it may be
    // gone before DevTools acknowledges the press itself.
    await mayCloseThePage(page.keyboard.down("Escape"));
    const [event] = await waitForEvents(1);
    assert.deepEqual(event, { name: "capture-closed", payload: null });
    await waitForOverlays(xvfb.display, 0);
    await clearEvents();
  });

  it("starting while a selection is open emits capture-closed first, then opens fresh overlays", async () => {
    const first = await openSelection();
    await clearEvents();
    assert.equal(await expectOk("main", "start_screen_capture"), null);
    const again = await waitForOverlays(xvfb.display, 2);
    assert.deepEqual((await eventsNow()).map((e) => e.name), ["capture-closed"]);
    assert.notDeepEqual(again.map((w) => w.id), first.map((w) => w.id), "the old overlays stayed");
    await closeAll();
  });

  it("an empty drag leaves the selection open, and the next drag on that monitor cuts", async () => {
    await openSelection();
    await clearEvents();
    assert.deepEqual(
      await app.invoke("capture-overlay-1", "capture_selected_area", {
        coords: { x: 250, y: 220, width: 0, height: 0 },
        monitorIndex: 1,
      }),
      { ok: false, error: "Invalid selection dimensions" },
    );
    assert.equal((await mappedWindows(xvfb.display, OVERLAY_TITLE)).length, 2);
    // The rectangle of the drag above, asked for by the panel so that the answer is awaited.
    const png = decodePng(
      await expectOk("main", "capture_selected_area", {
        coords: { x: PROBE.x - RIGHT.x + 50, y: PROBE.y + 20, width: 200, height: 140 },
        monitorIndex: 1,
      }),
    );
    assertProbeCut(png);
    assert.deepEqual((await waitForEvents(1)).map((e) => e.name), ["captured-selection"]);
    await waitForOverlays(xvfb.display, 0);
    await clearEvents();
  });

  it("capture_to_base64 from the panel gives the whole monitor under it", async () => {
    const png = decodePng(await expectOk("main", "capture_to_base64"));
    // The panel sits top centre of the primary (left) monitor.
    assert.deepEqual([png.width, png.height], [LEFT.width, LEFT.height]);
    // The probe lies on the other monitor and so is not in this picture.
    for (let x = 0; x < png.width; x += 16) {
      for (let y = 0; y < png.height; y += 16) {
        assert.notDeepEqual(png.pixel(x, y), GREEN, `green at ${x},${y}`);
      }
    }
  });

  it("bad cuts and repeated closes answer exact texts and leave nothing behind", async () => {
    await openSelection();
    await clearEvents();
    const cut = (coords, monitorIndex) =>
      app.invoke("capture-overlay-0", "capture_selected_area", { coords, monitorIndex });
    assert.deepEqual(await cut({ x: 0, y: 0, width: 10, height: 10 }, 7), {
      ok: false,
      error: "No captured image found for monitor 7",
    });
    assert.deepEqual(await cut({ x: 5, y: 5, width: 0, height: 10 }, 0), {
      ok: false,
      error: "Invalid selection dimensions",
    });
    assert.deepEqual(await cut({ x: -1, y: 0, width: 10, height: 10 }, 1), {
      ok: false,
      error:
        "invalid args `coords` for command `capture_selected_area`: field `x`: invalid value: integer `-1`, expected u32",
    });
    // The failed cuts leave the overlays open.
    assert.equal((await mappedWindows(xvfb.display, OVERLAY_TITLE)).length, 2);

    // Enormous coordinates: moved to the last pixel of the right monitor's picture.
    const big = 4294967295;
    await app
      .page("capture-overlay-1")
      .then((p) =>
        // Not awaited in the page: the window goes away before an answer could reach it.
        p.evaluate(
          (c) => {
            window.__OSTREL_BUS__.invoke("capture_selected_area", c).catch(() => {});
          },
          { coords: { x: big, y: big, width: big, height: big }, monitorIndex: 1 },
        ),
      );
    const [event] = await waitForEvents(1);
    assert.equal(event.name, "captured-selection");
    const png = decodePng(event.payload);
    assert.deepEqual([png.width, png.height], [1, 1]);
    await waitForOverlays(xvfb.display, 0);
    await clearEvents();

    assert.deepEqual(await app.invoke("main", "capture_selected_area", {
      coords: { x: 0, y: 0, width: 10, height: 10 },
      monitorIndex: 0,
    }), { ok: false, error: "No captured image found for monitor 0" });
    assert.equal(await expectOk("main", "close_overlay_window", { reason: "User cancelled" }), null);
    assert.equal(await expectOk("main", "close_overlay_window"), null);
    const seen = await waitForEvents(2);
    assert.deepEqual(seen.map((e) => e.name), ["capture-closed", "capture-closed"]);
    assert.deepEqual(await mappedWindows(xvfb.display, OVERLAY_TITLE), []);
    assert.ok(app.running, `the app exited:\n${app.stderr()}`);
  });
});

describe("screen capture at a device pixel ratio of 2", () => {
  let session;

  before(async () => {
    session = await captureSession({ QT_SCALE_FACTOR: "2" });
  });

  after(async () => {
    await session?.stop();
  });

  it("overlays still cover the monitors and a drag in page pixels cuts physical pixels", async () => {
    const { app, xvfb } = session;
    const events = pageEvents(app);
    assert.equal((await app.invoke("main", "start_screen_capture")).ok, true);
    const overlays = await waitForOverlays(xvfb.display, 2);
    assert.deepEqual(
      overlays.map(({ x, y, width, height }) => ({ x, y, width, height })),
      [LEFT, RIGHT].map(({ x, y, width, height }) => ({ x, y, width, height })),
    );
    const page = await app.page("capture-overlay-1");
    assert.equal(await page.evaluate(() => window.devicePixelRatio), 2);
    await events.clear();

    // Half the physical distances of the test above: the same 200 x 140 pixels of the probe.
    const from = { x: (PROBE.x - RIGHT.x + 50) / 2, y: (PROBE.y + 20) / 2 };
    await dragOn(page, from, { x: from.x + 100, y: from.y + 70 });
    const [event] = await events.waitFor(1);
    assert.equal(event.name, "captured-selection");
    assertProbeCut(decodePng(event.payload));
    await waitForOverlays(xvfb.display, 0);
    assert.doesNotMatch(app.stderr(), /Monitor count mismatch/);
  });
});
