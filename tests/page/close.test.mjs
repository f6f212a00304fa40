// The question before the window closes: what closing does, counted, in the
// mode the files were compressed in; "全部还原并关闭"; Esc and focus on 取消.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage, backendDefaults } from './harness.mjs';

const openPage = usePage({ before, after });

const done = (id) => ({
  value: { OriginalSize: 2048, CompressedSize: 1024, Ratio: 50, OutputPath: '', Undo: 'available', Id: id.repeat(32) },
});

async function askedToClose(t, settings, results, answers = {}) {
  const app = await openPage(t, {
    answers: {
      GetSettings: { value: { ...backendDefaults, threads: 2, ...settings } },
      SelectFiles: { value: Object.keys(results) },
      CompressFile: { byPath: results, otherwise: 'defer' },
      ...answers,
    },
  });
  await app.click('#drop-zone');
  await app.page.evaluate(() => window.__bridge.emit('close-requested'));
  return app;
}

const dialogText = (page) =>
  page.evaluate(() => ({
    title: document.getElementById('close-title').textContent,
    lines: [...document.querySelectorAll('#close-text li')].map((li) => li.textContent),
    revertButton: !document.getElementById('btn-revert-close').classList.contains('hidden'),
    focused: document.activeElement.id,
  }));

test('the dialog says what closing does, with counts, in the mode the files were compressed in', async (t) => {
  const running = { '/p/c.jpg': 'defer', '/p/d.jpg': 'defer', '/p/e.jpg': 'defer' };
  const cases = [
    {
      title: 'in place, with files still to do',
      settings: {},
      results: { '/p/a.jpg': done('a'), '/p/b.jpg': done('b'), ...running },
      lines: [
        '本次替换的 2 个文件将无法再还原，为还原保留的原图会被删除。',
        '尚未完成的 3 个文件将停止压缩，保持原样。',
      ],
    },
    {
      title: 'WebP beside the originals: they stay',
      settings: { format: 1 },
      results: { '/p/a.png': done('a') },
      lines: ['另存的 1 个结果文件会留下，原图不受影响，只是无法再一键撤销。'],
    },
    {
      title: 'a result made for a limit, beside its original in its format',
      settings: { maxSizeKB: 200 },
      results: { '/p/a.jpg': { value: { ...done('a').value, OutputPath: '/p/a_200KB.jpg' } } },
      lines: ['另存的 1 个结果文件会留下，原图不受影响，只是无法再一键撤销。'],
    },
    {
      title: 'where each result went: a JPEG made JPEG in place, a PNG and a HEIC photo beside',
      settings: { format: 3 },
      results: {
        '/p/a.jpg': { value: { ...done('a').value, OutputPath: '/p/a.jpg' } },
        '/p/b.png': { value: { ...done('b').value, OutputPath: '/p/b.jpg' } },
        '/p/c.heic': { value: { ...done('c').value, OutputPath: '/p/c.jpg' } },
      },
      lines: [
        '本次替换的 1 个文件将无法再还原，为还原保留的原图会被删除。',
        '另存的 2 个结果文件会留下，原图不受影响，只是无法再一键撤销。',
      ],
    },
    {
      title: 'files cleared from the list still counted',
      settings: {},
      results: { '/p/a.jpg': done('a') },
      answers: { UndoCount: { value: 3 } },
      lines: ['本次替换的 1 个文件将无法再还原，为还原保留的原图会被删除。', '已从列表清空的 2 个文件也将无法再还原。'],
    },
    {
      title: 'into a custom folder',
      settings: { outputMode: 'custom', outputDir: '/out' },
      results: { '/p/a.png': done('a'), '/p/b.png': done('b') },
      lines: ['另存的 2 个结果文件会留下，原图不受影响，只是无法再一键撤销。'],
    },
  ];
  for (const c of cases) {
    await t.test(c.title, async (t) => {
      const app = await askedToClose(t, c.settings, c.results, c.answers);
      const shown = await dialogText(app.page);
      assert.deepEqual(shown, { title: '关闭窗口？', lines: c.lines, revertButton: true, focused: 'btn-keep-open' });
      assert.doesNotMatch(shown.lines.join(''), /[,?]/, 'full-width punctuation');
      app.assertNoErrors();
    });
  }
});

test('Esc is 取消; "仍然关闭" closes', async (t) => {
  const app = await askedToClose(t, {}, { '/p/a.jpg': done('a') });
  await app.page.keyboard.press('Escape');
  assert.equal(await app.page.isVisible('#close-modal'), false);
  // Asked over the settings dialog, Esc answers the question only.
  await app.click('#btn-settings');
  await app.page.evaluate(() => window.__bridge.emit('close-requested'));
  await app.page.keyboard.press('Escape');
  assert.deepEqual(
    [await app.page.isVisible('#close-modal'), await app.page.isVisible('#settings-modal')],
    [false, true],
  );
  await app.page.keyboard.press('Escape');
  assert.equal(await app.page.isVisible('#settings-modal'), false);
  await app.page.evaluate(() => window.__bridge.emit('close-requested'));
  assert.equal(await app.page.isVisible('#close-modal'), true);
  await app.page.keyboard.press('Enter'); // on 取消, where the focus starts
  assert.equal(await app.page.isVisible('#close-modal'), false);
  assert.equal((await app.calls('CloseWindow')).length, 0);
  await app.page.evaluate(() => window.__bridge.emit('close-requested'));
  await app.click('#btn-close-anyway');
  assert.deepEqual(
    (await app.calls()).filter((c) => ['RevertAll', 'CloseWindow'].includes(c.method)).map((c) => c.method),
    ['CloseWindow'],
  );
  app.assertNoErrors();
});

test('"全部还原并关闭" lets waiting files go, puts every file back, and closes only when all went back', async (t) => {
  const results = { '/p/a.jpg': done('a'), '/p/b.jpg': done('b'), '/p/c.jpg': 'defer', '/p/d.jpg': 'defer' };
  // [files RevertAll put back, whether the window closes]
  for (const [count, closes] of [
    [2, true],
    [1, false],
  ]) {
    await t.test(`${count} put back`, async (t) => {
      const app = await askedToClose(t, { threads: 1 }, results, { RevertAll: { value: count } });
      await app.click('#btn-revert-close');
      const calls = (await app.calls()).filter((c) => ['CancelQueued', 'RevertAll', 'CloseWindow'].includes(c.method));
      assert.deepEqual(
        calls.map((c) => [c.method, ...c.args]),
        [['CancelQueued', ['/p/d.jpg']], ['RevertAll'], ...(closes ? [['CloseWindow']] : [])],
      );
      assert.equal(await app.page.isVisible('#close-modal'), false);
      if (!closes) assert.equal(await app.page.textContent('#toast'), '有 1 个文件未能还原，窗口保持打开');
      app.assertNoErrors();
    });
  }
});

// The ids the focus visits on `presses` of `key`.
async function walk(page, key, presses) {
  const seen = [];
  for (let i = 0; i < presses; i++) {
    await page.keyboard.press(key);
    seen.push(await page.evaluate(() => document.activeElement.id || document.activeElement.tagName));
  }
  return seen;
}

test('Tab and Shift+Tab go round the dialog only, and the focus comes back where it was', async (t) => {
  const app = await askedToClose(t, {}, { '/p/a.jpg': done('a') });
  const { page } = app;
  const around = ['btn-revert-close', 'btn-close-anyway', 'btn-keep-open'];
  assert.deepEqual(await walk(page, 'Tab', 6), [...around, ...around]);
  assert.deepEqual(await walk(page, 'Shift+Tab', 3), ['btn-close-anyway', 'btn-revert-close', 'btn-keep-open']);
  await page.keyboard.press('Escape');

  // Asked over the settings dialog: round this one, then back into the settings.
  await page.focus('#btn-settings');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Tab');
  const inSettings = await page.evaluate(() => document.activeElement.id);
  await page.evaluate(() => window.__bridge.emit('close-requested'));
  await app.settleDown();
  assert.deepEqual(await walk(page, 'Tab', 3), around);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement.id), inSettings);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-settings');
  app.assertNoErrors();
});
