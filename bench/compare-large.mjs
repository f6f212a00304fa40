#!/usr/bin/env node
// Benchmark of the comparison on a 50-megapixel photo, in the real window
// (WebKitGTK, the real App and its app:// scheme) on Xvfb's software
// rendering: a 9000×5600 JPEG is compressed through the page, then its
// comparison is opened, the slider dragged at fit with real pointer events,
// the view switched between slider and side by side, and the comparison
// closed; then opened again, switched to 1:1, back and to 1:1 again, and
// closed there. Prints the slider's frame rate, the time to the first
// picture, the switch times and the memory of the web process (and of the
// window's own process, which serves the pictures): kept after each close,
// and, from smaps, less what the allocator has given back with MADV_FREE
// (LazyFree); given the figures of another build, the ratios against them.
//
//   node bench/compare-large.mjs [--build build/release] [--page page]
//        [--json out.json] [--against before.json] [--runs 3] [--smaps]
//
// --smaps prints the web process's smaps totals and largest mappings before
// opening and after each close. Without a display it runs itself again under
// xvfb-run. Needs xdotool and the build's tests/desktop/glimsor-test-window.
// The photo is made once, with the build's JPEG encoder, in build/bench-compare/.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import { existsSync, mkdirSync, readFileSync, writeFileSync, copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import path from 'node:path';
import os from 'node:os';

const root = fileURLToPath(new URL('../', import.meta.url));
const { values: opts } = parseArgs({
  options: {
    build: { type: 'string', default: path.join(root, 'build/release') },
    page: { type: 'string', default: path.join(root, 'page') },
    json: { type: 'string' },
    smaps: { type: 'boolean', default: false },
    against: { type: 'string' },
    runs: { type: 'string', default: '3' },
  },
});

if (!process.env.DISPLAY) {
  const r = spawnSync(
    'xvfb-run',
    [
      '-a',
      '-s',
      '-screen 0 1600x1000x24 -noreset',
      process.execPath,
      fileURLToPath(import.meta.url),
      ...process.argv.slice(2),
    ],
    { stdio: 'inherit' },
  );
  process.exit(r.status ?? 1);
}

const WIDTH = 9000;
const HEIGHT = 5600;
const WINDOW = [1280, 800];
const DRAG_MS = 1300;

// A photo-like picture: smooth light, hills, and grain that no encoder can
// wish away, so that the JPEG is as large as a real one (about 15 MB).
function makePhoto(file) {
  const cjpeg = path.join(opts.build, 'toolset/lib/cjpeg-mod');
  const header = Buffer.from(`P6\n${WIDTH} ${HEIGHT}\n255\n`);
  const rows = Buffer.alloc(WIDTH * 3 * HEIGHT);
  let seed = 12345;
  const noise = new Uint8Array(WIDTH * 3 + 4096);
  for (let i = 0; i < noise.length; i++) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    noise[i] = (seed >>> 24) & 31;
  }
  for (let y = 0; y < HEIGHT; y++) {
    const off = (y * 7919) % 4096;
    const base = y * WIDTH * 3;
    const hill = HEIGHT * (0.62 + 0.08 * Math.sin(y / 300));
    for (let x = 0; x < WIDTH; x++) {
      const ground = y > hill + 200 * Math.sin(x / 700);
      const i = base + x * 3;
      const n = noise[off + x * 3];
      rows[i] = (ground ? 40 + (x >> 7) : 45 + (y * 180) / HEIGHT) + n;
      rows[i + 1] = (ground ? 100 + (y >> 8) : 110 + (y * 100) / HEIGHT) + noise[off + x * 3 + 1];
      rows[i + 2] = (ground ? 40 : 220 - (y * 60) / HEIGHT) + noise[off + x * 3 + 2];
    }
  }
  const jpeg = execFileSync(cjpeg, ['-quality', '92'], {
    input: Buffer.concat([header, rows]),
    maxBuffer: 1 << 30,
  });
  writeFileSync(file, jpeg);
}

// The window's process and its web process, by /proc.
function descendants(pid) {
  const children = new Map();
  for (const name of execFileSync('ls', ['/proc'], { encoding: 'utf8' }).split('\n')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {}
  }
  const out = [];
  const walk = (p) => {
    for (const c of children.get(p) || []) {
      out.push(c);
      walk(c);
    }
  };
  walk(pid);
  return out;
}
const comm = (pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
function memoryMb(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(status)?.[1] || 0);
  return { rss: kb('VmRSS') / 1024, peak: kb('VmHWM') / 1024 };
}
// Of the memory counted as resident, what the allocator has already given back
// with MADV_FREE (LazyFree: the kernel takes it whenever it needs it) and what
// is anonymous and written to, from smaps_rollup; and the largest anonymous
// mappings, by their resident size, from smaps.
function smapsOf(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kb = (text, key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(text)?.[1] || 0);
  const totals = Object.fromEntries(
    ['Rss', 'Anonymous', 'Private_Dirty', 'LazyFree', 'Swap'].map((k) => [k, kb(rollup, k) / 1024]),
  );
  const maps = [];
  for (const block of readFileSync(`/proc/${pid}/smaps`, 'utf8').split(/\n(?=[0-9a-f]+-[0-9a-f]+ )/)) {
    const [range, , , , , name = ''] = block.split('\n')[0].split(/\s+/);
    const [a, b] = range.split('-').map((h) => parseInt(h, 16));
    const rss = kb(block, 'Rss') / 1024;
    if (rss < 16) continue;
    maps.push({
      sizeMb: (b - a) / 2 ** 20,
      rssMb: rss,
      anonMb: kb(block, 'Anonymous') / 1024,
      lazyMb: kb(block, 'LazyFree') / 1024,
      name,
    });
  }
  maps.sort((x, y) => y.rssMb - x.rssMb);
  return { ...totals, largest: maps.slice(0, 8) };
}
function resetPeak(pid) {
  try {
    writeFileSync(`/proc/${pid}/clear_refs`, '5');
  } catch {}
}

class Window {
  constructor(photoDir) {
    const program = path.join(opts.build, 'tests/desktop/glimsor-test-window');
    this.child = spawn(program, ['--page-dir', opts.page], { stdio: ['pipe', 'pipe', 'inherit'], cwd: photoDir });
    this.waiting = new Map();
    this.id = 0;
    this.ready = new Promise((resolve) => (this.onReady = resolve));
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      const msg = JSON.parse(line);
      if (msg.ready) return this.onReady();
      const w = this.waiting.get(msg.id);
      this.waiting.delete(msg.id);
      if (w) w(msg);
    });
  }
  request(req) {
    req.id = ++this.id;
    return new Promise((resolve) => {
      this.waiting.set(req.id, resolve);
      this.child.stdin.write(JSON.stringify(req) + '\n');
    });
  }
  async js(body) {
    const r = await this.request({ js: body });
    if (!r.ok) throw new Error(r.error);
    return r.value;
  }
  webProcess() {
    return descendants(this.child.pid).find((p) => comm(p).startsWith('WebKitWebProces'));
  }
  async close() {
    await this.request({ close: true }).catch(() => {});
    await new Promise((resolve) => this.child.once('exit', resolve));
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function until(fn, timeoutMs = 120000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out');
    await sleep(100);
  }
}

// Waits in the page for a frame to have been drawn after now.
const AFTER_FRAME = 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));';

// The first picture: from the click to a frame drawn with one of the
// pictures (data-shown; a tree without it shows both at once), then to a
// frame drawn with both.
async function openComparison(win) {
  const [firstMs, bothMs] = await win.js(`
    const t0 = performance.now();
    document.querySelector('#file-items .file-item.done-row .file-name').click();
    const view = () => document.getElementById('compare-view');
    const until = async (ok) => {
      while (!(view() && ok(view().dataset))) await new Promise((r) => setTimeout(r, 5));
      ${AFTER_FRAME}
      return performance.now() - t0;
    };
    const first = await until((d) => d.shown || d.state);
    const both = await until((d) => d.state);
    if (view().dataset.state !== 'ready') throw new Error('not shown');
    return [first, both];`);
  await sleep(300);
  return { firstMs, bothMs };
}

// The slider at fit: the frames that drew a new place of the handle while
// the pointer moved over 80% of the pane in DRAG_MS.
async function dragSlider(win, state) {
  const pane = await win.js(`
    const r = document.querySelector('.cmp-slider').getBoundingClientRect();
    window.__frames = [];
    const h = document.querySelector('.cmp-handle');
    let last = h.style.left + h.style.transform;
    const tick = (t) => {
      const now = h.style.left + h.style.transform;
      if (now !== last) window.__frames.push(t);
      last = now;
      if (window.__frames) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    return [r.left, r.top, r.width, r.height];`);
  const y = Math.round(state.y + pane[1] + pane[3] / 2);
  const x0 = Math.round(state.x + pane[0] + pane[2] * 0.1);
  const x1 = Math.round(state.x + pane[0] + pane[2] * 0.9);
  const steps = 130;
  const args = ['mousemove', String(x0), String(y), 'sleep', '0.2', 'mousedown', '1'];
  for (let i = 1; i <= steps; i++)
    args.push(
      'mousemove',
      String(Math.round(x0 + ((x1 - x0) * i) / steps)),
      String(y),
      'sleep',
      String(DRAG_MS / steps / 1000),
    );
  const dragStart = Date.now();
  const pressAt = await win.js('return performance.now();');
  execFileSync('xdotool', args);
  const dragEnd = Date.now();
  execFileSync('xdotool', ['mouseup', '1']);
  const frames = await win.js(`
    await new Promise((r) => setTimeout(r, 300));
    const frames = window.__frames;
    window.__frames = null;
    return frames;`);
  const dragFrames = frames.filter((t) => t >= pressAt).length;
  const dragSeconds = (dragEnd - dragStart) / 1000;
  return { fps: dragFrames / dragSeconds, dragFrames, dragSeconds };
}

// Switches, each from the click to a frame drawn in the new view.
async function switchViews(win, buttons) {
  const times = {};
  for (const [name, button] of buttons) {
    times[name] = await win.js(`
      const t0 = performance.now();
      document.getElementById('${button}').click();
      ${AFTER_FRAME}
      return performance.now() - t0;`);
    await sleep(300);
  }
  return times;
}

// Closes the comparison; the web process's memory a while later.
async function closeComparison(win, web) {
  await win.js(`document.getElementById('cmp-close').click();`);
  await sleep(3000);
  return { rss: memoryMb(web).rss, ...smapsOf(web) };
}

async function oneRun(photo) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'glimsor-bench-compare-'));
  const file = path.join(dir, 'photo.jpg');
  copyFileSync(photo, file);
  const win = new Window(dir);
  try {
    await win.ready;
    const state = (await win.request({ resize: WINDOW })).value;
    await win.request({ dialogs: { files: [file] } });
    await win.js(`document.getElementById('drop-zone').click();`);
    await until(() => win.js(`return !!document.querySelector('#file-items .file-item.done-row');`));
    const web = win.webProcess();
    const ui = win.child.pid;
    await sleep(500);
    const before = { web: memoryMb(web).rss, ui: memoryMb(ui).rss };
    const smapsBefore = smapsOf(web);
    resetPeak(web);
    resetPeak(ui);

    const first = await openComparison(win);
    const fps = await dragSlider(win, state);
    const switches = {
      ...(await switchViews(win, [
        ['slider→side', 'cmp-mode-side'],
        ['side→slider', 'cmp-mode-slider'],
      ])),
    };
    const fitOnly = await closeComparison(win, web);
    // Opened again, and looked at 1:1 this time.
    await openComparison(win);
    Object.assign(
      switches,
      await switchViews(win, [
        ['fit→1:1', 'cmp-zoom-1'],
        ['1:1→fit', 'cmp-zoom-fit'],
      ]),
    );
    // Closed at 1:1, where the panes last drew the full pictures.
    await switchViews(win, [['again fit→1:1', 'cmp-zoom-1']]);
    const peak = { web: memoryMb(web).peak, ui: memoryMb(ui).peak };
    const withOne = await closeComparison(win, web);
    const after = { web: withOne.rss, ui: memoryMb(ui).rss };
    if (opts.smaps) console.error(JSON.stringify({ smapsBefore, fitOnly, withOne }, null, 1));
    // Kept, less what the kernel may take back at any time.
    const taken = (s) => s.Rss - s.LazyFree - (smapsBefore.Rss - smapsBefore.LazyFree);
    return {
      ...first,
      ...fps,
      switches,
      switchMaxMs: Math.max(...Object.values(switches)),
      webPeakMb: peak.web - before.web,
      webKeptFitMb: fitOnly.rss - before.web,
      webKeptMb: after.web - before.web,
      webKeptTakenMb: taken(withOne),
      uiPeakMb: peak.ui - before.ui,
      uiKeptMb: after.ui - before.ui,
    };
  } finally {
    await win.close();
    rmSync(dir, { recursive: true, force: true });
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const cacheDir = path.join(root, 'build/bench-compare');
mkdirSync(cacheDir, { recursive: true });
const photo = path.join(cacheDir, `photo-${WIDTH}x${HEIGHT}.jpg`);
if (!existsSync(photo)) makePhoto(photo);

const runs = [];
for (let i = 0; i < Number(opts.runs); i++) {
  const r = await oneRun(photo);
  runs.push(r);
  console.error(`run ${i + 1}: ${JSON.stringify(r)}`);
}
const keys = [
  'fps',
  'firstMs',
  'bothMs',
  'switchMaxMs',
  'webPeakMb',
  'webKeptFitMb',
  'webKeptMb',
  'webKeptTakenMb',
  'uiPeakMb',
  'uiKeptMb',
];
const figures = Object.fromEntries(keys.map((k) => [k, median(runs.map((r) => r[k]))]));
figures.switches = Object.fromEntries(
  Object.keys(runs[0].switches).map((k) => [k, median(runs.map((r) => r.switches[k]))]),
);
if (opts.json) writeFileSync(opts.json, JSON.stringify({ figures, runs }, null, 2));

const against = opts.against ? JSON.parse(readFileSync(opts.against, 'utf8')).figures : null;
const labels = {
  fps: 'slider at fit, frames per second',
  firstMs: 'first picture, ms',
  bothMs: 'both pictures, ms',
  switchMaxMs: 'slowest switch, ms',
  webPeakMb: 'web process, peak above before, MB',
  webKeptFitMb: 'web process, kept after closing (fit), MB',
  webKeptMb: 'web process, kept after closing (1:1), MB',
  webKeptTakenMb: 'web process, kept less LazyFree, MB',
  uiPeakMb: 'window process, peak above before, MB',
  uiKeptMb: 'window process, kept after closing, MB',
};
const fmt = (v) => (Math.abs(v) >= 100 ? v.toFixed(0) : v.toFixed(1));
console.log(`photo ${WIDTH}×${HEIGHT}, window ${WINDOW.join('×')}, median of ${runs.length} runs`);
for (const k of keys) {
  let line = `${labels[k].padEnd(42)} ${fmt(figures[k]).padStart(8)}`;
  if (against) {
    // Figures from before data-shown timed both pictures as the first.
    const was = against[k] ?? (k === 'bothMs' ? against.firstMs : NaN);
    const ratio = was !== 0 ? figures[k] / was : NaN;
    line += `   was ${fmt(was).padStart(8)}   ratio ${Number.isFinite(ratio) ? ratio.toFixed(3) : '-'}`;
  }
  console.log(line);
}
for (const [k, v] of Object.entries(figures.switches)) {
  let line = `  switch ${k.padEnd(34)} ${fmt(v).padStart(8)}`;
  if (against?.switches?.[k])
    line += `   was ${fmt(against.switches[k]).padStart(8)}   ratio ${(v / against.switches[k]).toFixed(3)}`;
  console.log(line);
}
