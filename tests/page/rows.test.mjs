import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage, backendDefaults, ok } from './harness.mjs';

const openPage = usePage({ before, after });

// Opens a page with threads 16 and answers every CompressFile by its path.
async function finishAll(t, results) {
  const paths = Object.keys(results);
  const app = await openPage(t, {
    answers: {
      GetSettings: { value: { ...backendDefaults, threads: 16 } },
      SelectFiles: { value: paths },
      CompressFile: { byPath: results, otherwise: 'defer' },
    },
  });
  await app.click('#drop-zone');
  app.assertNoErrors();
  return app;
}

test('the ratio cell shows the saving with one decimal and grades it by the written figure', async (t) => {
  // [original, compressed, cell text, badge class]
  const cases = [
    [1000, 600, '-40.0%', 'ratio-good'],
    [1000, 699, '-30.1%', 'ratio-good'],
    [1000, 700, '-30.0%', 'ratio-ok'], // 30.000000000000004 before writing
    [1000, 890, '-11.0%', 'ratio-ok'],
    [1000, 900, '-10.0%', 'ratio-bad'],
    [1000, 950, '-5.0%', 'ratio-bad'],
    [4096, 3840, '-6.3%', 'ratio-bad'], // exactly 6.25: the half rounds up
    [1000, 1000, '-0.0%', 'ratio-bad'],
    [1000, 1100, '+10.0%', 'ratio-grown'], // larger than the original: a conversion keeps it
    [179_000, 871_372, '+386.8%', 'ratio-grown'],
    [0, 0, '-', null],
  ];
  const results = Object.fromEntries(cases.map(([o, c], i) => [`/r/${i}.jpg`, ok(o, c)]));
  const app = await finishAll(t, results);
  const snap = await app.snapshot();
  assert.deepEqual(
    snap.rows.map((r) => [r.ratio, r.badge]),
    cases.map(([, , text, grade]) => [text, grade && `ratio-badge ${grade}`]),
  );
});

test('sizes are written with the page size format, zero as "-"', async (t) => {
  const KB = 1024,
    MB = KB * KB,
    GB = KB * MB;
  // [bytes, text]
  const cases = [
    [0, '-'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1280, '1.3 KB'],
    [1536, '1.5 KB'],
    [MB - 1, '1024.0 KB'],
    [1.25 * MB, '1.3 MB'],
    [2.5 * GB, '2.5 GB'],
    [5 * KB * GB, '5120.0 GB'],
  ];
  const results = Object.fromEntries(cases.map(([size], i) => [`/s/${i}.png`, ok(size, size)]));
  const snap = await (await finishAll(t, results)).snapshot();
  assert.deepEqual(
    snap.rows.map((r) => [r.orig, r.comp]),
    cases.map(([, text]) => [text, text]),
  );
});

test('the saving in the status text is net: a larger result counts against the others', async (t) => {
  // [results, status text]
  const cases = [
    [
      {
        '/t/a.png': ok(3 * 1024 * 1024, 1024 * 1024),
        '/t/b.png': ok(100 * 1024, 612 * 1024),
        '/t/c.png': { error: 'x' },
        '/t/d.png': ok(512 * 1024, 0),
      },
      '完成 3/4 · 失败 1 · 节省 2.0 MB',
    ],
    [{ '/t/e.gif': ok(10 * 1024, 30 * 1024), '/t/f.png': ok(4096, 2048) }, '完成 2/2 · 增大 18.0 KB'],
  ];
  for (const [results, status] of cases) {
    assert.equal((await (await finishAll(t, results)).snapshot()).status, status);
  }
});

test('names are the text after the last separator, shown literally with markup and quotes', async (t) => {
  const tricky = `<img src=x onerror="window.__injected=1">it's "q" &amp; <b>b`;
  const paths = {
    [`/home/u/${tricky}.png`]: `${tricky}.png`,
    'C:\\Users\\u\\photo.JPG': 'photo.JPG',
    '/mixed\\dir/sub\\x.gif': 'x.gif',
    'D:\\a/b\\c/d.jpeg': 'd.jpeg',
  };
  const app = await finishAll(t, Object.fromEntries(Object.keys(paths).map((p) => [p, ok(10, 5)])));
  const snap = await app.snapshot();
  assert.deepEqual(
    snap.rows.map((r) => [r.name, r.title]),
    Object.values(paths).map((n) => [`✔ ${n}`, n]),
  );
  const injected = await app.page.evaluate(() => ({
    flag: window.__injected,
    elements: document.querySelectorAll('#file-items img, #file-items b').length,
  }));
  assert.deepEqual(injected, { flag: undefined, elements: 0 });
  app.assertNoErrors();
});

test('a name whose bytes are not UTF-8 reads as GBK or with U+FFFD, and its path goes back unchanged', async (t) => {
  // The backend escapes each byte that is not UTF-8 as U+F700 + byte.
  const esc = (...bytes) => bytes.map((b) => String.fromCharCode(0xf700 + b)).join('');
  // [path as the page gets it, name shown]
  const cases = [
    [`/g/${esc(0xd5, 0xd5)}\u01AC.jpg`, '照片.jpg'], // GBK D5 D5 C6 AC, its last two bytes valid UTF-8
    [`/g/${esc(0xbe, 0xc9)}_1.png`, '旧_1.png'],
    [`/g/caf${esc(0xe9)}.gif`, 'caf\uFFFD.gif'], // Latin-1: no GBK either
    [`/g/图${esc(0xff)}.jpg`, '图\uFFFD.jpg'],
    [`/g/${esc(0xef, 0x9e, 0x80)}.jpg`, '\uF780.jpg'], // a name that really holds U+F780
    ['/g/\uF77F.png', '\uF77F.png'], // next to the range: no escape
  ];
  const app = await finishAll(t, Object.fromEntries(cases.map(([p]) => [p, 'defer'])));
  const snap = await app.snapshot();
  assert.deepEqual(
    snap.rows.map((r) => [r.name, r.title]),
    cases.map(([, n]) => [n, n]),
  );
  assert.deepEqual(
    (await app.calls('CompressFile')).map((c) => c.args[0]),
    cases.map(([p]) => p),
  );
});

test('each row says what became of its file, and the status counts each kind apart', async (t) => {
  const motion = '/s/motion.jpg';
  const why = `JPEG 图像之后另有数据 (如动态照片的视频、景深图), 保持原样: ${motion}`;
  const kept = (size, extra) => ({
    value: { OriginalSize: size, CompressedSize: size, Ratio: 0, OutputPath: '', ...extra },
  });
  const results = {
    '/s/photo.jpg': ok(1000, 600, '/s/photo.jpg'),
    '/s/anim.gif': ok(1000, 1500, '/s/anim.webp'),
    '/s/same.png': kept(1000, { Unchanged: true, OutputPath: '/s/same.png' }),
    [motion]: kept(3000, { Skipped: true, Reason: why }),
    '/s/bad.png': { error: '坏了' },
  };
  const app = await openPage(t, {
    answers: {
      GetSettings: { value: { ...backendDefaults, threads: 16 } },
      CompressFile: { byPath: results, otherwise: 'defer' },
    },
  });
  assert.equal(await app.page.isDisabled('#btn-clear'), true, 'nothing to clear at load');
  await app.drop(Object.keys(results));
  assert.equal(await app.page.isDisabled('#btn-clear'), false);
  const snap = await app.snapshot();
  const reasons = await app.page.evaluate(() =>
    [...document.querySelectorAll('#file-items .file-reason')].map((c) => [c.textContent, c.title]),
  );
  // [class, name, title, sizes, ratio, state, reason]
  assert.deepEqual(
    snap.rows.map((r, i) => [r.cls, r.name, r.title, r.orig + '/' + r.comp, r.ratio, r.status, reasons[i][0]]),
    [
      ['file-item done-row', '✔ photo.jpg', 'photo.jpg', '1000 B/600 B', '-40.0%', '✓ 完成', ''],
      [
        'file-item done-row',
        '✔ anim.gif → anim.webp',
        'anim.gif\n保存为 /s/anim.webp',
        '1000 B/1.5 KB',
        '+50.0%',
        '⚠ 变大',
        '',
      ],
      ['file-item unchanged-row', 'same.png', 'same.png', '1000 B/1000 B', '-', '已是最小, 保持原样', ''],
      [
        'file-item left-row',
        'motion.jpg',
        'motion.jpg',
        '2.9 KB/2.9 KB',
        '-',
        '跳过',
        'JPEG 图像之后另有数据 (如动态照片的视频、景深图), 保持原样',
      ],
      ['file-item error-row', 'bad.png', 'bad.png', '-/-', '-', '✗ 失败', '坏了'],
    ],
  );
  assert.equal(reasons[3][1], why, 'the whole reason on hover');
  assert.equal(snap.status, '完成 2/5 · 已是最小 1 · 跳过 1 · 失败 1 · 增大 100 B');
  // Listed already, whatever became of them: dropped again, nothing is added.
  await app.drop([motion, '/s/same.png']);
  assert.equal((await app.snapshot()).rows.length, 5);
  await app.click('#btn-clear');
  assert.equal(await app.page.isDisabled('#btn-clear'), true);
  app.assertNoErrors();
});

test('a converted HEIC row names both files and says what the conversion did and left out', async (t) => {
  const note = 'HEIC → JPEG，只转换了主图，未转换: 1 张缩略图';
  const heic = ok(1000, 1500, '/r/IMG_1.jpg');
  heic.value.Note = note;
  const app = await finishAll(t, { '/r/IMG_1.HEIC': heic, '/r/b.jpg': ok(1000, 600) });
  const reasons = await app.page.$$eval('#file-items > *', (rows) => rows.map((r) => r.lastChild.textContent));
  const snap = await app.snapshot();
  assert.deepEqual(
    snap.rows.map((r) => r.name),
    ['✔ IMG_1.HEIC → IMG_1.jpg', '✔ b.jpg'],
  );
  assert.deepEqual(reasons, [note, '']);
});

test('a result made for a limit shows its dimensions under its size and its quality under the saving', async (t) => {
  const limited = (extra) => ({ value: { ...ok(4_000_000, 200_000).value, ...extra } });
  // [answer, under the size, under the saving]
  const cases = [
    [limited({ OutputPath: '/l/a_413x626.jpg', Width: 413, Height: 626, Quality: 72 }), ['413×626'], ['质量 72']],
    [limited({ OutputPath: '/l/b_200KB.png', Width: 1920, Height: 1080 }), ['1920×1080'], []], // a PNG: no JPEG quality
    [limited({ OutputPath: '/l/c_200KB.jpg', Quality: 35 }), [], ['质量 35']],
    [ok(4_000_000, 200_000), [], []],
    [{ error: '无法达到 200 KB', failure: { cause: '无法达到', advice: '', detail: '' } }, [], []],
  ];
  const app = await finishAll(t, Object.fromEntries(cases.map(([answer], i) => [`/l/${i}.jpg`, answer])));
  const shown = await app.page.evaluate(() =>
    [...document.querySelectorAll('#file-items > .file-item')].map((row) => ({
      size: [...row.children[2].querySelectorAll('.row-detail')].map((e) => e.textContent),
      saving: [...row.children[3].querySelectorAll('.row-detail')].map((e) => e.textContent),
      sizeFirst: row.children[2].firstChild.textContent,
      height: row.getBoundingClientRect().height,
    })),
  );
  assert.deepEqual(
    shown.map((r) => [r.size, r.saving]),
    cases.map(([, size, saving]) => [size, saving]),
  );
  // The size itself still leads its cell, and every row keeps the list's row height.
  assert.deepEqual(
    shown.slice(0, 4).map((r) => r.sizeFirst),
    Array(4).fill('195.3 KB'),
  );
  assert.deepEqual(new Set(shown.map((r) => r.height)), new Set([40]));
  app.assertNoErrors();
});
