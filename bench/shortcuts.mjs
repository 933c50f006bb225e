#!/usr/bin/env node
// Global shortcuts of the real application under its own Xvfb: how long a key press takes to
// reach the overlay page as the core's event, against a plain X client receiving a key, and how
// evenly a held move key steps the panel. Run from the repository root:
//
//   node bench/shortcuts.mjs [--presses 200] [--gap-ms 60] [--holds 6] [--hold-ms 1000] [--json FILE]
//
// Keys go through one long-lived XTest client (key_probe type), so no process start sits in a
// sample. Prints a report; exits 0 whatever the figures, 1 when something could not be measured.
import { writeFile } from "node:fs/promises";
import { cpus, loadavg } from "node:os";
import { parseArgs } from "node:util";
import {
  OVERLAY_TITLE,
  launchApp,
  monotonicUs,
  pollUntil,
  sleep,
  startKeyProbe,
  startKeyTyper,
  startXvfb,
  watchWindow,
} from "../e2e/lib/harness.mjs";

const STEP_PX = 12;
const STEP_MS = 16;
// A key the app never grabs by default, bound to an action id the UI does not know: its press
// becomes "custom-shortcut-triggered" and nothing else happens in the page.
const PROBE_ACTION = "bench_probe";
const PROBE_KEYS = "ctrl+alt+b";
const PROBE_X_KEYS = "ctrl+alt+b";

const { values: opts } = parseArgs({
  options: {
    presses: { type: "string", default: "200" },
    warmup: { type: "string", default: "10" },
    "gap-ms": { type: "string", default: "60" },
    holds: { type: "string", default: "6" },
    "hold-ms": { type: "string", default: "1000" },
    json: { type: "string" },
    help: { type: "boolean", short: "h", default: false },
  },
});

if (opts.help) {
  console.log(`usage: node bench/shortcuts.mjs [options]
  --presses N    counted key presses for each receiver (default 200)
  --warmup N     uncounted presses first (default 10)
  --gap-ms MS    pause between presses (default 60)
  --holds N      held ctrl+arrow moves, alternately right and left (default 6)
  --hold-ms MS   how long each arrow is held (default 1000)
  --json FILE    also write every sample as JSON`);
  process.exit(0);
}

function positiveInt(name, min = 1) {
  const n = Number(opts[name]);
  if (!Number.isInteger(n) || n < min) {
    console.error(`--${name} must be an integer >= ${min}`);
    process.exit(2);
  }
  return n;
}
const PRESSES = positiveInt("presses");
const WARMUP = positiveInt("warmup", 0);
const GAP_MS = positiveInt("gap-ms", 0);
const HOLDS = positiveInt("holds", 0);
const HOLD_MS = positiveInt("hold-ms");

function quantile(sorted, q) {
  if (sorted.length === 0) return NaN;
  const at = (sorted.length - 1) * q;
  const lo = Math.floor(at);
  const hi = Math.ceil(at);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (at - lo);
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mean = values.reduce((s, v) => s + v, 0) / values.length;
  const sd = Math.sqrt(values.reduce((s, v) => s + (v - mean) ** 2, 0) / values.length);
  return {
    n: values.length,
    min: sorted[0],
    p50: quantile(sorted, 0.5),
    p95: quantile(sorted, 0.95),
    p99: quantile(sorted, 0.99),
    max: sorted[sorted.length - 1],
    mean,
    sd,
  };
}

const ms = (v) => (Number.isFinite(v) ? v.toFixed(2) : "-");

// ---------------------------------------------------------------------------------------------
// Key press to delivery

/**
 * Presses `keys` PRESSES times and waits each time for `arrived(seq)` to resolve with the
 * CLOCK_MONOTONIC µs at which the receiver got it. Latency: from just before XTest, to that.
 */
async function pressLatencies(typer, keys, arrived) {
  const samples = [];
  for (let i = 0; i < WARMUP + PRESSES; i++) {
    const waiting = arrived(i);
    const sentUs = await typer.send(`tap ${keys}`);
    const gotUs = await waiting;
    if (i >= WARMUP) samples.push((gotUs - sentUs) / 1000);
    await sleep(GAP_MS);
  }
  return samples;
}

/** Resolves the n-th arrival reported by `count()` (a growing list of µs times). */
function nth(list, n, what) {
  return pollUntil(() => list[n] ?? null, {
    timeoutMs: 10_000,
    intervalMs: 1,
    message: `${what} ${n} never arrived`,
  });
}

async function overlayLatencies(app, typer) {
  const page = await app.page("main");
  const cdp = await page.target().createCDPSession();
  const arrivals = [];
  // The binding's call is handled the moment DevTools delivers it: the hop back is in the sample.
  cdp.on("Runtime.bindingCalled", (event) => {
    if (event.name === "__benchHit") arrivals.push(monotonicUs());
  });
  await cdp.send("Runtime.addBinding", { name: "__benchHit" });
  await page.evaluate(async (action) => {
    await window.__OSTREL_BUS__.listen("custom-shortcut-triggered", (payload) => {
      if (payload?.action === action) window.__benchHit("");
    });
  }, PROBE_ACTION);
  const samples = await pressLatencies(typer, PROBE_KEYS, (i) => nth(arrivals, i, "event"));
  await cdp.detach();
  return samples;
}

async function plainClientLatencies(display, typer) {
  const probe = await startKeyProbe(display);
  const arrivals = [];
  let seen = 0;
  probe.proc.stdout.on("data", () => {
    const now = monotonicUs();
    const presses = probe.events().filter((e) => e.kind === "press" && e.key === "b").length;
    for (; seen < presses; seen++) arrivals.push(now);
  });
  try {
    return await pressLatencies(typer, PROBE_X_KEYS, (i) => nth(arrivals, i, "key_probe press"));
  } finally {
    await probe.stop();
  }
}

// ---------------------------------------------------------------------------------------------
// Held move

async function holdMoves(display, typer) {
  const holds = [];
  for (let i = 0; i < HOLDS; i++) {
    const arrow = i % 2 === 0 ? "Right" : "Left";
    const watch = await watchWindow(display, OVERLAY_TITLE);
    try {
      await typer.send("down ctrl");
      const downUs = await typer.send(`down ${arrow}`);
      await sleep(HOLD_MS);
      const upUs = await typer.send(`up ${arrow}`);
      await typer.send("up ctrl");
      await sleep(300);
      const moves = watch.events().filter((e) => e.kind === "configure");
      const steps = moves.filter((m, k) => m.x !== (k === 0 ? watch.initial.x : moves[k - 1].x));
      const intervals = steps.slice(1).map((m, k) => (m.us - steps[k].us) / 1000);
      const badSteps = steps.filter(
        (m, k) => Math.abs(m.x - (k === 0 ? watch.initial.x : steps[k - 1].x)) !== STEP_PX,
      ).length;
      holds.push({
        arrow,
        heldMs: (upUs - downUs) / 1000,
        steps: steps.length,
        badSteps,
        firstStepMs: steps.length > 0 ? (steps[0].us - downUs) / 1000 : NaN,
        lastStepAfterReleaseMs: steps.length > 0 ? (steps[steps.length - 1].us - upUs) / 1000 : NaN,
        stepsAfterRelease: steps.filter((m) => m.us > upUs).length,
        distancePx: steps.length > 0 ? Math.abs(steps[steps.length - 1].x - watch.initial.x) : 0,
        intervals,
      });
    } finally {
      await watch.stop();
    }
    await sleep(200);
  }
  return holds;
}

// ---------------------------------------------------------------------------------------------

async function main() {
  const startLoad = loadavg()[0];
  const xvfb = await startXvfb({ width: 1920, height: 1080 });
  let app;
  let typer;
  try {
    app = await launchApp({ display: xvfb.display });
    await pollUntil(() => app.stderr().includes("Registered shortcut: voice_to_text"), {
      timeoutMs: 60_000,
      message: "the overlay never sent its configuration",
    });
    // The overlay's stored bindings plus the probe action.
    const registered = await app.invoke("main", "get_registered_shortcuts");
    if (!registered.ok) throw new Error(registered.error);
    const bindings = {};
    for (const [action, key] of Object.entries(registered.value)) {
      if (action.startsWith("move_window_")) continue;
      bindings[action] = { action, key, enabled: true };
    }
    bindings.move_window = { action: "move_window", key: "ctrl", enabled: true };
    bindings[PROBE_ACTION] = { action: PROBE_ACTION, key: PROBE_KEYS, enabled: true };
    const updated = await app.invoke("main", "update_shortcuts", {
      config: { bindings, customActions: [] },
    });
    if (!updated.ok) throw new Error(updated.error);

    typer = await startKeyTyper(xvfb.display);
    const overlay = await overlayLatencies(app, typer);
    // The same keys to a plain client once the app lets go of them.
    delete bindings[PROBE_ACTION];
    const released = await app.invoke("main", "update_shortcuts", {
      config: { bindings, customActions: [] },
    });
    if (!released.ok) throw new Error(released.error);
    const plain = await plainClientLatencies(xvfb.display, typer);

    const holds = await holdMoves(xvfb.display, typer);
    const endLoad = loadavg()[0];

    report({ overlay, plain, holds, startLoad, endLoad });
    if (opts.json) {
      await writeFile(
        opts.json,
        JSON.stringify({ overlay, plain, holds, startLoad, endLoad, cpus: cpus().length }, null, 2),
      );
    }
  } finally {
    await typer?.stop();
    await app?.stop();
    await xvfb.stop();
  }
}

function report({ overlay, plain, holds, startLoad, endLoad }) {
  console.log(
    `Global shortcuts — ${cpus().length} CPUs, load average ${startLoad.toFixed(2)} → ${endLoad.toFixed(2)}`,
  );
  console.log(`\nKey press (XTest) to delivery, ${PRESSES} presses every ${GAP_MS} ms (ms):`);
  console.log("| receiver | p50 | p95 | p99 | max | mean |");
  console.log("| --- | --- | --- | --- | --- | --- |");
  const row = (name, s) =>
    console.log(
      `| ${name} | ${ms(s.p50)} | ${ms(s.p95)} | ${ms(s.p99)} | ${ms(s.max)} | ${ms(s.mean)} |`,
    );
  const o = summary(overlay);
  const p = summary(plain);
  row("overlay page, custom-shortcut-triggered", o);
  row("plain X client (key_probe)", p);
  console.log(`added by the app: p50 ${ms(o.p50 - p.p50)}, p95 ${ms(o.p95 - p.p95)}`);

  if (holds.length === 0) return;
  const intervals = holds.flatMap((h) => h.intervals);
  const s = summary(intervals);
  const totalSteps = holds.reduce((t, h) => t + h.steps, 0);
  const totalHeld = holds.reduce((t, h) => t + h.heldMs, 0);
  const totalPx = holds.reduce((t, h) => t + h.distancePx, 0);
  console.log(
    `\nHeld ctrl+arrow, ${holds.length} holds of ${HOLD_MS} ms (nominal ${STEP_PX} px every ${STEP_MS} ms):`,
  );
  console.log(
    `step period: p50 ${ms(s.p50)}, p95 ${ms(s.p95)}, p99 ${ms(s.p99)}, max ${ms(s.max)}, ` +
      `mean ${ms(s.mean)}, sd (jitter) ${ms(s.sd)} ms over ${s.n} intervals`,
  );
  console.log(
    `speed: ${((totalPx / totalHeld) * 1000).toFixed(0)} px/s (nominal ${((STEP_PX / STEP_MS) * 1000).toFixed(0)}), ` +
      `${totalSteps} steps, ${holds.reduce((t, h) => t + h.badSteps, 0)} not of ${STEP_PX} px`,
  );
  const first = summary(holds.map((h) => h.firstStepMs));
  const last = summary(holds.map((h) => h.lastStepAfterReleaseMs));
  console.log(
    `first step after the press: p50 ${ms(first.p50)}, max ${ms(first.max)} ms; ` +
      `last step after the release: p50 ${ms(last.p50)}, max ${ms(last.max)} ms; ` +
      `steps after the release: max ${Math.max(...holds.map((h) => h.stepsAfterRelease))}`,
  );
}

main().catch((e) => {
  console.error(e?.stack ?? e);
  process.exit(1);
});
