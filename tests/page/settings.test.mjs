import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage, backendDefaults } from './harness.mjs';

const openPage = usePage({ before, after });

const fieldIds = ['jpeg-quality', 'png-min', 'png-max', 'gif-lossy', 'thread-count'];

function readDialog(page) {
  return page.evaluate(
    (ids) => ({
      mode: document.querySelector('input[name="outputMode"]:checked').value,
      dir: document.getElementById('custom-dir').value,
      dirRow: !document.getElementById('custom-dir-row').classList.contains('hidden'),
      format: document.getElementById('format-select').value,
      keepTime: document.getElementById('keep-modified-time').checked,
      numbers: ids.map((id) => document.getElementById(id).value),
    }),
    fieldIds,
  );
}

test('the dialog is filled from the settings in force', async (t) => {
  // The dialog as the built-in settings fill it.
  const builtInShown = {
    mode: 'replace',
    dir: '',
    dirRow: false,
    format: '0',
    keepTime: true,
    numbers: ['67', '10', '98', '30', '4'],
  };
  const cases = [
    {
      title: 'loaded from the backend, threads 0 shown as 4',
      answer: {
        value: {
          outputMode: 'custom',
          outputDir: '/out',
          format: 2,
          jpegQuality: 80,
          pngQualityMin: 0,
          pngQualityMax: 90,
          gifLossy: 0,
          threads: 0,
          keepModifiedTime: false,
        },
      },
      shown: {
        mode: 'custom',
        dir: '/out',
        dirRow: true,
        format: '2',
        keepTime: false,
        numbers: ['80', '0', '90', '0', '4'],
      },
    },
    {
      title: 'settings without the time key keep times',
      answer: {
        value: {
          outputMode: 'replace',
          outputDir: '',
          format: 0,
          jpegQuality: 67,
          pngQualityMin: 10,
          pngQualityMax: 98,
          gifLossy: 30,
          threads: 4,
        },
      },
      shown: builtInShown,
    },
    {
      title: 'built-in settings kept when the backend fails',
      answer: { error: '读取失败' },
      shown: builtInShown,
    },
  ];
  for (const { title, answer, shown } of cases) {
    await t.test(title, async (t) => {
      const app = await openPage(t, { answers: { GetSettings: answer } });
      await app.click('#btn-settings');
      assert.equal((await app.snapshot()).modal, true);
      assert.deepEqual(await readDialog(app.page), shown);
      app.assertNoErrors();
    });
  }
});

test('保存 reads the form as typed and later compressions use it', async (t) => {
  // [settings in force, what is chosen and typed, what is sent]
  const cases = [
    [
      { ...backendDefaults, outputMode: 'custom', outputDir: '/out' },
      { mode: 'custom', format: '1', keepTime: false, numbers: ['', '0', '0', '0', '0'] },
      {
        outputMode: 'custom',
        outputDir: '/out',
        format: 1,
        keepModifiedTime: false,
        jpegQuality: 67,
        pngQualityMin: 0,
        pngQualityMax: 0,
        gifLossy: 0,
        threads: 4,
      },
    ],
    [
      // The backend keeps a folder from an earlier "custom" save; "replace" does not send it.
      { ...backendDefaults, outputDir: '/earlier' },
      { mode: 'replace', format: '2', keepTime: true, numbers: ['0', '-4', '150', '7.9', '-3'] },
      {
        outputMode: 'replace',
        outputDir: '',
        format: 2,
        keepModifiedTime: true,
        jpegQuality: 67,
        pngQualityMin: -4,
        pngQualityMax: 150,
        gifLossy: 7,
        threads: -3,
      },
    ],
    [
      // Unchecked in the backend's settings, checked again in the dialog.
      { ...backendDefaults, outputDir: '/earlier', keepModifiedTime: false },
      { mode: 'custom', format: '0', keepTime: true, numbers: ['100', '5', '95', '200', '16'] },
      {
        outputMode: 'custom',
        outputDir: '/earlier',
        format: 0,
        keepModifiedTime: true,
        jpegQuality: 100,
        pngQualityMin: 5,
        pngQualityMax: 95,
        gifLossy: 200,
        threads: 16,
      },
    ],
  ];
  for (const [loaded, typed, sent] of cases) {
    await t.test(JSON.stringify(typed), async (t) => {
      const app = await openPage(t, {
        answers: { GetSettings: { value: loaded }, SelectFiles: { value: ['/a.png', '/b.png', '/c.png'] } },
      });
      await app.click('#btn-settings');
      await app.page.check(`input[name="outputMode"][value="${typed.mode}"]`);
      await app.page.selectOption('#format-select', typed.format);
      await app.page.setChecked('#keep-modified-time', typed.keepTime);
      for (const [i, id] of fieldIds.entries()) await app.page.fill(`#${id}`, typed.numbers[i]);
      await app.click('#btn-save-settings');
      assert.deepEqual(
        (await app.calls('SaveSettings')).map((c) => c.args),
        [[sent]],
      );
      assert.equal((await app.snapshot()).modal, false);

      await app.click('#drop-zone');
      const compress = await app.calls('CompressFile');
      assert.deepEqual(compress[0].args[1], sent);
      // The thread count is the backend's to apply: every file is sent.
      assert.equal(compress.length, 3);
      app.assertNoErrors();
    });
  }
});

test('自定义目录 is not saved without a folder, and the dialog says so beside the field', async (t) => {
  const app = await openPage(t, { answers: { SelectDirectory: { value: '/photos/out' } } });
  const errorShown = () => app.page.isVisible('#custom-dir-error');
  await app.click('#btn-settings');
  await app.page.check('input[name="outputMode"][value="custom"]');
  assert.equal(await errorShown(), false);
  await app.click('#btn-save-settings');
  assert.equal((await app.snapshot()).modal, true);
  assert.equal(await errorShown(), true);
  assert.equal(await app.page.textContent('#custom-dir-error'), '请先点击“浏览”选择输出目录。');
  assert.deepEqual(await app.calls('SaveSettings'), []);
  // Switching back to replacing, or choosing a folder, takes the message away.
  await app.page.check('input[name="outputMode"][value="replace"]');
  await app.page.check('input[name="outputMode"][value="custom"]');
  assert.equal(await errorShown(), false);
  await app.click('#btn-save-settings');
  await app.click('#btn-browse');
  assert.equal(await errorShown(), false);
  await app.click('#btn-save-settings');
  assert.equal((await app.snapshot()).modal, false);
  const saved = await app.calls('SaveSettings');
  assert.deepEqual(
    saved.map((c) => [c.args[0].outputMode, c.args[0].outputDir]),
    [['custom', '/photos/out']],
  );
  app.assertNoErrors();
});

test('the dialog closes when saving fails, but only once the backend has answered', async (t) => {
  const app = await openPage(t, { answers: { SaveSettings: 'defer' } });
  await app.click('#btn-settings');
  await app.page.fill('#thread-count', '2');
  await app.click('#btn-save-settings');
  assert.equal((await app.snapshot()).modal, true);
  const [call] = await app.held('SaveSettings');
  await app.settle(call.id, { error: '保存失败' });
  assert.equal((await app.snapshot()).modal, false);
  await app.click('#btn-settings');
  assert.equal((await readDialog(app.page)).numbers[4], '2');
  app.assertNoErrors();
});

test('closing the dialog without saving keeps the settings', async (t) => {
  for (const closer of ['#btn-close-settings', '#btn-cancel-settings', '.modal-overlay']) {
    await t.test(closer, async (t) => {
      const app = await openPage(t);
      await app.click('#btn-settings');
      await app.page.fill('#jpeg-quality', '5');
      await app.page.check('input[name="outputMode"][value="custom"]');
      // The overlay lies under the panel; click it in a corner.
      await app.page.click(closer, closer === '.modal-overlay' ? { position: { x: 5, y: 5 } } : {});
      assert.equal((await app.snapshot()).modal, false);
      await app.click('#btn-settings');
      assert.deepEqual(await readDialog(app.page), {
        mode: 'replace',
        dir: '',
        dirRow: false,
        format: '0',
        keepTime: true,
        numbers: ['67', '10', '98', '30', '4'],
      });
      assert.deepEqual(await app.calls('SaveSettings'), []);
      app.assertNoErrors();
    });
  }
});

test('the folder row follows the radios and 浏览 writes a chosen folder', async (t) => {
  const app = await openPage(t, { answers: { SelectDirectory: 'defer' } });
  await app.click('#btn-settings');
  await app.page.check('input[name="outputMode"][value="custom"]');
  assert.equal(await app.page.isVisible('#custom-dir-row'), true);
  // [answer of the folder dialog, folder shown afterwards]
  for (const [outcome, shown] of [
    [{ value: '/photos/out' }, '/photos/out'],
    [{ value: '' }, '/photos/out'],
    [{ error: '对话框错误' }, '/photos/out'],
    [{ value: '/其他' }, '/其他'],
  ]) {
    await app.click('#btn-browse');
    const [call] = await app.held('SelectDirectory');
    await app.settle(call.id, outcome);
    assert.equal(await app.page.inputValue('#custom-dir'), shown, JSON.stringify(outcome));
  }
  await app.page.check('input[name="outputMode"][value="replace"]');
  assert.equal(await app.page.isVisible('#custom-dir-row'), false);
  await app.page.check('input[name="outputMode"][value="custom"]');
  await app.click('#btn-save-settings');
  assert.deepEqual((await app.calls('SaveSettings'))[0].args[0].outputDir, '/其他');
  app.assertNoErrors();
});
