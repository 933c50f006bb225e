#!/usr/bin/env node
// A streamed answer in the real overlay: the latency from a fragment leaving a local provider
// (it reaches the core over loopback at once) to its text in the answer popover's DOM, and the
// total time to render a 20,000-token answer streamed in small fragments against the same
// answer arriving in one fragment. Run from the repository root after building:
//
//   node bench/answer_render.mjs [--paced 1500] [--pace-ms 8] [--tokens 20000] [--runs 3] [--json FILE]
//
// The provider is a custom one of the openai family pointing at a server in this process that
// speaks the chat-completions event stream. Times on both sides are wall-clock milliseconds
// (performance.timeOrigin + performance.now() here and in the page). Exits 0 whatever the
// figures, 1 when something could not be measured.
import { writeFile } from "node:fs/promises";
import http from "node:http";
import { cpus, loadavg } from "node:os";
import { performance } from "node:perf_hooks";
import { parseArgs } from "node:util";
import { callAppContext, launchApp, pollUntil, readAppContext, startXvfb } from "../e2e/lib/harness.mjs";

const BUDGET_P95_MS = 16;

const { values: opts } = parseArgs({
  options: {
    paced: { type: "string", default: "1500" },
    "pace-ms": { type: "string", default: "8" },
    tokens: { type: "string", default: "20000" },
    runs: { type: "string", default: "3" },
    json: { type: "string" },
    profile: { type: "string" },
    help: { type: "boolean", short: "h", default: false },
  },
});
if (opts.help) {
  console.log("usage: node bench/answer_render.mjs [--paced N] [--pace-ms MS] [--tokens N] [--runs N] [--json FILE]");
  process.exit(0);
}
const PACED = Number(opts.paced);
const PACE_MS = Number(opts["pace-ms"]);
const TOKENS = Number(opts.tokens);
const RUNS = Number(opts.runs);

const now = () => performance.timeOrigin + performance.now();

// ---------------------------------------------------------------------------------------------
// Answers

/** Paced answer: numbered words, a new paragraph every 40, so that blocks finish along the way. */
function pacedFragments(count) {
  return Array.from({ length: count }, (_, i) => `w${i}${(i + 1) % 40 === 0 ? "\n\n" : " "}`);
}

/** About four characters a token: prose, code blocks, a table and a formula now and then. */
function longAnswer(tokens, marker) {
  const parts = [];
  let length = 0;
  for (let i = 0; length < tokens * 4; i++) {
    let part;
    if (i % 11 === 10) part = "```python\n" + "value = compute(value, step)\n".repeat(8) + "```";
    else if (i % 17 === 16) part = "| name | value |\n|---|---|\n" + "| key | 42 |\n".repeat(6);
    else if (i % 13 === 12) part = "The rate is $r = \\frac{a}{b}$ and **bold** text with `code`.";
    else part = `Paragraph ${i}: ${"several words of an ordinary answer ".repeat(6)}end.`;
    parts.push(part);
    length += part.length + 2;
  }
  parts.push(marker);
  return parts.join("\n\n");
}

function tokensOf(text, size = 4) {
  const out = [];
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out;
}

// ---------------------------------------------------------------------------------------------
// The provider

function startProvider() {
  let plan = null;
  const server = http.createServer((req, res) => {
    req.resume();
    req.on("end", async () => {
      const current = plan;
      current.requests = (current.requests ?? 0) + 1;
      res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
      res.socket.setNoDelay(true);
      const event = (content) => `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n\n`;
      current.sent = [];
      if (current.kind === "paced") {
        const start = now();
        for (let i = 0; i < current.fragments.length; i++) {
          const due = start + i * PACE_MS;
          while (now() < due) await new Promise((r) => setTimeout(r, Math.max(0, due - now() - 1)));
          current.sent.push(now());
          res.write(event(current.fragments[i]));
        }
      } else {
        current.sent.push(now());
        // One write per fragment, as fast as the socket takes them.
        for (const fragment of current.fragments) {
          if (!res.write(event(fragment))) await new Promise((r) => res.once("drain", r));
        }
      }
      res.write("data: [DONE]\n\n");
      res.end();
      current.done?.();
    });
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({
        origin: `http://127.0.0.1:${server.address().port}`,
        set(next) {
          plan = next;
        },
        stop: () => {
          server.closeAllConnections();
          return new Promise((r) => server.close(r));
        },
      }),
    ),
  );
}

// ---------------------------------------------------------------------------------------------
// In the page

/** Records, at every change of the answer, the highest numbered word on screen and the time. */
function watchPaced() {
  window.__benchSeen = [];
  let last = -1;
  const observer = new MutationObserver(() => {
    const root = document.querySelector('[data-testid="answer-body"] .md-root');
    const tail = root?.lastElementChild?.textContent ?? "";
    const match = /w(\d+)\s*$/.exec(tail);
    if (!match) return;
    const index = Number(match[1]);
    if (index > last) {
      last = index;
      window.__benchSeen.push([index, performance.timeOrigin + performance.now()]);
    }
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });
  // Frame pace and main-thread tasks over 50 ms while the answer streams.
  const frames = [];
  let running = true;
  const frame = (time) => {
    frames.push(performance.timeOrigin + time);
    if (running) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const longTasks = [];
  const tasks = new PerformanceObserver((list) => longTasks.push(...list.getEntries().map((e) => e.duration)));
  tasks.observe({ entryTypes: ["longtask"] });
  window.__benchStop = () => {
    observer.disconnect();
    tasks.disconnect();
    running = false;
    return { frames, longTasks };
  };
}

/** Records the time `marker` is on screen and the input is usable again. */
function watchEnd(marker) {
  window.__benchEndObserver?.disconnect();
  window.__benchEnd = null;
  const check = () => {
    const body = document.querySelector('[data-testid="answer-body"] .md-root');
    const input = document.querySelector('[data-testid="overlay-input"]');
    if (window.__benchEnd === null && body?.lastElementChild?.textContent?.includes(marker) && !input?.disabled) {
      window.__benchEnd = performance.timeOrigin + performance.now();
    }
  };
  const observer = new MutationObserver(check);
  observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  window.__benchEndObserver = observer;
}

async function ask(page, question) {
  const input = '[data-testid="overlay-input"]';
  if (await page.$('[data-testid="close-answer"]')) await page.click('[data-testid="close-answer"]');
  await page.waitForSelector(`${input}:not([disabled])`, { timeout: 30_000 });
  await page.focus(input);
  await page.keyboard.type(question);
  await page.keyboard.press("Enter");
}

/** The functions with the most samples of their own in a CPU profile. */
function printHottest(profile, count = 25) {
  const self = new Map();
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const hits = new Map();
  for (const id of profile.samples) hits.set(id, (hits.get(id) ?? 0) + 1);
  let all = 0;
  for (const [id, n] of hits) {
    const { functionName, url, lineNumber } = byId.get(id).callFrame;
    const key = `${functionName || "(anonymous)"} ${url.split("/").pop()}:${lineNumber}`;
    self.set(key, (self.get(key) ?? 0) + n);
    all += n;
  }
  console.log(`hottest of ${all} samples:`);
  for (const [key, n] of [...self].sort((a, b) => b[1] - a[1]).slice(0, count)) {
    console.log(`  ${((100 * n) / all).toFixed(1).padStart(5)}%  ${key}`);
  }
}

/**
 * The page clock minus this process's clock, from the evaluate round trip that was shortest:
 * its midpoint is the best guess of when the page read its clock.
 */
async function pageClockOffset(page, rounds = 30) {
  let best = null;
  for (let i = 0; i < rounds; i += 1) {
    const before = now();
    const pageTime = await page.evaluate(() => performance.timeOrigin + performance.now());
    const after = now();
    if (!best || after - before < best.roundTrip) best = { offset: pageTime - (before + after) / 2, roundTrip: after - before };
  }
  return best;
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};
const round = (v) => Math.round(v * 10) / 10;

// ---------------------------------------------------------------------------------------------

async function main() {
  const xvfb = await startXvfb({ width: 1280, height: 900 });
  const provider = await startProvider();
  const app = await launchApp({ display: xvfb.display });
  try {
    const dashboard = await app.page("dashboard");
    const overlay = await app.page("main");
    const custom = {
      id: "custom-bench",
      isCustom: true,
      name: "Bench",
      curl: `curl "${provider.origin}/v1/chat/completions" -H "Content-Type: application/json" -d '{"model": "bench", "messages": [{"role": "user", "content": "{{TEXT}}"}]}'`,
      responseContentPath: "choices[0].message.content",
      streaming: true,
      apiFormat: "openai",
    };
    await pollUntil(async () => (await readAppContext(dashboard))?.secretsReady, { timeoutMs: 30_000, message: "no dashboard context" });
    await dashboard.evaluate((p) => localStorage.setItem("curl_custom_ai_providers", JSON.stringify([p])), custom);
    await callAppContext(dashboard, "loadData");
    await callAppContext(dashboard, "onSetSelectedAIProvider", { provider: custom.id, variables: {} });
    await pollUntil(async () => (await readAppContext(overlay))?.selectedAIProvider?.provider === custom.id, {
      timeoutMs: 15_000,
      message: "the overlay never took the bench provider",
    });

    const clock = await pageClockOffset(overlay);

    // 1. Latency of paced fragments.
    const paced = { kind: "paced", fragments: pacedFragments(PACED) };
    let finished = new Promise((r) => (paced.done = r));
    provider.set(paced);
    await overlay.evaluate(watchPaced);
    const profiler = opts.profile ? await overlay.target().createCDPSession() : null;
    if (profiler) {
      await profiler.send("Profiler.enable");
      await profiler.send("Profiler.setSamplingInterval", { interval: 200 });
      await profiler.send("Profiler.start");
    }
    await ask(overlay, "paced");
    await finished;
    if (profiler) {
      const { profile } = await profiler.send("Profiler.stop");
      await writeFile(opts.profile, JSON.stringify(profile));
      printHottest(profile);
    }
    await pollUntil(async () => (await overlay.evaluate(() => window.__benchSeen.at(-1)?.[0])) === PACED - 1, {
      timeoutMs: 30_000,
      message: "the last paced word never showed",
    });
    const { seen, frames, longTasks } = await overlay.evaluate(() => ({ ...window.__benchStop(), seen: window.__benchSeen }));
    // Only the frames while the answer was arriving.
    const streaming = frames.filter((t) => t - clock.offset >= paced.sent[0] && t <= seen.at(-1)[1]);
    const intervals = streaming.slice(1).map((t, i) => t - streaming[i]);
    const latencies = [];
    let j = 0;
    for (let i = 0; i < PACED; i++) {
      while (seen[j][0] < i) j++;
      latencies.push(seen[j][1] - clock.offset - paced.sent[i]);
    }
    const latency = {
      fragments: PACED,
      pace_ms: PACE_MS,
      updates: seen.length,
      p50_ms: round(percentile(latencies, 50)),
      p95_ms: round(percentile(latencies, 95)),
      max_ms: round(Math.max(...latencies)),
      frame_interval_p50_ms: round(percentile(intervals, 50)),
      frame_interval_p95_ms: round(percentile(intervals, 95)),
      long_tasks: longTasks.length,
      long_task_ms: Math.round(longTasks.reduce((a, b) => a + b, 0)),
    };

    // 2. A long answer: streamed in 4-character fragments vs in one.
    const total = { tokens: TOKENS, characters: 0, streamed_ms: [], once_ms: [] };
    for (let run = 0; run < RUNS; run++) {
      for (const kind of run % 2 === 0 ? ["streamed", "once"] : ["once", "streamed"]) {
        const marker = `END-OF-ANSWER-${kind}-${run}`;
        const answer = longAnswer(TOKENS, marker);
        total.characters = answer.length;
        const plan = { kind: "burst", fragments: kind === "streamed" ? tokensOf(answer) : [answer] };
        finished = new Promise((r) => (plan.done = r));
        provider.set(plan);
        await overlay.evaluate(watchEnd, marker);
        await ask(overlay, `${kind} ${run}`);
        const end = await pollUntil(() => overlay.evaluate(() => window.__benchEnd), {
          timeoutMs: 120_000,
          intervalMs: 20,
          message: `the ${kind} answer never finished`,
        });
        if (plan.requests !== 1) throw new Error(`${kind}: ${plan.requests} requests for one question`);
        if (!plan.sent) throw new Error(`${kind}: the end showed before the request came`);
        total[`${kind}_ms`].push(Math.round(end - clock.offset - plan.sent[0]));
      }
    }
    const median = (v) => percentile(v, 50);
    const result = {
      date: new Date().toISOString(),
      cpus: cpus().length,
      load: loadavg().map((v) => round(v)),
      page_clock_offset_ms: round(clock.offset),
      latency,
      total: { ...total, ratio: round(median(total.streamed_ms) / median(total.once_ms)) },
    };

    console.log(`fragment to DOM (${latency.fragments} fragments, one every ${PACE_MS} ms; ${latency.updates} screen updates):`);
    console.log(`  p50 ${latency.p50_ms} ms, p95 ${latency.p95_ms} ms, max ${latency.max_ms} ms (budget p95 < ${BUDGET_P95_MS} ms)`);
    console.log(`  frames meanwhile: interval p50 ${latency.frame_interval_p50_ms} ms, p95 ${latency.frame_interval_p95_ms} ms; ${latency.long_tasks} tasks over 50 ms, ${latency.long_task_ms} ms in all`);
    console.log(`${TOKENS}-token answer (${total.characters} characters), send start to last text on screen:`);
    console.log(`  streamed in 4-character fragments: ${total.streamed_ms.join(", ")} ms`);
    console.log(`  in one fragment:                   ${total.once_ms.join(", ")} ms`);
    console.log(`  ratio of medians ${result.total.ratio}x; load ${result.load.join(" ")} on ${result.cpus} cores`);
    console.log(`page clock offset ${result.page_clock_offset_ms} ms (±${round(clock.roundTrip / 2)} ms), subtracted`);
    if (opts.json) await writeFile(opts.json, JSON.stringify(result, null, 2));
  } finally {
    await app.stop();
    await provider.stop();
    await xvfb.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
