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
    [1000, 1100, '--10.0%', 'ratio-bad'], // larger than the original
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

test('the saving in the status text is summed over files, larger results counting as none', async (t) => {
  const snap = await (
    await finishAll(t, {
      '/t/a.png': ok(3 * 1024 * 1024, 1024 * 1024),
      '/t/b.png': ok(1000, 1500),
      '/t/c.png': { error: 'x' },
      '/t/d.png': ok(512 * 1024, 0),
    })
  ).snapshot();
  assert.equal(snap.status, '完成 3/4 · 失败 1 · 节省 2.5 MB');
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
