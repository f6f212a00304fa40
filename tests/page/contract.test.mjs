// What the page takes from the backend instead of keeping copies: the method
// names, the default settings and their ranges, and the image extensions.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage, contract, defaultAnswers } from './harness.mjs';

const openPage = usePage({ before, after });

test('the fake backend answers exactly the methods of the bridge table, and the page sees those', async (t) => {
  assert.deepEqual(Object.keys(defaultAnswers).sort(), [...contract.methods].sort());
  const app = await openPage(t);
  assert.deepEqual(await app.page.evaluate(() => Object.keys(window.App)), contract.methods);
  app.assertNoErrors();
});

test('the settings dialog shows the backend defaults and ranges', async (t) => {
  const { settingDefaults: defaults, settingLimits: limits } = contract.constants;
  const app = await openPage(t, { answers: { GetSettings: { error: 'unavailable' } } });
  await app.click('#btn-settings');
  const fields = {
    'jpeg-quality': 'jpegQuality',
    'png-min': 'pngQualityMin',
    'png-max': 'pngQualityMax',
    'gif-lossy': 'gifLossy',
    'thread-count': 'threads',
    dpi: 'dpi',
  };
  const shown = await app.page.evaluate(
    (ids) =>
      Object.fromEntries(
        ids.map((id) => {
          const field = document.getElementById(id);
          return [
            id,
            {
              value: field.value,
              min: field.min,
              max: field.max,
              label: document.querySelector(`label[for="${id}"]`).textContent,
            },
          ];
        }),
      ),
    Object.keys(fields),
  );
  for (const [id, key] of Object.entries(fields)) {
    assert.deepEqual(
      [shown[id].value, shown[id].min, shown[id].max],
      [String(defaults[key]), String(limits[key].min), String(limits[key].max)],
      id,
    );
    // A range written into a label must be the backend's.
    const written = shown[id].label.match(/\((\d+)-(\d+)\)/);
    if (written) assert.deepEqual([Number(written[1]), Number(written[2])], [limits[key].min, limits[key].max], id);
  }
  assert.deepEqual(
    [shown['jpeg-quality'].label, shown['thread-count'].label],
    ['JPEG 质量 (1-100)', '并行线程数 (1-16)'],
  );

  // An empty field saves the backend's default.
  for (const id of Object.keys(fields)) await app.fillSetting(`#${id}`, '');
  await app.click('#btn-save-settings');
  const [save] = await app.calls('SaveSettings');
  for (const [id, key] of Object.entries(fields)) assert.equal(save.args[0][key], defaults[key], id);
  app.assertNoErrors();
});

test('a drop is taken by the backend image extensions, in any letter case', async (t) => {
  const app = await openPage(t);
  const wanted = contract.constants.imageExtensions.flatMap((ext) => [`/p/a${ext}`, `/p/B${ext.toUpperCase()}`]);
  await app.drop([...wanted, '/p/c.bmp', '/p/d.webp', '/p/jpg', '/p/e.jpg.txt']);
  assert.deepEqual(
    (await app.calls('CompressFile')).map((c) => c.args[0]),
    wanted,
  );
  assert.deepEqual(
    (await app.snapshot()).rows.map((r) => r.title),
    wanted.map((p) => p.slice(3)),
  );
  app.assertNoErrors();
});
