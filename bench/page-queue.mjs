#!/usr/bin/env node
// Benchmark of the page's queue: loads page/ in headless chromium with the
// real bridge script (from the build) over a fake backend that answers every
// call in the next task, queues 100 and then 10,000 files with threads 16, and prints the longest main-thread task and the time
// from the queuing to the final status text, with the ratios between the two.
// Times are medians over the runs; on a busy machine the wall-clock length of
// a task includes time the CPU spent on other processes, so the time the main
// thread actually ran is printed as well.
//
//   node bench/page-queue.mjs [--sizes 100,10000] [--runs 3] [--via drop,folder]
//
// "drop" sends the paths as the shell's "drop-files" event (each path is then
// checked with IsDirectory and IsCompressed); "folder" answers the 选择目录
// button's SelectDirectoryFiles with all paths at once, so all rows are drawn
// in one go. Tasks are read from a trace of the renderer's main thread; the
// page's own PerformanceObserver for long tasks (50 ms and over) is printed as
// a cross-check.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { parseArgs } from 'node:util';
import os from 'node:os';
import { contract, contentTypeOf, launchBrowser } from '../tests/page/harness.mjs';

const { values: opts } = parseArgs({
  options: {
    sizes: { type: 'string', default: '100,10000' },
    runs: { type: 'string', default: '3' },
    via: { type: 'string', default: 'drop,folder' },
  },
});
const sizes = opts.sizes.split(',').map(Number);
const runs = Number(opts.runs);
const routes = opts.via.split(',');
const THREADS = 16;

const pageDir = fileURLToPath(new URL('../page/', import.meta.url));

const server = createServer(async (req, res) => {
  let name = new URL(req.url, 'http://x').pathname;
  if (name === '/') name = '/index.html';
  try {
    const body = await readFile(path.join(pageDir, path.normalize(name)));
    res.writeHead(200, { 'content-type': contentTypeOf(name) }).end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/`;

// Runs in the page before its scripts: the channel the bridge script posts to,
// then the bridge script (the build's, see tests/page/harness.mjs). Answers
// arrive as separate tasks, as they do from the real window, so a long task
// here is the page's own work.
function fakeBackend({ threads, defaults, bridgeScript, channel }) {
  const ports = new MessageChannel();
  const queue = [];
  ports.port1.onmessage = () => queue.shift()();
  const later = (value) =>
    new Promise((resolve) => {
      queue.push(() => resolve(JSON.stringify({ value })));
      ports.port2.postMessage(0);
    });
  window.__bench = { folder: null, longTasks: [] };
  const answers = {
    GetSettings: () => ({ ...defaults, threads }),
    SaveSettings: () => null,
    CancelQueued: () => null,
    FolderImages: () => null,
    CompressFile: (p) => ({ OriginalSize: 200000, CompressedSize: 120000, Ratio: 40, OutputPath: p }),
    SelectFiles: () => null,
    SelectDirectory: () => '',
    SelectDirectoryFiles: () => ({ folder: '/photos/album', files: window.__bench.folder }),
    GetFileInfo: () => ({ size: 200000 }),
    IsDirectory: () => false,
    IsCompressed: () => false,
  };
  window.webkit = {
    messageHandlers: {
      [channel]: {
        postMessage(text) {
          const { method, args } = JSON.parse(text);
          // The backend says when a file really starts, just before it answers.
          if (method === 'CompressFile') setTimeout(() => window.AppEvents.dispatch_('compress-started', [args[0]]));
          return later(answers[method](...args));
        },
      },
    },
  };
  (0, eval)(bridgeScript);
  window.__bench.emitDrop = (paths) => window.AppEvents.dispatch_('drop-files', [paths]);
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__bench.longTasks.push(entry.duration);
  }).observe({ type: 'longtask' });
}

const browser = await launchBrowser();

// The longest task of the renderer's main thread, by wall-clock time and by
// the time the thread actually ran (they differ when other processes take the
// CPU away in the middle of a task).
function longestTasks(traceBuffer) {
  const { traceEvents } = JSON.parse(traceBuffer.toString());
  const mainThreads = new Set(
    traceEvents
      .filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args.name === 'CrRendererMain')
      .map((e) => `${e.pid}:${e.tid}`),
  );
  let wall = 0;
  let cpu = 0;
  for (const e of traceEvents) {
    if (
      e.ph === 'X' &&
      (e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask') &&
      mainThreads.has(`${e.pid}:${e.tid}`)
    ) {
      wall = Math.max(wall, e.dur / 1000);
      cpu = Math.max(cpu, (e.tdur ?? e.dur) / 1000);
    }
  }
  return { wall, cpu };
}

async function runOnce(count, via, traced) {
  const context = await browser.newContext({ viewport: { width: 490, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript(fakeBackend, {
    threads: THREADS,
    defaults: contract.constants.settingDefaults,
    bridgeScript: contract.bridgeScript,
    channel: contract.channel,
  });
  await page.goto(url);
  await page.waitForFunction(() => document.readyState === 'complete');
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
  const paths = Array.from({ length: count }, (_, i) => `/photos/album/IMG_${String(i).padStart(5, '0')}.jpg`);
  await page.evaluate((p) => {
    window.__bench.folder = p;
  }, paths);
  if (traced) await browser.startTracing(page, { categories: ['toplevel', 'disabled-by-default-devtools.timeline'] });

  const elapsed = await page.evaluate(
    ({ count, via }) =>
      new Promise((resolve) => {
        const status = document.getElementById('status-text');
        const finished = () => status.textContent.startsWith(`完成 ${count}/${count}`);
        const start = performance.now();
        new MutationObserver(() => {
          if (finished()) resolve(performance.now() - start);
        }).observe(status, { childList: true, characterData: true, subtree: true });
        if (via === 'drop') window.__bench.emitDrop(window.__bench.folder);
        else document.getElementById('btn-dir').click();
      }),
    { count, via },
  );
  // Let the last frame be drawn so that its cost is counted too.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));

  const trace = traced ? await browser.stopTracing() : null;
  const result = await page.evaluate(() => ({
    rows: document.querySelectorAll('#file-items > .file-item').length,
    longTasks: window.__bench.longTasks,
  }));
  await context.close();
  // The list draws only the rows near the view, so the status text, which
  // counts every file, is what says that all of them are done.
  if (result.rows === 0) throw new Error(`run of ${count} ended with no rows`);
  return { elapsed, longest: trace ? longestTasks(trace) : null, longTasks: result.longTasks };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;
const load = () => os.loadavg()[0].toFixed(1);

console.log(
  `page queue benchmark: threads ${THREADS}, ${runs} run(s) per size, chromium ${browser.version()}, ` +
    `${os.cpus().length} CPUs, load average ${load()}`,
);
for (const via of routes) {
  const figures = new Map();
  for (const count of sizes) {
    const totals = [];
    const wall = [];
    const cpu = [];
    let overFifty = 0;
    let longestObserved = 0;
    for (let i = 0; i < runs; i++) {
      const plain = await runOnce(count, via, false);
      totals.push(plain.elapsed);
      overFifty += plain.longTasks.length;
      longestObserved = Math.max(longestObserved, ...plain.longTasks, 0);
      const { longest } = await runOnce(count, via, true);
      wall.push(longest.wall);
      cpu.push(longest.cpu);
    }
    const f = { total: median(totals), wall: median(wall), cpu: median(cpu), overFifty, longestObserved };
    figures.set(count, f);
    console.log(
      `${via.padEnd(6)} ${String(count).padStart(6)} files: total ${ms(f.total)}, ` +
        `${(f.total / count).toFixed(3)} ms/file; longest task ${ms(f.wall)} wall-clock, ${ms(f.cpu)} on-CPU; ` +
        `tasks of 50 ms or more seen by the page in ${runs} run(s): ${f.overFifty}` +
        `${f.overFifty ? ` (longest ${ms(f.longestObserved)})` : ''}; load average ${load()}`,
    );
  }
  if (sizes.length >= 2) {
    const small = figures.get(sizes[0]);
    const large = figures.get(sizes[sizes.length - 1]);
    const n = sizes[sizes.length - 1] / sizes[0];
    console.log(
      `${via.padEnd(6)} ratio ${sizes[sizes.length - 1]}/${sizes[0]} files (x${n}): ` +
        `total time x${(large.total / small.total).toFixed(1)} (time per file x${(large.total / small.total / n).toFixed(2)}), ` +
        `longest task x${(large.wall / small.wall).toFixed(2)} wall-clock, x${(large.cpu / small.cpu).toFixed(2)} on-CPU; ` +
        `under 50 ms: ${large.wall < 50 ? 'yes' : 'no'} wall-clock, ${large.cpu < 50 ? 'yes' : 'no'} on-CPU`,
    );
  }
}

await browser.close();
await new Promise((resolve) => server.close(resolve));
