// A private D-Bus session for one launch, stopped with it. Without one, Qt autolaunches a session
// bus per X display that outlives the program, and the app's keyring call goes wherever that
// bus leads.
//
// Modes:
//   keyring  a session bus with a keyring daemon unlocked in it, as on a desktop after login
//   fresh    a session bus whose keyring daemon starts on first use, with no keyring yet
//   stuck    the keyring daemon of `keyring`, stopped once it holds its name: every keyring
//            call waits, as behind an unlock prompt nobody answers or a hung daemon
//   none     an address nothing listens on: no D-Bus at all
import { execFile, spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pollUntil } from "../e2e/lib/harness.mjs";

export const BUS_MODES = ["keyring", "fresh", "stuck", "none"];

function nameHasOwner(address, name) {
  return new Promise((resolve) => {
    execFile(
      "dbus-send",
      [
        `--bus=${address}`,
        "--print-reply",
        "--dest=org.freedesktop.DBus",
        "/org/freedesktop/DBus",
        "org.freedesktop.DBus.NameHasOwner",
        `string:${name}`,
      ],
      { timeout: 2000 },
      (error, stdout) => resolve(!error && /boolean true/.test(stdout)),
    );
  });
}

function exited(child) {
  return child.exitCode !== null || child.signalCode !== null;
}

// Ends the child's process group: the daemon and whatever the bus started on demand.
async function stopGroup(child) {
  if (!child) return;
  for (const signal of ["SIGTERM", "SIGKILL"]) {
    try {
      process.kill(-child.pid, signal);
      process.kill(-child.pid, "SIGCONT"); // a stopped daemon ("stuck") must see the signal
    } catch {
      return; // the group is empty
    }
    const deadline = Date.now() + 2000;
    while (!exited(child) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    if (exited(child)) break;
  }
  try {
    process.kill(-child.pid, "SIGKILL");
  } catch {
    // the group is empty
  }
}

/**
 * Starts a session in `mode` for programs on `display`; resolves with { env, stop() }, env
 * holding the bus address.
 */
export async function startSessionBus(mode, display) {
  if (!BUS_MODES.includes(mode)) throw new Error(`unknown bus mode ${mode}`);
  const dir = await mkdtemp(join(tmpdir(), "ostrel-bench-bus-"));
  if (mode === "none") {
    return {
      env: { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(dir, "nobody-listens")}` },
      stop: () => rm(dir, { recursive: true, force: true }),
    };
  }

  let bus = null;
  let keyring = null;
  const stop = async () => {
    await stopGroup(keyring);
    await stopGroup(bus);
    await rm(dir, { recursive: true, force: true });
  };
  try {
    bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
      stdio: ["ignore", "pipe", "ignore"],
      detached: true,
      // What it starts on demand gets this environment: prompts go to the launch's display.
      env: {
        ...process.env,
        DISPLAY: display,
        XDG_DATA_HOME: join(dir, "data"),
        XDG_RUNTIME_DIR: dir,
      },
    });
    let printed = "";
    bus.stdout.on("data", (d) => (printed += d));
    const address = await pollUntil(() => printed.split("\n").find((l) => l.includes("=")), {
      timeoutMs: 10_000,
      intervalMs: 20,
      message: "dbus-daemon printed no address",
    });

    if (mode === "keyring" || mode === "stuck") {
      keyring = spawn(
        "gnome-keyring-daemon",
        ["--unlock", "--components=secrets", "--foreground"],
        {
          stdio: ["pipe", "ignore", "ignore"],
          detached: true,
          env: {
            ...process.env,
            DBUS_SESSION_BUS_ADDRESS: address,
            DISPLAY: display,
            XDG_DATA_HOME: join(dir, "data"),
            XDG_RUNTIME_DIR: dir,
          },
        },
      );
      keyring.stdin.end("bench"); // the login password: creates and unlocks the login keyring
      await pollUntil(() => nameHasOwner(address, "org.freedesktop.secrets"), {
        timeoutMs: 10_000,
        intervalMs: 20,
        message: "the keyring daemon did not join the session bus",
      });
      if (mode === "stuck") process.kill(keyring.pid, "SIGSTOP");
    }
    return { env: { DBUS_SESSION_BUS_ADDRESS: address }, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}
