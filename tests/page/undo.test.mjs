// Undo on the page: the row's "还原", the footer's "全部还原", rows put back by
// the backend's event, and the question before the window closes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { usePage, backendDefaults } from './harness.mjs';

const openPage = usePage({ before, after });

const done = (OriginalSize, CompressedSize, Undo, Id) => ({
  value: { OriginalSize, CompressedSize, Ratio: (1 - CompressedSize / OriginalSize) * 100, OutputPath: '', Undo, Id },
});

async function finished(t, results, answers = {}) {
  const app = await openPage(t, {
    answers: {
      GetSettings: { value: { ...backendDefaults, threads: 16 } },
      SelectFiles: { value: Object.keys(results) },
      CompressFile: { byPath: results, otherwise: 'defer' },
      ...answers,
    },
  });
  await app.click('#drop-zone');
  return app;
}

const row = (i) => `#file-items > .file-item:nth-child(${i + 1})`;

// The one "还原" button shows over the row under the pointer that can go back.
async function offersRevert(app, i) {
  await app.page.hover(row(i) + ' .col-size');
  return app.page.isVisible('#row-revert');
}

async function clickRevert(app, i) {
  assert.equal(await offersRevert(app, i), true);
  await app.click('#row-revert');
}

test('"还原" puts a file back: the row shows the original size as "已还原", and it may be compressed again', async (t) => {
  const app = await finished(t, {
    '/p/a.jpg': done(2048, 1024, 'available', 'a'.repeat(32)),
    '/p/b.jpg': done(4096, 1024, 'available', 'b'.repeat(32)),
  });
  assert.equal(await app.page.isVisible('#btn-revert-all'), true);
  // At the narrowest window the footer still holds its three buttons and the status on one line.
  await app.page.setViewportSize({ width: 400, height: 600 });
  const footer = await app.page.evaluate(() =>
    [...document.querySelectorAll('.footer-left .btn, #status-text')].map((e) =>
      Math.round(e.getBoundingClientRect().top + e.getBoundingClientRect().height / 2),
    ),
  );
  await app.page.screenshot({
    path: fileURLToPath(new URL('../../test-artifacts/page/undo-footer-400.png', import.meta.url)),
  });
  await app.page.setViewportSize({ width: 490, height: 800 });
  assert.equal(new Set(footer).size, 1, `footer items at ${footer}`);
  await app.answer('UndoPossible', { value: true });
  await clickRevert(app, 0);
  assert.deepEqual(
    (await app.calls('RevertFile')).map((c) => c.args),
    [['/p/a.jpg']],
  );
  let snap = await app.snapshot();
  assert.deepEqual(
    [snap.rows[0].orig, snap.rows[0].comp, snap.rows[0].ratio, snap.rows[0].status, snap.rows[0].marked],
    ['2.0 KB', '2.0 KB', '-', '已还原', false],
  );
  assert.equal(await offersRevert(app, 0), false);
  assert.equal(snap.status, '完成 1/2 · 已还原 1 · 节省 3.0 KB');
  assert.equal(await app.page.isVisible('#btn-revert-all'), true); // b can still go back

  await app.answer('UndoPossible', { value: false });
  await clickRevert(app, 1);
  await app.settleDown();
  assert.equal(await app.page.isVisible('#btn-revert-all'), false);
  assert.equal((await app.snapshot()).status, '完成 0/2 · 已还原 2');
  // Dropped again, the file is queued again in its own row, and the status
  // counts what is true now.
  await app.drop(['/p/a.jpg', '/p/b.jpg']);
  assert.deepEqual(
    (await app.calls('CompressFile')).map((c) => c.args[0]),
    ['/p/a.jpg', '/p/b.jpg', '/p/a.jpg', '/p/b.jpg'],
  );
  snap = await app.snapshot();
  assert.deepEqual(
    snap.rows.map((r) => [r.name, r.status]),
    [
      ['✔ a.jpg', '✓ 完成'],
      ['✔ b.jpg', '✓ 完成'],
    ],
  );
  assert.equal(snap.status, '完成 2/2 · 节省 4.0 KB');
  app.assertNoErrors();
});

test("a refused revert shows the backend's reason and leaves the row as it was", async (t) => {
  const reason = '文件在压缩后已被改动, 未还原: /p/a.jpg';
  const app = await finished(
    t,
    { '/p/a.jpg': done(2048, 1024, 'available', 'a'.repeat(32)) },
    { RevertFile: { error: reason } },
  );
  await clickRevert(app, 0);
  assert.equal(await app.page.textContent('#toast'), reason);
  const snap = await app.snapshot();
  assert.equal(snap.rows[0].status, '✓ 完成');
  assert.equal(await offersRevert(app, 0), true);
  app.assertNoErrors();
});

test('rows say when there is no way back, and rows with nothing to take back offer none', async (t) => {
  const app = await finished(t, {
    '/p/big.jpg': done(4096, 1024, 'unavailable', 'c'.repeat(32)),
    '/p/same.png': done(1000, 1000, 'none', 'd'.repeat(32)),
  });
  const snap = await app.snapshot();
  assert.deepEqual(
    snap.rows.map((r) => r.status),
    ['✓ 完成 · 无法还原', '✓ 完成'],
  );
  assert.equal(await offersRevert(app, 0), false);
  assert.equal(await offersRevert(app, 1), false);
  assert.equal(await app.page.isVisible('#btn-revert-all'), false);
  app.assertNoErrors();
});

test('"全部还原" asks the backend once; the rows follow the file-reverted event', async (t) => {
  const app = await finished(
    t,
    {
      '/p/a.jpg': done(2048, 1024, 'available', 'a'.repeat(32)),
      '/p/b.png': done(2048, 1024, 'available', 'b'.repeat(32)),
      '/p/c.gif': done(2048, 1024, 'available', 'c'.repeat(32)),
    },
    { RevertAll: { value: 2 } },
  );
  await app.click('#btn-revert-all');
  assert.equal((await app.calls('RevertAll')).length, 1);
  assert.equal(await app.page.textContent('#toast'), '已还原 2 个文件');
  await app.page.evaluate((ids) => window.__bridge.emit('file-reverted', ids), ['a'.repeat(32), 'c'.repeat(32)]);
  const snap = await app.snapshot();
  assert.deepEqual(
    snap.rows.map((r) => r.status),
    ['已还原', '✓ 完成', '已还原'],
  );
  app.assertNoErrors();
});

test('before the window closes with undo possible, the page asks; only "仍然关闭" closes', async (t) => {
  const app = await finished(t, { '/p/a.jpg': done(2048, 1024, 'available', 'a'.repeat(32)) });
  await app.page.evaluate(() => window.__bridge.emit('close-requested'));
  assert.equal(await app.page.isVisible('#close-modal'), true);
  await app.click('#btn-keep-open');
  assert.equal(await app.page.isVisible('#close-modal'), false);
  assert.equal((await app.calls('CloseWindow')).length, 0);

  await app.page.evaluate(() => window.__bridge.emit('close-requested'));
  await app.click('#btn-close-anyway');
  assert.equal((await app.calls('CloseWindow')).length, 1);
  app.assertNoErrors();
});

test('"清空" clears the list only: "全部还原" stays while the backend can still put something back', async (t) => {
  const app = await finished(t, {
    '/p/a.jpg': done(2048, 1024, 'available', 'a'.repeat(32)),
    '/p/b.png': { error: 'x' },
    '/p/late.gif': 'defer',
  });
  await app.answer('UndoPossible', { value: true });
  await app.click('#btn-clear');
  await app.settleDown();
  assert.equal((await app.snapshot()).rows.length, 0);
  assert.equal(await app.page.isVisible('#btn-revert-all'), true);
  // A call still running at the "清空" answers later: its row is gone, its way back is not.
  await app.finish('/p/late.gif', done(2048, 1024, 'available', 'e'.repeat(32)));
  assert.deepEqual(
    (await app.calls('ForgetRows')).map((c) => c.args),
    [[['a'.repeat(32)]], [['e'.repeat(32)]]],
  );
  assert.equal(await app.page.isVisible('#btn-revert-all'), true);

  await app.answer('RevertAll', { value: 2 });
  await app.answer('UndoPossible', { value: false });
  await app.click('#btn-revert-all');
  await app.settleDown();
  assert.equal(await app.page.textContent('#toast'), '已还原 2 个文件');
  assert.equal(await app.page.isVisible('#btn-revert-all'), false);
  app.assertNoErrors();
});

test('a window that did not close normally: its originals are offered once, then put back or deleted', async (t) => {
  for (const [button, method] of [
    ['#btn-recovery-restore', 'RestoreLeftOriginals'],
    ['#btn-recovery-discard', 'DiscardLeftOriginals'],
  ]) {
    const app = await openPage(t, {
      answers: { LeftOriginals: { value: 3 }, RestoreLeftOriginals: { value: 3 } },
    });
    await app.settleDown();
    assert.equal(await app.page.isVisible('#recovery-modal'), true);
    assert.equal(await app.page.textContent('#recovery-text'), '上次没有正常关闭, 有 3 张照片的原图仍可还原');
    // Tab goes round its two buttons only, until one is chosen.
    const focused = [];
    for (let i = 0; i < 3; i++) {
      await app.page.keyboard.press('Tab');
      focused.push(await app.page.evaluate(() => document.activeElement.id));
    }
    assert.deepEqual(focused, ['btn-recovery-discard', 'btn-recovery-restore', 'btn-recovery-discard']);
    await app.click(button);
    await app.settleDown();
    assert.equal(await app.page.isVisible('#recovery-modal'), false);
    assert.equal((await app.calls(method)).length, 1);
    if (method === 'RestoreLeftOriginals') assert.equal(await app.page.textContent('#toast'), '已还原 3 个文件');
    app.assertNoErrors();
  }
  // Nothing left: nothing is asked.
  const app = await openPage(t);
  await app.settleDown();
  assert.equal(await app.page.isVisible('#recovery-modal'), false);
  assert.equal((await app.calls('LeftOriginals')).length, 1);
  app.assertNoErrors();
});

// Where the focus is: a row by its index, a button by its text.
const focused = (page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    return e.classList.contains('file-item') ? 'row ' + e.dataset.index : e.id || e.textContent.trim();
  });

test('from the keyboard: the list is one Tab stop, Up/Down pick a row, Tab reaches its tools and "还原" works', async (t) => {
  const app = await finished(t, {
    '/p/a.jpg': done(2048, 1024, 'available', 'a'.repeat(32)),
    '/p/b.jpg': done(4096, 1024, 'available', 'b'.repeat(32)),
    '/p/c.jpg': done(4096, 1024, 'available', 'c'.repeat(32)),
  });
  const { page } = app;
  await page.focus('#btn-settings');
  const steps = [];
  for (const key of ['Tab', 'ArrowDown', 'ArrowDown', 'ArrowUp', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']) {
    await page.keyboard.press(key);
    steps.push(await focused(page));
  }
  assert.deepEqual(steps, [
    'row 0',
    'row 1',
    'row 2',
    'row 1',
    '打开所在文件夹',
    'row-revert',
    '打开所在文件夹',
    'row 1',
  ]);
  // The tools stand over the focused row, as they do under the pointer.
  const over = await page.evaluate(() => {
    const row = document.activeElement.getBoundingClientRect();
    const revert = document.getElementById('row-revert').getBoundingClientRect();
    return revert.top < row.bottom && revert.bottom > row.top;
  });
  assert.equal(over, true);

  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await app.settleDown();
  assert.deepEqual(
    (await app.calls('RevertFile')).map((c) => c.args),
    [['/p/b.jpg']],
  );
  assert.equal((await app.snapshot()).rows[1].status, '已还原');
  // Back on its row, which offers nothing now: Tab goes on past the list.
  assert.equal(await focused(page), 'row 1');
  assert.equal(await page.isVisible('#row-revert'), false);
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'btn-files');
  // Space works the tools as well; Shift+Tab comes back to the row last used.
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), 'row 1');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  await page.keyboard.press(' ');
  await app.settleDown();
  assert.deepEqual(
    (await app.calls('RevertFile')).map((c) => c.args[0]),
    ['/p/b.jpg', '/p/c.jpg'],
  );
  app.assertNoErrors();
});

test('a row clicked with the pointer shows no focus ring and its tools follow the pointer alone', async (t) => {
  const app = await finished(t, { '/p/a.jpg': done(2048, 1024, 'available', '') });
  await app.click(row(0) + ' .col-size');
  const shown = await app.page.evaluate(() => ({
    ring: getComputedStyle(document.activeElement).outlineStyle,
    revert: !document.getElementById('row-revert').classList.contains('hidden'),
  }));
  assert.deepEqual(shown, { ring: 'none', revert: true });
  await app.page.mouse.move(1, 1);
  assert.equal(await app.page.isVisible('#row-revert'), false);
});
