// What a person reaches for on the page: "选择文件" after the first batch, the
// word for a drop with nothing to compress, the folders of a folder's rows,
// the time a running row has taken, and each row's tools: "停止",
// "打开所在文件夹" and "重试".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage, backendDefaults, ok } from './harness.mjs';

const openPage = usePage({ before, after });

const row = (i) => `#file-items > .file-item:nth-child(${i + 1})`;
const oneAtATime = { GetSettings: { value: { ...backendDefaults, threads: 1 } } };

// The row's tools as the pointer over it finds them.
async function toolsOf(app, i) {
  await app.page.hover(row(i) + ' .file-name');
  if (!(await app.page.isVisible('#row-tools'))) return [];
  return app.page.$$eval('#row-tools > button', (buttons) =>
    buttons.filter((b) => !b.hidden).map((b) => b.textContent),
  );
}

async function useTool(app, i, text) {
  assert.ok((await toolsOf(app, i)).includes(text), `row ${i} offers ${text}`);
  await app.click(`#row-tools > button:text-is("${text}")`);
}

const toast = (app) => app.page.$eval('#toast', (el) => (el.classList.contains('hidden') ? '' : el.textContent));

test('"选择文件" beside "选择目录" adds files once the drop zone is gone', async (t) => {
  const app = await openPage(t, { answers: { SelectFiles: { value: ['/p/a.png'] } } });
  assert.deepEqual(
    await app.page.$$eval('.footer-left > button:not(.hidden)', (b) => b.map((x) => x.textContent.trim())),
    ['选择文件', '选择目录', '清空'],
  );
  await app.click('#drop-zone');
  assert.equal((await app.snapshot()).zone, false);
  await app.click('#btn-files');
  // The same file twice is listed once; the dialog was asked again.
  assert.equal((await app.calls('SelectFiles')).length, 2);
  assert.deepEqual(
    (await app.snapshot()).rows.map((r) => r.name),
    ['a.png'],
  );
  app.assertNoErrors();
});

test('a drop with nothing to compress says so and lists nothing', async (t) => {
  const cases = [
    ['unsupported files', ['/p/notes.txt', '/p/b.webp']],
    ['a folder without images', ['/p/empty']],
  ];
  for (const [name, paths] of cases) {
    const app = await openPage(t);
    await app.drop(paths);
    const snap = await app.snapshot();
    assert.deepEqual([snap.rows.length, snap.zone], [0, true], name);
    assert.equal(await toast(app), '没有可压缩的图片 (支持 jpg / png / gif / heic)', name);
    assert.equal((await app.calls('CompressFile')).length, 0, name);
  }
  // One image among them is enough: no word then.
  const app = await openPage(t);
  await app.drop(['/p/notes.txt', '/p/c.jpg']);
  assert.equal((await app.snapshot()).rows.length, 1);
  assert.equal(await app.page.$('#toast'), null);
});

test('rows of a dropped folder show the folders down to the file in a quieter tone', async (t) => {
  const folders = {
    '/home/u/旅行相册': ['/home/u/旅行相册/2023 春节/x.jpg', '/home/u/旅行相册/y.jpg'],
    'C:\\Pics\\': ['C:\\Pics\\sub\\deep\\a.png'],
  };
  const byPath = Object.fromEntries(
    Object.entries(folders).map(([folder, files]) => [folder, { value: { folder, files } }]),
  );
  const app = await openPage(t, { answers: { FolderImages: { byPath, otherwise: { value: null } } } });
  await app.drop([...Object.keys(folders), '/p/alone.gif']);
  const names = await app.page.$$eval('#file-items > .file-item > .file-name', (cells) =>
    cells.map((c) => [c.querySelector('.file-dir')?.textContent ?? '', c.textContent, c.title]),
  );
  assert.deepEqual(names, [
    ['旅行相册/2023 春节/', '旅行相册/2023 春节/x.jpg', '旅行相册/2023 春节/x.jpg'],
    ['旅行相册/', '旅行相册/y.jpg', '旅行相册/y.jpg'],
    ['Pics/sub/deep/', 'Pics/sub/deep/a.png', 'Pics/sub/deep/a.png'],
    ['', 'alone.gif', 'alone.gif'],
  ]);
  const tones = await app.page.$eval(row(0) + ' .file-name', (cell) => [
    getComputedStyle(cell.querySelector('.file-dir')).color,
    getComputedStyle(cell).color,
  ]);
  assert.notEqual(tones[0], tones[1]);
});

test('a running row shows its time so far, in seconds, then minutes', async (t) => {
  const app = await openPage(t, { answers: { SelectFiles: { value: ['/p/big.png'] } } });
  await app.page.clock.install();
  await app.click('#drop-zone');
  await app.page.waitForFunction(() => document.querySelector('#file-items .status-processing'));
  const elapsed = () =>
    app.page.$eval(row(0) + ' .col-newsize', (c) => c.querySelector('.row-elapsed')?.textContent ?? c.textContent);
  assert.equal(await elapsed(), '-');
  await app.page.clock.runFor(12_500);
  assert.equal(await elapsed(), '已用 12 秒');
  await app.page.clock.runFor(83_000);
  assert.equal(await elapsed(), '已用 1 分 35 秒');
  await app.finish('/p/big.png', ok(1000, 600));
  assert.equal(await elapsed(), '600 B');
});

test('"停止" ends a running or waiting row, which then says so and offers "重试"', async (t) => {
  const app = await openPage(t, {
    answers: { ...oneAtATime, SelectFiles: { value: ['/p/a.png', '/p/b.png', '/p/c.png'] } },
  });
  await app.click('#drop-zone');
  await app.page.waitForFunction(() => document.querySelector('#file-items .status-processing'));
  assert.deepEqual(await toolsOf(app, 0), ['停止']);
  await useTool(app, 0, '停止');
  // The next in line runs; a waiting one stops without ever running.
  await useTool(app, 2, '停止');
  await app.settleDown();
  let snap = await app.snapshot();
  assert.deepEqual(
    snap.rows.map((r) => [r.status, r.statusCls]),
    [
      ['已停止', 'status-stopped'],
      ['压缩中...', 'status-processing'],
      ['已停止', 'status-stopped'],
    ],
  );
  assert.deepEqual(
    (await app.calls('StopFile')).map((c) => c.args),
    [['/p/a.png'], ['/p/c.png']],
  );
  assert.deepEqual(await toolsOf(app, 0), ['重试']);
  await app.finish('/p/b.png', ok(1000, 600));
  assert.equal((await app.snapshot()).status, '完成 1/3 · 已停止 2 · 节省 400 B');

  await useTool(app, 0, '重试');
  await app.finish('/p/a.png', ok(1000, 500));
  snap = await app.snapshot();
  assert.equal(snap.rows[0].status, '✓ 完成');
  assert.equal(snap.status, '完成 2/3 · 已停止 1 · 节省 900 B');
  app.assertNoErrors();
});

test('a finished row opens its folder, a failed one offers "重试" and a retry that fails again says why', async (t) => {
  const app = await openPage(t, {
    answers: {
      SelectFiles: { value: ['/p/a.png', '/p/bad.png'] },
      ShowInFolder: { error: '无法打开所在文件夹: 没有可用的文件管理器' },
    },
  });
  await app.click('#drop-zone');
  await app.finish('/p/a.png', { value: { ...ok(1000, 600).value, Id: 'row-a' } });
  await app.finish('/p/bad.png', { error: '文件已损坏' });
  assert.deepEqual(await toolsOf(app, 0), ['打开所在文件夹']);
  assert.deepEqual(await toolsOf(app, 1), ['重试']);

  await useTool(app, 0, '打开所在文件夹');
  assert.deepEqual(
    (await app.calls('ShowInFolder')).map((c) => c.args),
    [['row-a']],
  );
  assert.equal(await toast(app), '无法打开所在文件夹: 没有可用的文件管理器');

  await useTool(app, 1, '重试');
  assert.equal((await app.calls('CompressFile')).filter((c) => c.args[0] === '/p/bad.png').length, 2);
  await app.finish('/p/bad.png', { error: '文件已损坏' });
  const snap = await app.snapshot();
  assert.deepEqual([snap.rows[1].status, snap.status], ['✗ 失败', '完成 1/2 · 失败 1 · 节省 400 B']);
});

test("from the keyboard: a row's tools follow its file while one of them has the focus", async (t) => {
  const app = await openPage(t, {
    answers: { ...oneAtATime, SelectFiles: { value: ['/p/a.png', '/p/b.png'] } },
  });
  const { page } = app;
  await app.click('#drop-zone');
  await page.waitForFunction(() => document.querySelector('#file-items .status-processing'));
  const focused = () => page.evaluate(() => document.activeElement.dataset.index ?? document.activeElement.textContent);
  await page.focus('#btn-settings');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), '停止');
  // Finished meanwhile: "停止" goes, the focus back to its row, which offers its folder.
  await app.finish('/p/a.png', { value: { ...ok(1000, 500).value, Id: 'a'.repeat(32) } });
  await page.waitForFunction(() => document.activeElement.dataset.index === '0');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), '打开所在文件夹');
  await page.keyboard.press('Enter');
  await app.settleDown();
  assert.deepEqual(
    (await app.calls('ShowInFolder')).map((c) => c.args),
    [['a'.repeat(32)]],
  );
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Tab');
  await page.keyboard.press(' ');
  await app.settleDown();
  assert.deepEqual(
    (await app.calls('StopFile')).map((c) => c.args),
    [['/p/b.png']],
  );
  assert.equal((await app.snapshot()).rows[1].status, '已停止');
  app.assertNoErrors();
});
