#!/usr/bin/env node
// A streamed answer in the real overlay: the latency from a fragment leaving a local provider
// (it reaches the core over loopback at once) to its text in the answer popover's DOM and to the
// end of the main-thread work of the frame that paints it, the frame pace meanwhile, and the total
// time to render a 20,000-token answer streamed in small fragments against the same answer
// arriving in one fragment. Then the floor: the same panel copied into the page as static DOM with
// the same styles, its answer grown by a timer in the page at the same pace. Run from the
// repository root after building:
//
//   node bench/answer_render.mjs [--paced 1500] [--pace-ms 8] [--shape paragraphs|code] [--tokens 20000]
//                                [--runs 3] [--json FILE] [--profile FILE] [--trace FILE] [--no-bare]
//
// The provider is a custom one of the openai family pointing at a server in this process that
// speaks the chat-completions event stream. Times on both sides are wall-clock milliseconds
// (performance.timeOrigin + performance.now() here and in the page). --profile writes a CPU
// profile of the page during the paced answer and prints the hottest functions; --trace writes
// a Chrome trace of the same (every process: renderer, raster workers, the display compositor)
// and prints where each frame's time went. OSTREL_BIN runs another build. Exits 0 whatever the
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
    trace: { type: "string" },
    shape: { type: "string", default: "paragraphs" },
    "no-bare": { type: "boolean", default: false },
    help: { type: "boolean", short: "h", default: false },
  },
});
if (opts.help) {
  console.log(
    "usage: node bench/answer_render.mjs [--paced N] [--pace-ms MS] [--shape paragraphs|code] [--tokens N] [--runs N] [--json FILE] [--profile FILE] [--trace FILE] [--no-bare]",
  );
  process.exit(0);
}
const PACED = Number(opts.paced);
const PACE_MS = Number(opts["pace-ms"]);
const TOKENS = Number(opts.tokens);
const RUNS = Number(opts.runs);

const now = () => performance.timeOrigin + performance.now();

// ---------------------------------------------------------------------------------------------
// Answers

/**
 * Paced answer: numbered words, a new paragraph every 40, so that blocks finish along the way; or
 * (--shape code) one fenced code block that grows to the end, three numbered words a line.
 */
function pacedFragments(count, shape) {
  if (shape === "code") {
    return Array.from({ length: count }, (_, i) => `${i === 0 ? "```python\n" : ""}value = step(value) w${i}${(i + 1) % 3 === 0 ? "\n" : " "}`);
  }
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

/**
 * Frames in the page: the begin time of each (its animation-frame time) and the end of its
 * main-thread work (a message posted from the frame's first callback runs once the frame's
 * rendering task, paint and commit included, is over). A change made while a frame renders is
 * painted by that frame, any other by the next. The bench's callback is always requested a frame
 * ahead, so it runs before the callbacks the app requests for the same frame.
 */
function installFrameWatch() {
  const frames = [];
  let rendering = null;
  let running = false;
  const channel = new MessageChannel();
  channel.port1.onmessage = ({ data }) => {
    frames[data].end = performance.timeOrigin + performance.now();
    if (rendering === data) rendering = null;
  };
  const frame = (time) => {
    frames.push({ begin: performance.timeOrigin + time, end: null });
    rendering = frames.length - 1;
    channel.port2.postMessage(rendering);
    if (running) requestAnimationFrame(frame);
  };
  window.__benchFrames = {
    start() {
      frames.length = 0;
      rendering = null;
      running = true;
      requestAnimationFrame(frame);
    },
    stop() {
      running = false;
      return frames.slice();
    },
    /** The index of the frame that paints a change made now. */
    painter: () => rendering ?? frames.length,
  };
}

/**
 * Records, at every change of the answer, the highest numbered word on screen, the time and the
 * frame that paints it; keeps a copy of the whole panel as it looks while the answer streams.
 */
function watchPaced(copyAt) {
  window.__benchSeen = [];
  window.__benchPanel = null;
  let last = -1;
  const observer = new MutationObserver(() => {
    const root = document.querySelector('[data-testid="answer-body"] .md-root');
    const tail = root?.lastElementChild?.textContent ?? "";
    const match = /w(\d+)\s*$/.exec(tail);
    if (!match) return;
    const index = Number(match[1]);
    if (index > last) {
      last = index;
      window.__benchSeen.push([index, performance.timeOrigin + performance.now(), window.__benchFrames.painter()]);
      if (index >= copyAt && !window.__benchPanel) {
        window.__benchPanel = document.querySelector('[data-testid="overlay-root"]').cloneNode(true);
      }
    }
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });
  // Frame pace and main-thread tasks over 50 ms while the answer streams.
  window.__benchFrames.start();
  const longTasks = [];
  const tasks = new PerformanceObserver((list) => longTasks.push(...list.getEntries().map((e) => e.duration)));
  tasks.observe({ entryTypes: ["longtask"] });
  window.__benchStop = () => {
    observer.disconnect();
    tasks.disconnect();
    return { frames: window.__benchFrames.stop(), longTasks };
  };
}

/**
 * The floor: the panel copied while the answer streamed, put in place of the live one as static
 * DOM with the same styles (its spinners still turning), and its answer grown by a timer in the
 * page at the given pace: a text node appended to, a new paragraph every 40 words (or one code
 * block), the body scrolled to its end once a frame. No bridge, no React, no Markdown.
 */
async function bareRun(count, paceMs, shape) {
  const live = document.querySelector('[data-testid="overlay-root"]');
  const copy = window.__benchPanel;
  live.style.display = "none";
  live.after(copy);
  const body = copy.querySelector('[data-testid="answer-body"]');
  const root = body.querySelector(".md-root");
  root.replaceChildren();
  const frames = window.__benchFrames;
  frames.start();
  const seen = [];
  let text = null;
  let scrolling = false;
  const start = performance.now();
  for (let i = 0; i < count; i++) {
    const due = start + i * paceMs;
    while (performance.now() < due) await new Promise((r) => setTimeout(r, Math.max(0, due - performance.now() - 1)));
    const sent = performance.timeOrigin + performance.now();
    if (shape === "code" && i === 0) {
      root.innerHTML = '<div class="md-block md-code"><pre class="md-code-body"><code class="hljs language-python"></code></pre></div>';
      text = document.createTextNode("");
      root.querySelector("code").append(text);
    } else if (shape !== "code" && i % 40 === 0) {
      const paragraph = document.createElement("p");
      text = document.createTextNode("");
      paragraph.append(text);
      root.append(paragraph);
    }
    text.appendData(shape === "code" ? `value = step(value) w${i}${(i + 1) % 3 === 0 ? "\n" : " "}` : `w${i} `);
    seen.push([i, sent, frames.painter()]);
    if (!scrolling) {
      scrolling = true;
      requestAnimationFrame(() => {
        scrolling = false;
        body.scrollTop = body.scrollHeight;
      });
    }
  }
  await new Promise((r) => setTimeout(r, 200));
  const result = { seen, frames: frames.stop() };
  copy.remove();
  live.style.display = "";
  return result;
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
const spread = (values) => ({
  p50_ms: round(percentile(values, 50)),
  p95_ms: round(percentile(values, 95)),
  max_ms: round(Math.max(...values)),
});

/**
 * Per fragment, from its send time (on the page's clock): to the DOM change that showed it, to
 * the end of the main-thread work of the frame that painted it, and how many frames began between
 * the send and that frame (0: the first frame begun after the send painted it).
 */
function fragmentTimes(sent, seen, frames) {
  const dom = [];
  const painted = [];
  const waited = [];
  let lost = 0;
  let j = 0;
  for (let i = 0; i < sent.length; i++) {
    while (seen[j][0] < i) j++;
    const [, at, frameIndex] = seen[j];
    dom.push(at - sent[i]);
    const frame = frames[frameIndex];
    if (!frame?.end) {
      lost += 1;
      continue;
    }
    painted.push(frame.end - sent[i]);
    let before = 0;
    for (let k = frameIndex - 1; k >= 0 && frames[k].begin > sent[i]; k--) before += 1;
    waited.push(before);
  }
  return { dom, painted, waited, lost };
}

/** Intervals between the frames begun from `from` to `to` (page clock). */
function framePace(frames, from, to) {
  const begins = frames.map((f) => f.begin).filter((t) => t >= from && t <= to);
  const intervals = begins.slice(1).map((t, i) => t - begins[i]);
  return { frame_interval_p50_ms: round(percentile(intervals, 50)), frame_interval_p95_ms: round(percentile(intervals, 95)) };
}

// "cc" stays out: with it, tracing never ends in the Chromium of Qt WebEngine 6.4.
const TRACE_CATEGORIES = [
  "devtools.timeline",
  "disabled-by-default-devtools.timeline",
  "disabled-by-default-devtools.timeline.frame",
  "toplevel",
  "viz",
  "benchmark",
  "gpu",
  "renderer.scheduler",
  "blink",
];

async function startTrace(page) {
  const session = await page.target().createCDPSession();
  const events = [];
  session.on("Tracing.dataCollected", ({ value }) => {
    for (const event of value) events.push(event);
  });
  await session.send("Tracing.start", { transferMode: "ReportEvents", traceConfig: { includedCategories: TRACE_CATEGORIES } });
  return {
    async stop() {
      const complete = new Promise((resolve) => session.once("Tracing.tracingComplete", resolve));
      await session.send("Tracing.end");
      await complete;
      return events;
    },
  };
}

/**
 * Where the frames' time went, in CPU time of each thread: the overlay's renderer (the one whose
 * main thread ran the most script), its raster workers and compositor, and the display compositor
 * that draws every frame in software.
 */
function summarizeTrace(events) {
  const names = new Map();
  for (const e of events) if (e.ph === "M" && e.name === "thread_name") names.set(`${e.pid}:${e.tid}`, e.args.name);
  const complete = events.filter((e) => e.ph === "X");
  const threadOf = (e) => names.get(`${e.pid}:${e.tid}`) ?? "";
  const scriptByPid = new Map();
  for (const e of complete) {
    if (e.name === "FunctionCall" && threadOf(e) === "CrRendererMain") scriptByPid.set(e.pid, (scriptByPid.get(e.pid) ?? 0) + (e.tdur ?? 0));
  }
  const renderer = [...scriptByPid].sort((a, b) => b[1] - a[1])[0]?.[0];
  const cpu = (filter) => complete.filter(filter).reduce((sum, e) => sum + (e.tdur ?? e.dur ?? 0) / 1000, 0);
  const count = (filter) => complete.filter(filter).length;
  const main = (name) => (e) => e.pid === renderer && e.name === name && threadOf(e) === "CrRendererMain";
  let first = Infinity;
  let last = -Infinity;
  for (const e of complete) {
    first = Math.min(first, e.ts);
    last = Math.max(last, e.ts + (e.dur ?? 0));
  }
  const spanMs = (last - first) / 1000;
  const frames = Math.max(1, count(main("ThreadProxy::BeginMainFrame")));
  const drawn = Math.max(1, count((e) => e.name === "DirectRenderer::DrawFrame"));
  const hundredths = (v) => Math.round(v * 100) / 100;
  const perFrame = (v) => hundredths(v / frames);
  return {
    span_ms: Math.round(spanMs),
    main_thread_busy_pct: Math.round((100 * cpu(main("ThreadControllerImpl::RunTask"))) / spanMs),
    main_frames: frames,
    main_frame_cpu_ms: perFrame(cpu(main("ThreadProxy::BeginMainFrame"))),
    callbacks_cpu_ms: perFrame(cpu(main("FireAnimationFrame"))),
    style_cpu_ms: perFrame(cpu(main("UpdateLayoutTree"))),
    layout_cpu_ms: perFrame(cpu(main("Layout"))),
    paint_cpu_ms: perFrame(cpu(main("PrePaint")) + cpu(main("Paint"))),
    layerize_cpu_ms: perFrame(cpu(main("CompositeLayers"))),
    raster_cpu_ms: perFrame(cpu((e) => e.pid === renderer && e.name === "RasterTask")),
    display_frames: drawn,
    display_draw_cpu_ms: hundredths(cpu((e) => e.name === "DirectRenderer::DrawFrame") / drawn),
    render_passes_per_frame: round(count((e) => e.name === "DirectRenderer::DrawRenderPass") / drawn),
    v8_background_cpu_ms: Math.round(
      cpu((e) => e.pid === renderer && e.name === "ThreadPool_RunTask" && String(e.args?.src_file).includes("v8_platform")),
    ),
  };
}

function printTraceSummary(t, file) {
  console.log(`  trace (${file}), CPU time over ${t.span_ms} ms; renderer main thread ${t.main_thread_busy_pct}% busy:`);
  console.log(
    `    per main frame (${t.main_frames}): ${t.main_frame_cpu_ms} ms = animation-frame callbacks ${t.callbacks_cpu_ms} (with the layouts they force)` +
      ` + style ${t.style_cpu_ms} + layout ${t.layout_cpu_ms} + paint ${t.paint_cpu_ms} + layerize ${t.layerize_cpu_ms}; raster ${t.raster_cpu_ms} ms`,
  );
  console.log(
    `    display compositor (software): ${t.display_frames} frames, ${t.display_draw_cpu_ms} ms each, ${t.render_passes_per_frame} render passes; V8 background ${t.v8_background_cpu_ms} ms`,
  );
}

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
    await overlay.evaluate(installFrameWatch);
    const paced = { kind: "paced", fragments: pacedFragments(PACED, opts.shape) };
    let finished = new Promise((r) => (paced.done = r));
    provider.set(paced);
    await overlay.evaluate(watchPaced, PACED - 40);
    const profiler = opts.profile ? await overlay.target().createCDPSession() : null;
    if (profiler) {
      await profiler.send("Profiler.enable");
      await profiler.send("Profiler.setSamplingInterval", { interval: 200 });
      await profiler.send("Profiler.start");
    }
    const tracer = opts.trace ? await startTrace(overlay) : null;
    await ask(overlay, "paced");
    await finished;
    if (profiler) {
      const { profile } = await profiler.send("Profiler.stop");
      await writeFile(opts.profile, JSON.stringify(profile));
      printHottest(profile);
    }
    const trace = tracer ? await tracer.stop() : null;
    if (trace) await writeFile(opts.trace, JSON.stringify({ traceEvents: trace }));
    await pollUntil(async () => (await overlay.evaluate(() => window.__benchSeen.at(-1)?.[0])) === PACED - 1, {
      timeoutMs: 30_000,
      message: "the last paced word never showed",
    });
    // A few frames more, so that the frame painting the last word is over.
    await new Promise((r) => setTimeout(r, 200));
    const { seen, frames, longTasks } = await overlay.evaluate(() => ({ ...window.__benchStop(), seen: window.__benchSeen }));
    const sentInPage = paced.sent.map((t) => t + clock.offset);
    const times = fragmentTimes(sentInPage, seen, frames);
    const latency = {
      fragments: PACED,
      shape: opts.shape,
      pace_ms: PACE_MS,
      updates: seen.length,
      p50_ms: round(percentile(times.dom, 50)),
      p95_ms: round(percentile(times.dom, 95)),
      max_ms: round(Math.max(...times.dom)),
      painted: spread(times.painted),
      first_frame_share: round((100 * times.waited.filter((n) => n === 0).length) / times.waited.length),
      unpainted: times.lost,
      ...framePace(frames, sentInPage[0], seen.at(-1)[1]),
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
    // 3. The floor: the same panel as static DOM, grown by a timer in the page.
    let bare = null;
    if (!opts["no-bare"]) {
      if (!(await overlay.evaluate(() => window.__benchPanel !== null))) throw new Error("no copy of the panel was kept");
      const run = await overlay.evaluate(bareRun, PACED, PACE_MS, opts.shape);
      const bareTimes = fragmentTimes(
        run.seen.map(([, sent]) => sent),
        run.seen,
        run.frames,
      );
      bare = {
        painted: spread(bareTimes.painted),
        first_frame_share: round((100 * bareTimes.waited.filter((n) => n === 0).length) / bareTimes.waited.length),
        unpainted: bareTimes.lost,
        ...framePace(run.frames, run.seen[0][1], run.seen.at(-1)[1]),
      };
    }

    const median = (v) => percentile(v, 50);
    const result = {
      date: new Date().toISOString(),
      cpus: cpus().length,
      load: loadavg().map((v) => round(v)),
      page_clock_offset_ms: round(clock.offset),
      latency,
      total: { ...total, ratio: round(median(total.streamed_ms) / median(total.once_ms)) },
      bare,
      trace: trace ? summarizeTrace(trace) : null,
    };

    const painted = (p) => `p50 ${p.p50_ms} ms, p95 ${p.p95_ms} ms, max ${p.max_ms} ms`;
    const shape = opts.shape === "code" ? "in one code block" : "in paragraphs";
    console.log(`fragment to DOM (${latency.fragments} fragments ${shape}, one every ${PACE_MS} ms; ${latency.updates} screen updates):`);
    console.log(`  p50 ${latency.p50_ms} ms, p95 ${latency.p95_ms} ms, max ${latency.max_ms} ms (budget p95 < ${BUDGET_P95_MS} ms)`);
    console.log(`  to the end of the frame that paints it: ${painted(latency.painted)}; ${latency.first_frame_share}% in the first frame begun after the send`);
    console.log(`  frames meanwhile: interval p50 ${latency.frame_interval_p50_ms} ms, p95 ${latency.frame_interval_p95_ms} ms; ${latency.long_tasks} tasks over 50 ms, ${latency.long_task_ms} ms in all`);
    if (result.trace) printTraceSummary(result.trace, opts.trace);
    console.log(`${TOKENS}-token answer (${total.characters} characters), send start to last text on screen:`);
    console.log(`  streamed in 4-character fragments: ${total.streamed_ms.join(", ")} ms`);
    console.log(`  in one fragment:                   ${total.once_ms.join(", ")} ms`);
    console.log(`  ratio of medians ${result.total.ratio}x; load ${result.load.join(" ")} on ${result.cpus} cores`);
    if (bare) {
      console.log(`the same panel as static DOM, its answer grown by a timer in the page at the same pace:`);
      console.log(`  to the end of the frame that paints it: ${painted(bare.painted)}; ${bare.first_frame_share}% in the first frame begun after it`);
      console.log(`  frames meanwhile: interval p50 ${bare.frame_interval_p50_ms} ms, p95 ${bare.frame_interval_p95_ms} ms`);
    }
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
