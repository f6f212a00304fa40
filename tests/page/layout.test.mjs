import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage, backendDefaults } from './harness.mjs';

const openPage = usePage({ before, after });

test('at load only the drop zone shows, settings are asked once and drops are subscribed', async (t) => {
  const app = await openPage(t);
  const snap = await app.snapshot();
  assert.deepEqual(
    {
      zone: snap.zone,
      list: snap.list,
      progress: snap.progress,
      modal: snap.modal,
      status: snap.status,
      percent: snap.percent,
    },
    { zone: true, list: false, progress: false, modal: false, status: '就绪', percent: '0%' },
  );
  for (const id of ['#file-list', '#progress-bar', '#settings-modal']) {
    assert.equal(await app.page.isVisible(id), false, id);
  }
  assert.equal(await app.page.title(), 'Glimsor - 图片压缩工具');
  assert.equal(await app.page.textContent('.drop-text'), '拖入 jpg / png / gif / heic 开始压缩');
  assert.deepEqual(
    (await app.calls()).map((c) => c.method),
    ['GetSettings', 'LeftOriginals'],
  );
  // Subscribed: a dropped image is looked at.
  await app.drop(['/p/a.jpg']);
  assert.deepEqual((await app.calls()).map((c) => c.method).slice(0, 3), [
    'GetSettings',
    'LeftOriginals',
    'IsDirectory',
  ]);
  app.assertNoErrors();
});

test('dragging over the window lights the drop zone until the drag has left or dropped', async (t) => {
  const app = await openPage(t);
  // Each step: event type and target, then whether the zone is lit afterwards.
  const steps = [
    ['dragleave', 'body', false], // a stray leave must not push the count below zero
    ['dragleave', 'body', false],
    ['dragenter', 'body', true],
    ['dragenter', '#drop-zone', true],
    ['dragover', '#drop-zone', true],
    ['dragleave', 'body', true], // still inside the zone
    ['dragleave', '#drop-zone', false],
    ['dragenter', '#drop-zone', true],
    ['dragenter', '.drop-text', true],
    ['drop', '.drop-text', false], // the drop ends the drag whatever the count
    ['dragenter', 'body', true],
  ];
  for (const [type, target, lit] of steps) {
    const prevented = await app.page.evaluate(
      ([type, target]) => {
        const event = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() });
        document.querySelector(target).dispatchEvent(event);
        return event.defaultPrevented;
      },
      [type, target],
    );
    assert.equal(prevented, true, `${type} must not reach the web view's default handling`);
    const isLit = await app.page.evaluate(() => document.getElementById('drop-zone').classList.contains('drag-over'));
    assert.equal(isLit, lit, `after ${type} on ${target}`);
  }
  // The shell takes the real drop and sends its paths; that also ends the drag.
  await app.drop(['/home/u/a.txt']);
  assert.equal(
    await app.page.evaluate(() => document.getElementById('drop-zone').classList.contains('drag-over')),
    false,
  );
  // A path without an image extension is only asked whether it is a folder of images.
  assert.deepEqual(
    (await app.calls()).map((c) => c.method),
    ['GetSettings', 'LeftOriginals', 'FolderImages'],
  );
  app.assertNoErrors();
});

test('a long file name is cut with an ellipsis and does not widen the list', async (t) => {
  const app = await openPage(t, { answers: { SelectFiles: { value: ['/p/short.png'] } } });
  await app.click('#drop-zone');
  const before = await app.page.evaluate(() => document.getElementById('file-list').getBoundingClientRect().width);
  await app.page.evaluate(() => window.__bridge.emit('drop-files', ['/p/' + '很长的文件名'.repeat(40) + '.jpg']));
  await app.settleDown();
  const measured = await app.page.evaluate(() => {
    const cell = document.querySelectorAll('#file-items .file-name')[1];
    return {
      list: document.getElementById('file-list').getBoundingClientRect().width,
      cellScroll: cell.scrollWidth,
      cellClient: cell.clientWidth,
      overflow: getComputedStyle(cell).textOverflow,
      pageScroll: document.documentElement.scrollWidth,
    };
  });
  assert.equal(measured.list, before);
  assert.ok(measured.cellScroll > measured.cellClient, 'the name should overflow its cell');
  assert.equal(measured.overflow, 'ellipsis');
  assert.ok(measured.pageScroll <= 490);
  app.assertNoErrors();
});

test('a long list shows the right rows wherever it is scrolled, and every row reaches the document', async (t) => {
  const count = 3000;
  const paths = Array.from({ length: count }, (_, i) => `/big/f${i}.jpg`);
  const app = await openPage(t, {
    answers: { GetSettings: { value: { ...backendDefaults, threads: 1 } }, SelectFiles: { value: paths } },
  });
  await app.click('#drop-zone');
  await app.page.waitForFunction((n) => document.querySelectorAll('#file-items > .file-item').length === n, count);
  const names = await app.page.evaluate(() =>
    [...document.querySelectorAll('#file-items .file-name')].map((c) => c.textContent),
  );
  assert.deepEqual(
    names,
    paths.map((p) => p.slice(5)),
  );

  // Which row is drawn at a point of the list, and where the list says it is.
  const rowAt = (fraction) =>
    app.page.evaluate(async (fraction) => {
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      const list = document.getElementById('file-items');
      const box = list.getBoundingClientRect();
      const y = box.top + box.height * fraction;
      const row = document.elementFromPoint(box.left + 30, y)?.closest('.file-item');
      return {
        name: row ? row.querySelector('.file-name').textContent : null,
        status: row ? row.children[4].textContent : null,
        expected: Math.floor((list.scrollTop + y - box.top) / 40),
        scrollHeight: list.scrollHeight,
      };
    }, fraction);
  const scrollTo = (top) =>
    app.page.evaluate((top) => {
      document.getElementById('file-items').scrollTop = top;
    }, top);

  let at = await rowAt(0.05);
  assert.deepEqual([at.name, at.status, at.scrollHeight], ['f0.jpg', '压缩中...', count * 40]);
  for (const [top, fraction] of [
    [1234 * 40 + 17, 0.5],
    [count * 40, 0.95],
    [40 * 2000, 0.01],
  ]) {
    await scrollTo(top);
    at = await rowAt(fraction);
    assert.equal(at.name, `f${at.expected}.jpg`, `scrolled to ${top}`);
  }
  // A row updated while out of view shows its new state when scrolled back.
  await app.finish('/big/f0.jpg', { value: { OriginalSize: 10, CompressedSize: 5, Ratio: 50, OutputPath: '' } });
  await scrollTo(0);
  at = await rowAt(0.01);
  assert.deepEqual([at.name, at.status], ['✔ f0.jpg', '✓ 完成']);

  await app.click('#btn-clear');
  await app.drop(['/small/a.png', '/small/b.png']);
  assert.deepEqual([(await rowAt(0.02)).name, (await rowAt(0.1)).name], ['a.png', 'b.png']);
  const [scrollHeight, clientHeight] = await app.page.evaluate(() => {
    const list = document.getElementById('file-items');
    return [list.scrollHeight, list.clientHeight];
  });
  assert.equal(scrollHeight, clientHeight, 'a short list does not scroll');
  app.assertNoErrors();
});
