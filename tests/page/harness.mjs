// Shared set-up for the page tests: a static server for page/, one headless
// chromium per test file, and a fake backend behind the real bridge script
// that answers each call by the test's rules and records every call.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

export const pageDir = fileURLToPath(new URL('../../page/', import.meta.url));
const rootDir = fileURLToPath(new URL('../../', import.meta.url));

// What the page takes from the backend, as a program of the build prints it
// (tests/desktop/page_contract_main.cpp): the bridge script as the window
// injects it, the method names, the page's constants and the content types.
export function loadContract() {
  const buildDir = process.env.GLIMSOR_BUILD_DIR || path.join(rootDir, 'build/release');
  const program = path.join(buildDir, 'tests/desktop/glimsor-page-contract');
  try {
    return JSON.parse(execFileSync(program, { encoding: 'utf8' }));
  } catch (err) {
    throw new Error(`${program} did not run (build it first, or set GLIMSOR_BUILD_DIR): ${err.message}`);
  }
}
export const contract = loadContract();
export const backendDefaults = contract.constants.settingDefaults;

export function contentTypeOf(file) {
  return contract.contentTypes[path.extname(file).toLowerCase()] || 'application/octet-stream';
}

// Serves page/ at the root, and at /__bridge the fake bridge's set-up for the
// page being loaded (set through the returned object's bridgeConfig).
export async function startServer() {
  const state = { bridgeConfig: {} };
  const server = createServer(async (req, res) => {
    let name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (name === '/__bridge') {
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(state.bridgeConfig));
      return;
    }
    if (name === '/') name = '/index.html';
    if (name === '/favicon.ico') {
      res.writeHead(204).end(); // asked for by the browser, not by the page
      return;
    }
    const file = path.join(pageDir, path.normalize(name));
    if (!file.startsWith(pageDir)) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': contentTypeOf(file) });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return Object.assign(state, {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => new Promise((resolve) => server.close(resolve)),
  });
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// How the fake backend answers each method unless a test says otherwise.
export const defaultAnswers = {
  GetSettings: { value: backendDefaults },
  SaveSettings: { value: null },
  CompressFile: 'defer',
  SelectFiles: { value: null },
  SelectDirectory: { value: '' },
  SelectDirectoryFiles: { value: null },
  FolderImages: { value: null },
  GetFileInfo: { error: 'no such file' },
  IsDirectory: { value: false },
  IsCompressed: { value: false },
  RevertFile: { value: null },
  RevertAll: { value: 0 },
  UndoPossible: { value: false },
  UndoCount: { value: 0 },
  LeftOriginals: { value: 0 },
  RestoreLeftOriginals: { value: 0 },
  DiscardLeftOriginals: { value: null },
  CancelQueued: { value: null },
  StopFile: { value: null },
  ShowInFolder: { value: null },
  HideTooltip: { value: null },
  ForgetRows: { value: null },
  CloseWindow: { value: null },
};

// Runs in the page before its own scripts: the message channel the bridge
// script posts to, then the bridge script itself. An answer rule is {value},
// {error}, 'defer' (held until the test settles it), or {byPath, otherwise} to
// answer by the first argument; {error, failure} rejects with the record that
// explains the failure. Calls are recorded as the bridge sends them.
// Held CompressFile calls wait in line as in the backend: as many as the saved
// thread count run (`started`, and "compress-started" tells the page), the
// next one starts when a running one is settled, and CancelQueued answers the
// waiting ones of its paths with a cancellation. StopFile answers every held
// call of its path as stopped, as the backend does once the tool has ended.
function installFakeBackend(config) {
  const rules = Object.assign({}, config.defaultAnswers, config.answers);
  const calls = [];
  const held = new Map();
  const reply = (outcome) =>
    JSON.stringify(
      'error' in outcome
        ? { error: outcome.error, ...(outcome.failure ? { failure: outcome.failure } : {}) }
        : { value: outcome.value },
    );

  const { min, max } = config.threadLimits;
  const filesAtOnce = (threads) =>
    Number.isInteger(threads) ? Math.min(Math.max(threads, min), max) : config.defaultThreads;
  let limit = filesAtOnce(rules.GetSettings && rules.GetSettings.value && rules.GetSettings.value.threads);
  const waiting = [];
  let running = 0;
  const startWaiting = () => {
    while (running < limit && waiting.length > 0) {
      const call = waiting.shift();
      call.started = true;
      running++;
      // As the window delivers it: a task of its own, after the call was sent.
      setTimeout(() => window.AppEvents.dispatch_('compress-started', [call.args[0]]));
    }
  };
  const answerHeld = (call, outcome) => {
    const resolve = held.get(call.id);
    held.delete(call.id);
    call.settled = true;
    resolve(reply(outcome));
  };

  function ruleFor(method, args) {
    let rule = rules[method];
    if (rule && rule.byPath) rule = Object.hasOwn(rule.byPath, args[0]) ? rule.byPath[args[0]] : rule.otherwise;
    return rule === undefined ? 'defer' : rule;
  }

  const channel = {
    postMessage(text) {
      const { method, args } = JSON.parse(text);
      const call = { id: calls.length + 1, method, args, settled: false };
      calls.push(call);
      return new Promise((resolve) => {
        const rule = ruleFor(method, args);
        if (method === 'SaveSettings' && args[0]) {
          limit = filesAtOnce(args[0].threads);
          startWaiting();
        }
        if (method === 'CancelQueued') {
          for (const queued of waiting.filter((c) => args[0].includes(c.args[0]))) {
            waiting.splice(waiting.indexOf(queued), 1);
            queued.cancelled = true;
            answerHeld(queued, { error: '压缩已取消' });
          }
        }
        if (method === 'StopFile') {
          for (const sent of calls.filter(
            (c) => c.method === 'CompressFile' && held.has(c.id) && c.args[0] === args[0],
          )) {
            if (sent.started) running--;
            else waiting.splice(waiting.indexOf(sent), 1);
            answerHeld(sent, { error: '已停止, 原图未改动' });
          }
          startWaiting();
        }
        if (rule === 'defer') {
          held.set(call.id, resolve);
          if (method === 'CompressFile') {
            call.started = false;
            waiting.push(call);
            startWaiting();
          }
          return;
        }
        call.settled = true;
        resolve(reply(rule));
      });
    },
  };
  window.webkit = { messageHandlers: { [config.channel]: channel } };
  (0, eval)(config.bridgeScript);
  window.__bridge = {
    calls,
    settle(id, outcome) {
      const call = calls[id - 1];
      if (!held.has(id)) throw new Error('call ' + id + ' is not held');
      if (call.started) running--;
      else if (waiting.includes(call)) waiting.splice(waiting.indexOf(call), 1);
      answerHeld(call, outcome);
      startWaiting();
    },
    // From now on `method` answers by `rule`.
    answer(method, rule) {
      rules[method] = rule;
    },
    // As the window delivers an event.
    emit(name, ...args) {
      window.AppEvents.dispatch_(name, args);
    },
  };
}

// What the user can see, in a form the tests compare directly.
function snapshotPage() {
  const shown = (id) => !document.getElementById(id).classList.contains('hidden');
  const rows = [...document.querySelectorAll('#file-items > *')].map((row) => {
    const [name, orig, comp, ratio, status] = row.children;
    const badge = ratio.querySelector('.ratio-badge');
    return {
      cls: row.className,
      name: name.textContent,
      title: name.title,
      marked: name.querySelector(':scope > .status-done') !== null,
      orig: orig.textContent,
      // A running row's time so far stands there from its first second on;
      // the tests that want it read it themselves.
      comp: comp.querySelector('.row-elapsed') ? '-' : comp.textContent,
      ratio: ratio.textContent,
      badge: badge ? badge.className : null,
      status: status.textContent,
      statusCls: status.className,
    };
  });
  return {
    rows,
    status: document.getElementById('status-text').textContent,
    percent: document.getElementById('progress-text').textContent,
    fill: document.getElementById('progress-fill').style.width,
    zone: shown('drop-zone'),
    list: shown('file-list'),
    progress: shown('progress-bar'),
    modal: shown('settings-modal'),
  };
}

export class PageUnderTest {
  constructor(page, errors) {
    this.page = page;
    this.errors = errors;
  }

  // Lets every promise chain of instantly answered calls run out.
  async settleDown() {
    await this.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  }

  async calls(method) {
    const all = await this.page.evaluate(() => window.__bridge.calls);
    return method ? all.filter((c) => c.method === method) : all;
  }

  // From now on the fake backend answers `method` by `rule`.
  async answer(method, rule) {
    await this.page.evaluate(([m, r]) => window.__bridge.answer(m, r), [method, rule]);
  }

  async held(method) {
    return (await this.calls(method)).filter((c) => !c.settled);
  }

  async settle(id, outcome) {
    await this.page.evaluate(([i, o]) => window.__bridge.settle(i, o), [id, outcome]);
    await this.settleDown();
  }

  // Answers the held CompressFile call for a path.
  async finish(filePath, outcome) {
    const call = (await this.held('CompressFile')).find((c) => c.args[0] === filePath);
    assert.ok(call, `no CompressFile call held for ${filePath}`);
    await this.settle(call.id, outcome);
  }

  async drop(paths) {
    await this.page.evaluate((p) => window.__bridge.emit('drop-files', p), paths);
    await this.settleDown();
  }

  async click(selector) {
    await this.page.click(selector);
    await this.settleDown();
  }

  // The settings dialog shows one tab at a time: the tab that holds `selector` first.
  async showTabOf(selector) {
    const tab = await this.page.$eval(selector, (e) => e.closest('.tab-panel').id.replace('panel-', '#tab-'));
    await this.click(tab);
  }

  async fillSetting(selector, value) {
    await this.showTabOf(selector);
    await this.page.fill(selector, value);
  }

  snapshot() {
    return this.page.evaluate(snapshotPage);
  }

  assertNoErrors() {
    assert.deepEqual(this.errors, [], 'the page reported errors');
  }
}

// One browser, server and tab per test file (a new tab costs more than a
// load); each test loads the page afresh with its own bridge answers.
export function usePage({ before, after }) {
  let browser;
  let server;
  let page;
  let errors = [];
  before(async () => {
    [browser, server] = await Promise.all([launchBrowser(), startServer()]);
    const context = await browser.newContext({ viewport: { width: 490, height: 800 } });
    page = await context.newPage();
    page.on('pageerror', (err) => errors.push(String(err)));
    page.on('console', (msg) => {
      if (msg.type() === 'error') errors.push(`${msg.text()} ${msg.location().url}`);
    });
    await page.addInitScript(() => {
      const request = new XMLHttpRequest();
      request.open('GET', '/__bridge', false);
      request.send();
      const config = JSON.parse(request.responseText);
      (0, eval)(`(${config.install})`)(config);
    });
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  return async function openPage(t, { answers = {} } = {}) {
    errors = [];
    server.bridgeConfig = {
      answers,
      defaultAnswers,
      bridgeScript: contract.bridgeScript,
      channel: contract.channel,
      threadLimits: contract.constants.settingLimits.threads,
      defaultThreads: backendDefaults.threads,
      install: installFakeBackend.toString(),
    };
    await page.goto(server.url);
    const app = new PageUnderTest(page, errors);
    await app.settleDown();
    return app;
  };
}

export const ok = (OriginalSize, CompressedSize, OutputPath = '') => ({
  value: {
    OriginalSize,
    CompressedSize,
    Ratio: OriginalSize ? (1 - CompressedSize / OriginalSize) * 100 : 0,
    OutputPath,
  },
});
