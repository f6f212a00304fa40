// The script the Windows window injects into its page, run in Chromium with
// the real page at https://app.localhost/ and a stand-in for WebView2's
// chrome.webview that records what the page posts and lets the test answer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { launchBrowser, pageDir } from '../../page/harness.mjs';

const startScript = execFileSync(process.env.GLIMSOR_PRINT_WEBVIEW2_SCRIPT, { encoding: 'utf8' });

// Runs before the start script, as WebView2 provides chrome.webview before any page script.
function installStandInHost() {
  const listeners = [];
  window.__host = {
    posted: [],
    dropped: [],
    answer(data) {
      for (const cb of listeners) cb({ data });
    },
  };
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(text) {
      window.__host.posted.push(text);
    },
    postMessageWithAdditionalObjects(text, objects) {
      window.__host.dropped.push({ text, names: Array.from(objects, (f) => f.name) });
    },
    addEventListener(type, cb) {
      if (type === 'message') listeners.push(cb);
    },
  };
}

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

const types = { '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript', '.png': 'image/png' };

async function openAt(t, origin) {
  const context = await browser.newContext();
  t.after(() => context.close());
  await context.route(`${origin}/**`, async (route) => {
    let name = new URL(route.request().url()).pathname;
    if (name === '/') name = '/index.html';
    try {
      const body = await readFile(path.join(pageDir, path.normalize(name)));
      await route.fulfill({ status: 200, body, contentType: types[path.extname(name)] || 'application/octet-stream' });
    } catch {
      await route.fulfill({ status: 404, body: '' });
    }
  });
  await context.addInitScript(installStandInHost);
  await context.addInitScript({ content: startScript });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${origin}/`);
  return { page, errors };
}

// The calls the page has posted so far, decoded.
async function posted(page) {
  const texts = await page.evaluate(() => window.__host.posted);
  return texts.map((t) => {
    const m = JSON.parse(t);
    return { id: m.id, ...JSON.parse(m.call) };
  });
}

test('calls go out as messages and come back as promises, matched by id', async (t) => {
  const { page, errors } = await openAt(t, 'https://app.localhost');
  const outcome = page.evaluate(async () => {
    const dir = App.IsDirectory('C:\\照片');
    const size = App.GetFileInfo('C:\\missing.jpg').then(
      (v) => ({ value: v }),
      (e) => ({ error: e }),
    );
    return { dir: await dir, size: await size };
  });
  let calls;
  await page.waitForFunction(() => window.__host.posted.length >= 3); // the page's own GetSettings too
  calls = await posted(page);
  const dir = calls.find((c) => c.method === 'IsDirectory');
  const size = calls.find((c) => c.method === 'GetFileInfo');
  assert.deepEqual(dir.args, ['C:\\照片']);
  assert.deepEqual(size.args, ['C:\\missing.jpg']);
  assert.notEqual(dir.id, size.id);

  // Answered out of order; an answer with an id nobody waits for changes nothing.
  await page.evaluate(
    ([a, b]) => {
      window.__host.answer({ id: 'someone-else:1', reply: '{"value":"stray"}' });
      window.__host.answer({ id: b, reply: JSON.stringify({ error: 'open C:\\missing.jpg: 系统找不到指定的文件。' }) });
      window.__host.answer({ id: a, reply: '{"value":true}' });
    },
    [dir.id, size.id],
  );
  assert.deepEqual(await outcome, { dir: true, size: { error: 'open C:\\missing.jpg: 系统找不到指定的文件。' } });
  assert.deepEqual(errors, []);
});

test('the page gets App and AppEvents and nothing of the channel behind them', async (t) => {
  const { page, errors } = await openAt(t, 'https://app.localhost');
  const seen = await page.evaluate(() => ({
    app: Object.keys(window.App).sort(),
    frozen: Object.isFrozen(window.App) && Object.isFrozen(window.AppEvents),
    on: typeof window.AppEvents.on,
    webkit: typeof window.webkit,
  }));
  assert.deepEqual(seen.app, [
    'CancelQueued',
    'CloseWindow',
    'CompressFile',
    'DiscardLeftOriginals',
    'FolderImages',
    'ForgetRows',
    'GetFileInfo',
    'GetSettings',
    'HideTooltip',
    'IsCompressed',
    'IsDirectory',
    'LeftOriginals',
    'RestoreLeftOriginals',
    'RevertAll',
    'RevertFile',
    'SaveSettings',
    'SelectDirectory',
    'SelectDirectoryFiles',
    'SelectFiles',
    'ShowInFolder',
    'StopFile',
    'UndoCount',
    'UndoPossible',
  ]);
  assert.equal(seen.frozen, true);
  assert.equal(seen.on, 'function');
  assert.equal(seen.webkit, 'undefined');
  assert.deepEqual(errors, []);
});

test('dropped files go to the window with the drop, and the highlight still comes and goes', async (t) => {
  const { page, errors } = await openAt(t, 'https://app.localhost');
  const highlight = await page.evaluate(() => {
    const zone = document.getElementById('drop-zone');
    const data = new DataTransfer();
    data.items.add(new File(['a'], '一.jpg', { type: 'image/jpeg' }));
    data.items.add(new File(['b'], 'two.png', { type: 'image/png' }));
    const fire = (type) =>
      zone.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
    fire('dragenter');
    const during = zone.classList.contains('drag-over');
    fire('dragover');
    fire('drop');
    return { during, after: zone.classList.contains('drag-over') };
  });
  assert.deepEqual(highlight, { during: true, after: false });
  assert.deepEqual(await page.evaluate(() => window.__host.dropped), [
    { text: '{"drop":true}', names: ['一.jpg', 'two.png'] },
  ]);
  assert.deepEqual(errors, []);
});

test('on any other origin the script stays out of the way', async (t) => {
  const { page } = await openAt(t, 'https://elsewhere.example');
  const seen = await page.evaluate(() => ({
    app: typeof window.App,
    events: typeof window.AppEvents,
    posted: window.__host.posted.length,
  }));
  assert.deepEqual(seen, { app: 'undefined', events: 'undefined', posted: 0 });
});
