// A failed row says why: the reason on one line in the row, the whole text on
// hover, selectable for copying; the status text counts failures beside the rest.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage, backendDefaults, ok } from './harness.mjs';

const openPage = usePage({ before, after });

test('a failed row shows its reason on one line, whole on hover, and it can be selected', async (t) => {
  const long =
    'JPEG 压缩失败: /home/u/相册/2024/一个很长很长的文件夹名字/IMG_0001.jpg: Not a JPEG file: starts with 0x89 0x50';
  const reasons = {
    '/p/a.jpg': `${long}\nexit status 1`,
    '/p/b.png': 'pngquant 压缩失败: \n  error: cannot decode image \n\nexit status 15',
    '/p/c.gif': '此文件正由另一个 Glimsor 进程压缩: /p/c.gif',
  };
  const app = await openPage(t, {
    answers: {
      SelectFiles: { value: [...Object.keys(reasons), '/p/ok.jpg'] },
      CompressFile: {
        byPath: Object.fromEntries(Object.entries(reasons).map(([p, error]) => [p, { error }])),
        otherwise: ok(2000, 1000),
      },
    },
  });
  await app.click('#drop-zone');
  const rows = await app.page.evaluate(() =>
    [...document.querySelectorAll('#file-items .file-item')].map((row) => {
      const cell = row.querySelector('.file-reason');
      const style = getComputedStyle(cell);
      return {
        text: cell.textContent,
        title: cell.title,
        shown: style.display !== 'none',
        height: cell.getBoundingClientRect().height,
        wrap: style.whiteSpace,
        clipped: cell.scrollWidth > cell.clientWidth,
        selectable: style.userSelect,
        rowHeight: row.getBoundingClientRect().height,
      };
    }),
  );
  assert.deepEqual(
    rows.map((r) => [r.text, r.title, r.shown]),
    [
      [`${long} exit status 1`, reasons['/p/a.jpg'], true],
      ['pngquant 压缩失败: error: cannot decode image exit status 15', reasons['/p/b.png'], true],
      [reasons['/p/c.gif'], reasons['/p/c.gif'], true],
      ['', '', false],
    ],
  );
  assert.ok(rows[0].height < 20 && rows[0].wrap === 'nowrap' && rows[0].clipped, JSON.stringify(rows[0]));
  assert.deepEqual(
    rows.map((r) => r.rowHeight),
    [40, 40, 40, 40],
  );
  assert.deepEqual(
    rows.slice(0, 3).map((r) => r.selectable),
    ['text', 'text', 'text'],
  );

  // Selecting with the mouse takes the reason, and nothing of the name.
  const selected = async (selector) => {
    await app.page.evaluate(() => window.getSelection().removeAllRanges());
    await app.page.click(selector, { clickCount: 3 });
    return app.page.evaluate(() => window.getSelection().toString());
  };
  assert.equal((await selected('#file-items .file-item:nth-child(3) .file-reason')).trim(), reasons['/p/c.gif']);
  assert.equal((await selected('#file-items .file-item:nth-child(3) .file-name')).trim(), '');
  app.assertNoErrors();
});

test('a failure the backend explains shows what is wrong and what to do, its own text on hover', async (t) => {
  const explained = (Cause, Advice, Detail) => ({ error: Detail, failure: { OriginalSize: 9, Cause, Advice, Detail } });
  const outcomes = {
    '/p/cut.png': explained(
      '文件已损坏或不完整',
      '请用看图软件打开确认; 如有原始文件, 请重新复制或下载',
      'pngquant 压缩失败:   error: IEND: CRC error (libpng failed)\n\nexit status 25',
    ),
    '/p/a.jpg': explained(
      '这其实是 PNG 图片 (扩展名是 .jpg)',
      '把扩展名改为 .png 后再压缩',
      'JPEG 压缩失败: 不是 JPEG 文件',
    ),
    '/p/gone.jpg': explained('文件不存在', '', 'open /p/gone.jpg: No such file or directory'),
    // An older kind of answer, or a bridge failure: the text as it is.
    '/p/b.gif': { error: 'bridge unavailable' },
  };
  const app = await openPage(t, {
    answers: {
      SelectFiles: { value: Object.keys(outcomes) },
      CompressFile: { byPath: outcomes },
    },
  });
  await app.click('#drop-zone');
  const rows = await app.page.evaluate(() =>
    [...document.querySelectorAll('#file-items .file-item .file-reason')].map((cell) => ({
      cause: cell.querySelector('.failure-cause')?.textContent ?? null,
      text: cell.textContent,
      title: cell.title,
    })),
  );
  assert.deepEqual(rows, [
    {
      cause: '文件已损坏或不完整',
      text: '文件已损坏或不完整：请用看图软件打开确认; 如有原始文件, 请重新复制或下载',
      title:
        '文件已损坏或不完整：请用看图软件打开确认; 如有原始文件, 请重新复制或下载\n' +
        'pngquant 压缩失败:   error: IEND: CRC error (libpng failed)\n\nexit status 25',
    },
    {
      cause: '这其实是 PNG 图片 (扩展名是 .jpg)',
      text: '这其实是 PNG 图片 (扩展名是 .jpg)：把扩展名改为 .png 后再压缩',
      title: '这其实是 PNG 图片 (扩展名是 .jpg)：把扩展名改为 .png 后再压缩\nJPEG 压缩失败: 不是 JPEG 文件',
    },
    { cause: '文件不存在', text: '文件不存在', title: '文件不存在\nopen /p/gone.jpg: No such file or directory' },
    { cause: null, text: 'bridge unavailable', title: 'bridge unavailable' },
  ]);
  assert.deepEqual(
    (await app.snapshot()).rows.map((r) => r.status),
    ['✗ 失败', '✗ 失败', '✗ 失败', '✗ 失败'],
  );
  app.assertNoErrors();
});

test('the status text counts failures beside the others', async (t) => {
  const cases = [
    // [outcomes in order, status text]
    [[ok(1000, 500), ok(1000, 500)], '完成 2/2 · 节省 1000 B'],
    [[ok(3 * 1024 * 1024, 1024 * 1024), { error: 'x' }, ok(1000, 1000)], '完成 2/3 · 失败 1 · 节省 2.0 MB'],
    [[{ error: 'x' }, { error: 'y' }], '完成 0/2 · 失败 2'],
    [[{ error: 'x' }, 'defer', 'defer'], '压缩中 1/3 · 失败 1'],
  ];
  // A limit's results are new files beside their originals, which save nothing.
  const limited = { maxSizeKB: 200 };
  cases.push([[ok(3000, 1000), ok(3000, 1024)], '完成 2/2 · 另存新文件 2 张 (2.0 KB)', limited]);
  for (const [outcomes, status, settings] of cases) {
    const byPath = Object.fromEntries(outcomes.map((o, i) => [`/s/${i}.png`, o]));
    const app = await openPage(t, {
      answers: {
        GetSettings: { value: { ...backendDefaults, threads: 16, ...settings } },
        SelectFiles: { value: Object.keys(byPath) },
        CompressFile: { byPath, otherwise: 'defer' },
      },
    });
    await app.click('#drop-zone');
    assert.equal((await app.snapshot()).status, status);
  }
});
