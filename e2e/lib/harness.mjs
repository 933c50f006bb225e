// Drives the real application under Xvfb: starts X servers and the app, reaches its pages over the
// DevTools protocol and reads window state from X the way a window manager would see it.
import { execFile, spawn } from "node:child_process";
import { existsSync, readFileSync, readdirSync, readlinkSync } from "node:fs";
import { mkdtemp, readdir, rm } from "node:fs/promises";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import puppeteer from "puppeteer-core";

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");

// The shared test data (speech sample, whisper.cpp models): OSTREL_FIXTURES, else the folder
// beside the repository, else the workplace's copy.
export function fixturesDir() {
  const candidates = [process.env.OSTREL_FIXTURES, resolve(repoRoot, "..", "shared", "fixtures"), "/work/shared/fixtures"];
  const found = candidates.find((d) => d && existsSync(join(d, "audio", "jfk.wav")));
  if (!found) throw new Error("test fixtures not found: set OSTREL_FIXTURES");
  return found;
}

export const OVERLAY_TITLE = "Ostrel - AI Assistant";
export const DASHBOARD_TITLE = "Ostrel - Dashboard";

const isRoot = typeof process.getuid === "function" && process.getuid() === 0;

export function ostrelBinary() {
  return process.env.OSTREL_BIN || join(repoRoot, "build", "ostrel");
}

export function keyProbeBinary() {
  return process.env.OSTREL_KEY_PROBE || join(repoRoot, "build", "tests", "key_probe");
}

// ---------------------------------------------------------------------------------------------
// Small utilities

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The first file named `name` below `root` (depth first), or null; a missing root is empty. */
export async function findFile(root, name) {
  for (const entry of await readdir(root, { withFileTypes: true }).catch(() => [])) {
    const path = join(root, entry.name);
    if (entry.isFile() && entry.name === name) return path;
    if (entry.isDirectory()) {
      const found = await findFile(path, name);
      if (found) return found;
    }
  }
  return null;
}

/** The first folder named `name` below `root` (depth first), or null. */
export async function findFolder(root, name) {
  for (const entry of await readdir(root, { withFileTypes: true })) {
    if (!entry.isDirectory()) continue;
    const path = join(root, entry.name);
    if (entry.name === name) return path;
    const inner = await findFolder(path, name);
    if (inner) return inner;
  }
  return null;
}

/** Thrown from a pollUntil callback to give up at once with `cause` (e.g. the process died). */
export class StopPolling extends Error {
  constructor(cause) {
    super(cause?.message ?? String(cause));
    this.cause = cause;
  }
}

/**
 * Polls fn until it returns a truthy value and returns that value. Throws after timeoutMs with
 * `message` (a string or a function giving one, so the error can show the last state seen).
 */
export async function pollUntil(fn, { timeoutMs = 30_000, intervalMs = 100, message } = {}) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  for (;;) {
    try {
      const value = await fn();
      if (value) return value;
      lastError = undefined;
    } catch (e) {
      if (e instanceof StopPolling) throw e.cause;
      lastError = e;
    }
    if (Date.now() >= deadline) {
      const text = typeof message === "function" ? message() : message;
      const cause = lastError ? ` (last error: ${lastError.message ?? lastError})` : "";
      throw new Error(`${text ?? "condition not met"} after ${timeoutMs} ms${cause}`);
    }
    await sleep(intervalMs);
  }
}

function run(file, args, { env, timeoutMs = 15_000 } = {}) {
  return new Promise((resolvePromise) => {
    execFile(file, args, { env, timeout: timeoutMs }, (error, stdout, stderr) => {
      const code = error ? (typeof error.code === "number" ? error.code : -1) : 0;
      resolvePromise({ code, stdout, stderr, error });
    });
  });
}

function tail(text, lines = 40) {
  const all = text.trimEnd().split("\n");
  return all.slice(-lines).join("\n");
}

// Children still alive when the test process exits (a crashed test) are killed with it.
const liveChildren = new Set();
process.on("exit", () => {
  for (const child of liveChildren) {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      try {
        child.kill("SIGKILL");
      } catch {
        // already gone
      }
    }
  }
});

// Children sit in process groups of their own, so a signal to the runner does not reach them.
for (const [signal, number] of [
  ["SIGINT", 2],
  ["SIGTERM", 15],
  ["SIGHUP", 1],
]) {
  process.once(signal, () => process.exit(128 + number));
}

function track(child) {
  liveChildren.add(child);
  child.once("exit", () => liveChildren.delete(child));
  return child;
}

function exited(child) {
  return child.exitCode !== null || child.signalCode !== null;
}

function waitForChildExit(child, timeoutMs) {
  if (exited(child)) return Promise.resolve(true);
  return new Promise((resolvePromise) => {
    const timer = setTimeout(() => {
      child.off("exit", onExit);
      resolvePromise(false);
    }, timeoutMs);
    const onExit = () => {
      clearTimeout(timer);
      resolvePromise(true);
    };
    child.once("exit", onExit);
  });
}

async function stopChild(child, graceMs = 5_000) {
  if (!exited(child)) {
    try {
      child.kill("SIGTERM");
    } catch {
      // already gone
    }
    if (!(await waitForChildExit(child, graceMs))) {
      try {
        process.kill(-child.pid, "SIGKILL");
      } catch {
        child.kill("SIGKILL");
      }
      await waitForChildExit(child, graceMs);
    }
  }
  // Helpers the child started in its own process group (web engine processes) go with it.
  try {
    process.kill(-child.pid, "SIGKILL");
  } catch {
    // the group is empty
  }
}

export async function freePort() {
  return new Promise((resolvePromise, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePromise(port));
    });
  });
}

// ---------------------------------------------------------------------------------------------
// Xvfb

/** Starts Xvfb on a display it picks itself; resolves once the server accepts clients. */
export async function startXvfb({ width = 1920, height = 1080 } = {}) {
  const child = track(
    spawn(
      "Xvfb",
      ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp", "-noreset"],
      { stdio: ["ignore", "ignore", "pipe", "pipe"], detached: true },
    ),
  );
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  let fdText = "";
  child.stdio[3].on("data", (d) => (fdText += d));

  const number = await pollUntil(
    () => {
      if (exited(child)) throw new StopPolling(new Error(`Xvfb exited early:\n${tail(stderr)}`));
      const match = /^(\d+)\n/.exec(fdText);
      return match ? match[1] : null;
    },
    { timeoutMs: 20_000, message: () => `Xvfb did not report a display:\n${tail(stderr)}` },
  ).catch(async (e) => {
    await stopChild(child);
    throw e;
  });
  const display = `:${number}`;

  await pollUntil(async () => (await run("xdpyinfo", ["-display", display])).code === 0, {
    timeoutMs: 20_000,
    message: `Xvfb ${display} does not accept clients`,
  }).catch(async (e) => {
    await stopChild(child);
    throw e;
  });

  return {
    display,
    width,
    height,
    proc: child,
    stop: () => stopChild(child),
  };
}

// ---------------------------------------------------------------------------------------------
// X window state

function xEnv(display) {
  return { ...process.env, DISPLAY: display };
}

/**
 * Runs openbox on `display` as the window manager (EWMH, with focus-stealing prevention) and
 * waits until it has announced itself on the root window. { proc, stop() }.
 */
export async function startWindowManager(display) {
  const child = track(
    spawn("openbox", ["--sm-disable"], {
      env: xEnv(display),
      stdio: ["ignore", "ignore", "pipe"],
      detached: true,
    }),
  );
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  try {
    await pollUntil(
      async () => {
        if (exited(child)) throw new StopPolling(new Error(`openbox exited: ${tail(stderr)}`));
        const { stdout } = await run("xprop", ["-display", display, "-root", "_NET_SUPPORTING_WM_CHECK"]);
        return /window id # 0x/.test(stdout);
      },
      { timeoutMs: 20_000, message: () => `openbox did not start: ${tail(stderr)}` },
    );
  } catch (e) {
    await stopChild(child);
    throw e;
  }
  return { proc: child, stop: () => stopChild(child) };
}

/**
 * Geometry of the top-level window named exactly `name`, as X has it:
 * { id, x, y, width, height, mapped, mapState }. Throws when no such window exists.
 */
export async function windowGeometry(display, name) {
  const result = await run("xwininfo", ["-display", display, "-name", name]);
  if (result.code !== 0) {
    throw new Error(
      `xwininfo found no window named "${name}" on ${display}: ${result.stderr.trim()}`,
    );
  }
  const text = result.stdout;
  const field = (label) => {
    const match = new RegExp(`${label}:\\s*(\\S+)`).exec(text);
    if (!match) throw new Error(`xwininfo output lacks "${label}":\n${text}`);
    return match[1];
  };
  const id = /Window id:\s*(0x[0-9a-f]+)/i.exec(text)?.[1];
  const mapState = field("Map State");
  return {
    id,
    x: Number(field("Absolute upper-left X")),
    y: Number(field("Absolute upper-left Y")),
    width: Number(field("Width")),
    height: Number(field("Height")),
    mapped: mapState !== "IsUnMapped",
    mapState,
  };
}

/** Whether a top-level window named `name` exists at all (mapped or not). */
export async function windowExists(display, name) {
  return (await run("xwininfo", ["-display", display, "-name", name])).code === 0;
}

/**
 * The value of property `prop` of the window named `name` as xprop prints it, or null when unset:
 * the text after " = " for one-line values ("_NET_WM_STATE_ABOVE, _NET_WM_STATE_STICKY",
 * "4294967295"), the indented lines for structured ones (WM_NORMAL_HINTS).
 */
export async function windowProperty(display, name, prop) {
  const result = await run("xprop", ["-display", display, "-name", name, prop]);
  if (result.code !== 0) {
    throw new Error(`xprop failed for "${name}" ${prop}: ${result.stderr.trim()}`);
  }
  const text = result.stdout.trim();
  const oneLine = /^[^\n=]*? = ([\s\S]*)$/.exec(text);
  if (oneLine) return oneLine[1].trim();
  const block = /^[^\n]*\):\n([\s\S]*)$/.exec(text);
  if (block)
    return block[1]
      .split("\n")
      .map((l) => l.trim())
      .join("\n");
  return null; // "NAME:  not found."
}

/** Asks the window named `name` to close, as a window manager would (WM_DELETE_WINDOW). */
export async function sendCloseRequest(display, name) {
  const probe = keyProbeBinary();
  if (!existsSync(probe)) throw new Error(`key_probe not found at ${probe} (set OSTREL_KEY_PROBE)`);
  const result = await run(probe, ["close", name], { env: xEnv(display) });
  if (result.code !== 0) {
    throw new Error(`key_probe close "${name}" failed (${result.code}): ${result.stderr.trim()}`);
  }
}

/**
 * Starts `key_probe keys`: a window of its own that holds the X input focus and reports the keys
 * it receives. Resolves once it is ready.
 */
export async function startKeyProbe(display) {
  const probe = keyProbeBinary();
  if (!existsSync(probe)) throw new Error(`key_probe not found at ${probe} (set OSTREL_KEY_PROBE)`);
  const child = track(
    spawn(probe, ["keys"], {
      env: xEnv(display),
      stdio: ["ignore", "pipe", "pipe"],
      detached: true,
    }),
  );
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (d) => (stdout += d));
  child.stderr.on("data", (d) => (stderr += d));
  const lines = () => stdout.split("\n").filter((l) => l.length > 0);
  await pollUntil(
    () => {
      if (exited(child)) throw new StopPolling(new Error(`key_probe exited: ${stderr}`));
      return lines().includes("ready");
    },
    { timeoutMs: 15_000, message: () => `key_probe never got ready: ${stderr}` },
  );
  return {
    proc: child,
    lines,
    /** Key events seen so far: { kind: "press" | "release", key, state }. */
    events: () =>
      lines()
        .map((l) => /^(press|release) (\S+) (\d+)$/.exec(l))
        .filter(Boolean)
        .map(([, kind, key, state]) => ({ kind, key, state: Number(state) })),
    stop: () => stopChild(child),
  };
}

// ---------------------------------------------------------------------------------------------
// The application context of a page, read from outside

// Runs in the page (self-contained: the page's CSP forbids building functions from text).
// Finds the value of the React context provider that has every one of `fields` by walking the
// fiber tree from the root element: the page offers no hook for this, the walk reads what
// React keeps anyway. With `op`, calls that operation with `opArgs`; otherwise returns the
// value's data fields, or null while the context is not rendered.
async function appContextInPage(fields, op, opArgs) {
  const root = document.getElementById("root");
  const key = root && Object.keys(root).find((k) => k.startsWith("__reactContainer$"));
  // The tree that is on screen now: React swaps the root's fiber at every commit.
  const stack = key ? [root[key].stateNode?.current ?? root[key]] : [];
  let found = null;
  while (stack.length > 0 && !found) {
    const fiber = stack.pop();
    const value = fiber?.memoizedProps?.value;
    if (value && typeof value === "object" && fields.every((f) => f in value)) found = value;
    if (fiber?.sibling) stack.push(fiber.sibling);
    if (fiber?.child) stack.push(fiber.child);
  }
  if (op) {
    if (!found) throw new Error("the page has no application context yet");
    await found[op](...opArgs);
    return null;
  }
  if (!found) return null;
  return JSON.parse(JSON.stringify(found, (k, v) => (typeof v === "function" ? undefined : v)));
}

const APP_CONTEXT_FIELDS = ["selectedAIProvider", "onSetSelectedAIProvider", "loadData"];

/**
 * The data fields of the page's application context (its operations left out), or null while
 * the page has not rendered it.
 */
export function readAppContext(page) {
  return page.evaluate(appContextInPage, APP_CONTEXT_FIELDS, null, []);
}

/** Calls operation `name` of the page's application context, as a view of that page would. */
export function callAppContext(page, name, ...args) {
  return page.evaluate(appContextInPage, APP_CONTEXT_FIELDS, name, args);
}

// ---------------------------------------------------------------------------------------------
// A private D-Bus session with a keyring

// Every process still holding `address` in its environment: whatever the bus started on demand
// for this session, wherever it moved to in the process tree.
function processesOfBus(address) {
  const pids = [];
  const needle = Buffer.from(`DBUS_SESSION_BUS_ADDRESS=${address}\0`);
  let entries;
  try {
    entries = readdirSync("/proc");
  } catch {
    return pids;
  }
  for (const entry of entries) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`).includes(needle)) pids.push(Number(entry));
    } catch {
      // gone, or not ours to read
    }
  }
  return pids;
}

function nameHasOwner(address, name) {
  return run(
    "dbus-send",
    [
      `--bus=${address}`,
      "--print-reply",
      "--dest=org.freedesktop.DBus",
      "/org/freedesktop/DBus",
      "org.freedesktop.DBus.NameHasOwner",
      `string:${name}`,
    ],
    { timeoutMs: 2_000 },
  ).then((r) => r.code === 0 && /boolean true/.test(r.stdout));
}

/**
 * A private session bus for programs on `display`, stopped by the caller. With `keyring`, a
 * gnome-keyring-daemon runs in it with its login keyring created and unlocked by `password`,
 * as on a desktop after login; its files stay under `dir`. Resolves with
 * { address, env, dir, keyringDir, secretTool(args), stop() }. stop() ends the bus, the daemon
 * and anything started on the bus (left running, they exhaust the inotify watches).
 */
export async function startSessionBus({ display, keyring = true, password = "e2e-login" } = {}) {
  const dir = await mkdtemp(join(tmpdir(), "ostrel-e2e-bus-"));
  const sessionEnv = {
    ...process.env,
    ...(display ? { DISPLAY: display } : {}),
    HOME: dir,
    XDG_DATA_HOME: join(dir, "data"),
    XDG_CONFIG_HOME: join(dir, "config"),
    XDG_CACHE_HOME: join(dir, "cache"),
    XDG_RUNTIME_DIR: dir,
  };
  // The keyring library picks KWallet on a KDE desktop; these sessions use the Secret Service.
  for (const k of ["XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION"]) {
    delete sessionEnv[k];
  }
  let bus = null;
  let daemon = null;
  let address = null;
  const stop = async () => {
    if (daemon) await stopChild(daemon, 2_000);
    if (bus) await stopChild(bus, 2_000);
    if (address) {
      for (const pid of processesOfBus(address)) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // already gone
        }
      }
    }
    await rm(dir, { recursive: true, force: true });
  };
  try {
    bus = track(
      spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
        stdio: ["ignore", "pipe", "ignore"],
        detached: true,
        env: sessionEnv,
      }),
    );
    let printed = "";
    bus.stdout.on("data", (d) => (printed += d));
    address = await pollUntil(
      () => {
        if (exited(bus)) throw new StopPolling(new Error("dbus-daemon exited at start"));
        return printed.split("\n").find((l) => l.includes("="));
      },
      { timeoutMs: 10_000, intervalMs: 20, message: "dbus-daemon printed no address" },
    );
    sessionEnv.DBUS_SESSION_BUS_ADDRESS = address;

    if (keyring) {
      daemon = track(
        spawn("gnome-keyring-daemon", ["--unlock", "--components=secrets", "--foreground"], {
          stdio: ["pipe", "ignore", "ignore"],
          detached: true,
          env: sessionEnv,
        }),
      );
      daemon.stdin.end(password); // the login password: creates and unlocks the login keyring
      await pollUntil(
        () => {
          if (exited(daemon)) throw new StopPolling(new Error("gnome-keyring-daemon exited"));
          return nameHasOwner(address, "org.freedesktop.secrets");
        },
        { timeoutMs: 15_000, intervalMs: 50, message: "the keyring did not join the session bus" },
      );
    }
  } catch (e) {
    await stop();
    throw e;
  }
  return {
    address,
    dir,
    keyringDir: join(dir, "data", "keyrings"),
    /** What a program needs to use this session (undefined: removed, see launchApp). */
    env: {
      DBUS_SESSION_BUS_ADDRESS: address,
      XDG_CURRENT_DESKTOP: undefined,
      DESKTOP_SESSION: undefined,
      KDE_FULL_SESSION: undefined,
    },
    /** Runs secret-tool in this session: { code, stdout, stderr }. */
    secretTool: (args) => run("secret-tool", args, { env: sessionEnv, timeoutMs: 30_000 }),
    stop,
  };
}

// ---------------------------------------------------------------------------------------------
// The application

// True once a socket listening on 127.0.0.1:port belongs to process pid: the DevTools endpoint
// is ours and not another application's that happened to take the port.
function listensOn(pid, port) {
  const hexPort = port.toString(16).toUpperCase().padStart(4, "0");
  const inodes = new Set();
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let text;
    try {
      text = readFileSync(table, "utf8");
    } catch {
      continue;
    }
    for (const line of text.split("\n").slice(1)) {
      const cols = line.trim().split(/\s+/);
      if (cols.length < 10) continue;
      const [, localPort] = cols[1].split(":");
      if (localPort === hexPort && cols[3] === "0A") inodes.add(cols[9]);
    }
  }
  if (inodes.size === 0) return false;
  let fds;
  try {
    fds = readdirSync(`/proc/${pid}/fd`);
  } catch {
    return false;
  }
  for (const fd of fds) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (m && inodes.has(m[1])) return true;
    } catch {
      // fd closed meanwhile
    }
  }
  return false;
}

const DEVTOOLS_BIND_FAILURE = /Cannot start http server for devtools/;

class App {
  constructor({ proc, port, configHome, dataHome, ownedDirs, display, output }) {
    this.proc = proc;
    this.port = port;
    this.configHome = configHome;
    this.dataHome = dataHome;
    this.display = display;
    this.browser = null;
    this._ownedDirs = ownedDirs;
    this._output = output;
    this._pages = new Map();
    this._stopped = false;
  }

  stdout() {
    return this._output.stdout;
  }

  stderr() {
    return this._output.stderr;
  }

  get running() {
    return !exited(this.proc);
  }

  /** An error whose text ends with what the app printed on stderr. */
  error(message) {
    const status = exited(this.proc)
      ? ` (the app exited: ${this.proc.exitCode ?? this.proc.signalCode})`
      : "";
    return new Error(`${message}${status}\n--- app stderr (tail) ---\n${tail(this.stderr())}`);
  }

  _assertRunning() {
    if (!this.running) throw new StopPolling(this.error("the app is not running"));
  }

  /** The page of the window labelled `label`, once its bus is ready. */
  async page(label, { timeoutMs = 30_000 } = {}) {
    // A cached page is checked again: a reload replaces its globals and its bus.
    const cached = this._pages.get(label);
    if (cached && !cached.isClosed()) {
      const ready = await cached
        .evaluate(
          (l) =>
            window.__OSTREL_WINDOW__?.label === l &&
            typeof window.__OSTREL_BUS__?.invoke === "function",
          label,
        )
        .catch(() => false);
      if (ready) return cached;
    }
    let seen = [];
    let found;
    try {
      found = await pollUntil(
        async () => {
          this._assertRunning();
          seen = [];
          for (const page of await this.browser.pages()) {
            let state;
            try {
              state = await page.evaluate(() => ({
                label: window.__OSTREL_WINDOW__?.label ?? null,
                bus: typeof window.__OSTREL_BUS__?.invoke === "function",
                url: location.href,
              }));
            } catch {
              continue; // navigating or not yet scriptable
            }
            seen.push(state);
            if (state.label === label && state.bus) return page;
          }
          return null;
        },
        { timeoutMs, intervalMs: 250 },
      );
    } catch (e) {
      if (!this.running) throw e;
      throw this.error(
        `no page labelled "${label}" with window.__OSTREL_BUS__ ready within ${timeoutMs} ms; ` +
          `pages seen: ${JSON.stringify(seen)}`,
      );
    }
    this._pages.set(label, found);
    return found;
  }

  /**
   * Calls command `name` through the page's bus, as the UI does:
   * { ok: true, value } or { ok: false, error } (the rejection text).
   */
  async invoke(label, name, args = {}, { timeoutMs = 30_000 } = {}) {
    const page = await this.page(label);
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(
        () => reject(this.error(`${name} from "${label}" did not settle within ${timeoutMs} ms`)),
        timeoutMs,
      );
    });
    const call = page.evaluate(
      async (commandName, commandArgs) => {
        try {
          const value = await window.__OSTREL_BUS__.invoke(commandName, commandArgs);
          return { ok: true, value: value === undefined ? null : value };
        } catch (e) {
          let error;
          if (typeof e === "string") error = e;
          else if (e instanceof Error) error = e.message;
          else error = JSON.stringify(e);
          return { ok: false, error };
        }
      },
      name,
      args,
    );
    try {
      return await Promise.race([call, timeout]);
    } finally {
      clearTimeout(timer);
    }
  }

  /** Resolves with the exit code (or the signal name) once the process ends. */
  async waitForExit(timeoutMs = 15_000) {
    if (!(await waitForChildExit(this.proc, timeoutMs))) {
      throw this.error(`the app did not exit within ${timeoutMs} ms`);
    }
    return this.proc.exitCode ?? this.proc.signalCode;
  }

  /** Disconnects, ends the process (SIGTERM, then SIGKILL) and removes the folders it made. */
  async stop({ keepDirs = false } = {}) {
    if (this._stopped) return;
    this._stopped = true;
    if (this.browser) {
      try {
        this.browser.disconnect();
      } catch {
        // already disconnected
      }
    }
    await stopChild(this.proc);
    if (!keepDirs) {
      await Promise.all(this._ownedDirs.map((d) => rm(d, { recursive: true, force: true })));
    }
  }
}

/**
 * Launches the application on `display` with the DevTools protocol on a free loopback port.
 * configHome/dataHome: folders to use (fresh temporary ones otherwise, removed by stop()).
 * env: extra environment; a value of undefined removes the variable.
 * Without a DBUS_SESSION_BUS_ADDRESS in `env` the app gets a bus address nobody listens on:
 * otherwise each launch auto-starts a session bus and a keyring daemon that outlive the test
 * (and the keyring may put up prompts). Secrets then live in memory for the run.
 * sessionBus: one from startSessionBus, whose bus (and keyring) the app then uses.
 * cacheHome: XDG_CACHE_HOME for the app (the caller's own otherwise); the caller removes it.
 */
export async function launchApp({
  display,
  env = {},
  configHome,
  dataHome,
  cacheHome,
  sessionBus,
  timeoutMs = 60_000,
} = {}) {
  if (!display) throw new Error("launchApp needs a display");
  const binary = ostrelBinary();
  if (!existsSync(binary)) {
    throw new Error(`the application is not built: ${binary} (build it or set OSTREL_BIN)`);
  }
  const ownedDirs = [];
  if (!configHome) {
    configHome = await mkdtemp(join(tmpdir(), "ostrel-e2e-config-"));
    ownedDirs.push(configHome);
  }
  if (!dataHome) {
    dataHome = await mkdtemp(join(tmpdir(), "ostrel-e2e-data-"));
    ownedDirs.push(dataHome);
  }

  // Another program may take the chosen port between the check and the bind: then try again.
  let lastError;
  for (let attempt = 0; attempt < 3; attempt++) {
    const port = await freePort();
    const childEnv = {
      ...process.env,
      DISPLAY: display,
      OSTREL_REMOTE_DEBUG_PORT: String(port),
      XDG_CONFIG_HOME: configHome,
      XDG_DATA_HOME: dataHome,
      ...(isRoot ? { QTWEBENGINE_DISABLE_SANDBOX: "1" } : {}),
      DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/ostrel-e2e-no-bus",
      ...(cacheHome ? { XDG_CACHE_HOME: cacheHome } : {}),
      ...(sessionBus ? sessionBus.env : {}),
      ...env,
    };
    for (const [k, v] of Object.entries(childEnv)) if (v === undefined) delete childEnv[k];

    const proc = track(
      spawn(binary, [], { env: childEnv, stdio: ["ignore", "pipe", "pipe"], detached: true }),
    );
    const output = { stdout: "", stderr: "" };
    proc.stdout.on("data", (d) => (output.stdout += d));
    proc.stderr.on("data", (d) => (output.stderr += d));
    let spawnError = null;
    proc.once("error", (e) => (spawnError = e));
    const app = new App({ proc, port, configHome, dataHome, ownedDirs, display, output });

    try {
      let portTaken = false;
      await pollUntil(
        async () => {
          if (spawnError) {
            throw new StopPolling(app.error(`cannot start ${binary}: ${spawnError.message}`));
          }
          if (!app.running) throw new StopPolling(app.error("the app exited during start-up"));
          if (DEVTOOLS_BIND_FAILURE.test(output.stderr)) {
            portTaken = true;
            return true;
          }
          if (!listensOn(proc.pid, port)) return false;
          const res = await fetch(`http://127.0.0.1:${port}/json/version`);
          return res.ok;
        },
        {
          timeoutMs,
          intervalMs: 200,
          message: `the DevTools endpoint on port ${port} did not come up`,
        },
      );
      if (portTaken) {
        lastError = app.error(`port ${port} was taken`);
        await app.stop({ keepDirs: true });
        continue;
      }
      app.browser = await puppeteer.connect({
        browserURL: `http://127.0.0.1:${port}`,
        defaultViewport: null, // the windows' own sizes, not an emulated viewport
      });
      return app;
    } catch (e) {
      await app.stop({ keepDirs: true });
      await Promise.all(ownedDirs.map((d) => rm(d, { recursive: true, force: true })));
      throw e instanceof Error && e.message.includes("--- app stderr")
        ? e
        : app.error(String(e?.message ?? e));
    }
  }
  await Promise.all(ownedDirs.map((d) => rm(d, { recursive: true, force: true })));
  throw lastError;
}

// ---------------------------------------------------------------------------------------------
// Keys and window watching (XTest through xdotool or key_probe)

/** Runs xdotool on `display` (e.g. "key", "ctrl+backslash", "sleep", "0.2", ...); throws on failure. */
export async function xdotool(display, ...args) {
  const result = await run("xdotool", args, { env: xEnv(display) });
  if (result.code !== 0) {
    throw new Error(`xdotool ${args.join(" ")} failed (${result.code}): ${result.stderr.trim()}`);
  }
  return result.stdout;
}

function spawnProbe(display, args) {
  const probe = keyProbeBinary();
  if (!existsSync(probe)) throw new Error(`key_probe not found at ${probe} (set OSTREL_KEY_PROBE)`);
  const child = track(
    spawn(probe, args, { env: xEnv(display), stdio: ["pipe", "pipe", "pipe"], detached: true }),
  );
  const output = { stdout: "", stderr: "" };
  child.stdout.on("data", (d) => (output.stdout += d));
  child.stderr.on("data", (d) => (output.stderr += d));
  const lines = () => output.stdout.split("\n").filter((l) => l.length > 0);
  return { child, output, lines };
}

/**
 * `key_probe grab <keysym> <mask>`: another X client holding a hot key. Resolves with
 * { granted, refusal, stop() } once the server has answered the grab.
 */
export async function grabKeyElsewhere(display, keysym, mask) {
  const { child, output, lines } = spawnProbe(display, ["grab", keysym, String(mask)]);
  const answer = await pollUntil(
    () => {
      const line = lines().find((l) => l === "grabbed" || l.startsWith("refused"));
      if (line) return line;
      if (exited(child))
        throw new StopPolling(new Error(`key_probe grab exited: ${output.stderr}`));
      return null;
    },
    { timeoutMs: 15_000, message: () => `key_probe grab did not answer: ${output.stderr}` },
  );
  return {
    granted: answer === "grabbed",
    refusal: answer === "grabbed" ? null : answer,
    stop: () => stopChild(child),
  };
}

/**
 * `key_probe watch <name>`: follows one top-level window from X. events() lists
 * { kind: "configure", us, x, y } and { kind: "map" | "unmap", us } (CLOCK_MONOTONIC µs).
 */
export async function watchWindow(display, name) {
  const { child, output, lines } = spawnProbe(display, ["watch", name]);
  const ready = await pollUntil(
    () => {
      const m = lines()
        .map((l) => /^ready (-?\d+) (-?\d+) ([01])$/.exec(l))
        .find(Boolean);
      if (m) return { x: Number(m[1]), y: Number(m[2]), mapped: m[3] === "1" };
      if (exited(child))
        throw new StopPolling(new Error(`key_probe watch exited: ${output.stderr}`));
      return null;
    },
    { timeoutMs: 15_000, message: () => `key_probe watch never got ready: ${output.stderr}` },
  );
  return {
    initial: ready,
    events: () =>
      lines().flatMap((l) => {
        const c = /^configure (\d+) (-?\d+) (-?\d+)$/.exec(l);
        if (c) return [{ kind: "configure", us: Number(c[1]), x: Number(c[2]), y: Number(c[3]) }];
        const m = /^(map|unmap|destroyed) (\d+)$/.exec(l);
        return m ? [{ kind: m[1], us: Number(m[2]) }] : [];
      }),
    stop: () => stopChild(child),
  };
}

/**
 * `key_probe type`: one long-lived XTest client, so a key costs no process start.
 * send("down ctrl+Right") resolves with the CLOCK_MONOTONIC µs taken just before sending.
 */
export async function startKeyTyper(display) {
  const { child, output, lines } = spawnProbe(display, ["type"]);
  await pollUntil(
    () => {
      if (exited(child))
        throw new StopPolling(new Error(`key_probe type exited: ${output.stderr}`));
      return lines().includes("ready");
    },
    { timeoutMs: 15_000, message: () => `key_probe type never got ready: ${output.stderr}` },
  );
  let answered = 1; // "ready"
  return {
    async send(command) {
      const before = answered;
      child.stdin.write(`${command}\n`);
      const line = await pollUntil(
        () => {
          if (exited(child))
            throw new StopPolling(new Error(`key_probe type exited: ${output.stderr}`));
          return lines()[before] ?? null;
        },
        { timeoutMs: 10_000, intervalMs: 1, message: `key_probe type did not answer "${command}"` },
      );
      answered = before + 1;
      const m = /^ok (\d+)$/.exec(line);
      if (!m) throw new Error(`key_probe type refused "${command}": ${line}`);
      return Number(m[1]);
    },
    stop: async () => {
      child.stdin.end();
      await stopChild(child);
    },
  };
}

/** CLOCK_MONOTONIC in µs, the clock of key_probe's time stamps. */
export function monotonicUs() {
  return Number(process.hrtime.bigint() / 1000n);
}

// ---------------------------------------------------------------------------------------------
// A microphone for the app's pages

/**
 * Environment for launchApp: Chromium's fake capture device, its audio read from `wavPath`
 * (looped). Without `wavPath` the pages see no microphone at all.
 */
export function fakeMicrophoneEnv(wavPath) {
  if (!wavPath) return { QTWEBENGINE_CHROMIUM_FLAGS: undefined };
  return {
    QTWEBENGINE_CHROMIUM_FLAGS: `--use-fake-device-for-media-stream --use-file-for-fake-audio-capture=${wavPath}`,
  };
}
