import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage, backendDefaults, contract } from './harness.mjs';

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
      cloud: document.getElementById('include-cloud-files').checked,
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
    cloud: false,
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
          includeCloudFiles: true,
        },
      },
      shown: {
        mode: 'custom',
        dir: '/out',
        dirRow: true,
        format: '2',
        keepTime: false,
        cloud: true,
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
      { mode: 'custom', format: '1', keepTime: false, cloud: true, numbers: ['', '0', '0', '0', ''] },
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
        maxSizeKB: 0,
        minSizeKB: 0,
        includeCloudFiles: true,
      },
    ],
    [
      // The backend keeps a folder from an earlier "custom" save; "replace" does not send it.
      { ...backendDefaults, outputDir: '/earlier' },
      { mode: 'replace', format: '2', keepTime: true, cloud: false, numbers: ['1', ' 40 ', '40', '0', '1'] },
      {
        outputMode: 'replace',
        outputDir: '',
        format: 2,
        keepModifiedTime: true,
        jpegQuality: 1,
        pngQualityMin: 40,
        pngQualityMax: 40,
        gifLossy: 0,
        threads: 1,
        maxSizeKB: 0,
        minSizeKB: 0,
        includeCloudFiles: false,
      },
    ],
    [
      // Unchecked in the backend's settings, checked again in the dialog.
      { ...backendDefaults, outputDir: '/earlier', keepModifiedTime: false },
      { mode: 'custom', format: '0', keepTime: true, cloud: false, numbers: ['100', '5', '95', '200', '16'] },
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
        maxSizeKB: 0,
        minSizeKB: 0,
        includeCloudFiles: false,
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
      // Offered only where the system has cloud files; the form keeps its value either way.
      await app.page.evaluate((on) => (document.getElementById('include-cloud-files').checked = on), typed.cloud);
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
  for (const closer of ['#btn-close-settings', '#btn-cancel-settings', '.modal-overlay', 'Escape']) {
    await t.test(closer, async (t) => {
      const app = await openPage(t);
      await app.click('#btn-settings');
      await app.page.fill('#jpeg-quality', '5');
      await app.page.check('input[name="outputMode"][value="custom"]');
      // The overlay lies under the panel; click it in a corner.
      if (closer === 'Escape') await app.page.keyboard.press('Escape');
      else await app.page.click(closer, closer === '.modal-overlay' ? { position: { x: 5, y: 5 } } : {});
      assert.equal((await app.snapshot()).modal, false);
      await app.click('#btn-settings');
      assert.deepEqual(await readDialog(app.page), {
        mode: 'replace',
        dir: '',
        dirRow: false,
        format: '0',
        keepTime: true,
        cloud: false,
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

test("the backend's ranges are shown and a number outside them is not saved", async (t) => {
  const limits = contract.constants.settingLimits;
  const app = await openPage(t);
  await app.click('#btn-settings');
  const labels = await app.page.evaluate(
    (ids) => ids.map((id) => document.querySelector(`label[for=${id}]`).textContent),
    fieldIds,
  );
  const range = (key) => `(${limits[key].min}-${limits[key].max})`;
  assert.deepEqual(labels, [
    `JPEG 质量 ${range('jpegQuality')}`,
    `PNG 质量下限 ${range('pngQualityMin')}`,
    `PNG 质量上限 ${range('pngQualityMax')}`,
    `GIF 有损级别 ${range('gifLossy')}`,
    `并行线程数 ${range('threads')}`,
  ]);
  const outside = (key) => `请输入 ${limits[key].min} 到 ${limits[key].max} 之间的整数`;
  // [typed (jpeg, png min, png max, gif, threads), field refused, what its line says]
  const cases = [
    [['150', '10', '98', '30', '4'], 'jpeg-quality', outside('jpegQuality')],
    [['0', '10', '98', '30', '4'], 'jpeg-quality', outside('jpegQuality')],
    [['67', '90', '40', '30', '4'], 'png-min', '下限不能高于上限（40）'],
    [['67', '10', '101', '30', '4'], 'png-max', outside('pngQualityMax')],
    [['67', '10', '98', '7.9', '4'], 'gif-lossy', outside('gifLossy')],
    [['67', '10', '98', '30', '64'], 'thread-count', outside('threads')],
  ];
  for (const [typed, refused, line] of cases) {
    for (const [i, id] of fieldIds.entries()) await app.page.fill(`#${id}`, typed[i]);
    await app.click('#btn-save-settings');
    const shown = await app.page.evaluate(() => ({
      invalid: [...document.querySelectorAll('#settings-modal input.invalid')].map((e) => e.id),
      lines: [...document.querySelectorAll('#settings-modal .setting-hint.invalid')].map((e) => e.textContent),
      focused: document.activeElement.id,
    }));
    assert.deepEqual(shown, { invalid: [refused], lines: [line], focused: refused }, typed.join());
    assert.equal((await app.snapshot()).modal, true);
  }
  assert.deepEqual(await app.calls('SaveSettings'), []);
  // Put right, it saves, and the field's own line is back.
  await app.page.fill('#thread-count', '16');
  await app.click('#btn-save-settings');
  assert.equal((await app.calls('SaveSettings'))[0].args[0].threads, 16);
  await app.click('#btn-settings');
  assert.equal(await app.page.locator('#settings-modal .invalid').count(), 0);
  app.assertNoErrors();
});

test('恢复默认 fills in the defaults without saving; each field says what it does', async (t) => {
  const loaded = {
    ...backendDefaults,
    outputMode: 'custom',
    outputDir: '/out',
    format: 2,
    jpegQuality: 90,
    threads: 2,
  };
  const app = await openPage(t, { answers: { GetSettings: { value: loaded } } });
  await app.click('#btn-settings');
  const hints = await app.page.evaluate(() =>
    [...document.querySelectorAll('.advanced-grid .setting-hint')].map((e) => e.textContent),
  );
  assert.equal(hints.length, fieldIds.length);
  assert.ok(hints.every((h) => h.length > 0));
  assert.match(hints[3], /无损/); // what a GIF lossy level of 0 means
  await app.click('#btn-reset-settings');
  assert.deepEqual(await readDialog(app.page), {
    mode: 'replace',
    dir: '/out',
    dirRow: false,
    format: String(backendDefaults.format),
    keepTime: true,
    cloud: false,
    numbers: fieldIds.map((id, i) =>
      String(backendDefaults[['jpegQuality', 'pngQualityMin', 'pngQualityMax', 'gifLossy', 'threads'][i]]),
    ),
  });
  assert.deepEqual(await app.calls('SaveSettings'), []);
  await app.click('#btn-save-settings');
  assert.deepEqual((await app.calls('SaveSettings'))[0].args[0], { ...backendDefaults, outputDir: '' });
  app.assertNoErrors();
});

test('in WebP mode the first output choice says that the original stays', async (t) => {
  const app = await openPage(t, { answers: { GetSettings: { value: { ...backendDefaults, format: 1 } } } });
  await app.click('#btn-settings');
  const label = () => app.page.textContent('input[value=replace] + span');
  assert.equal(await label(), '保存在原目录');
  for (const [format, text] of [
    ['0', '原目录替换原图'],
    ['2', '保存在原目录'],
  ]) {
    await app.page.selectOption('#format-select', format);
    assert.equal(await label(), text);
  }
  app.assertNoErrors();
});

test('a size limit: presets fill the fields, the window shows it, and a row its quality', async (t) => {
  const app = await openPage(t, {
    answers: {
      SelectFiles: { value: ['/p/photo.jpg'] },
      CompressFile: {
        value: {
          OriginalSize: 900000,
          CompressedSize: 201000,
          Ratio: 77.7,
          OutputPath: '/p/photo_200KB.jpg',
          Undo: 'none',
          Id: 'r1',
          Quality: 72,
        },
      },
    },
  });
  const limitShown = () =>
    app.page.evaluate(() => {
      const e = document.getElementById('size-limit');
      return e.classList.contains('hidden') ? null : e.textContent;
    });
  assert.equal(await limitShown(), null);
  await app.click('#btn-settings');
  // [preset, max, min, what the window shows once saved]
  const presets = [
    ['微信缩略图 ≤ 32 KB', '32', '0', '限制: ≤ 32 KB'],
    ['≤ 500 KB', '500', '0', '限制: ≤ 500 KB'],
    ['不限', '0', '0', null],
    ['≤ 200 KB', '200', '0', '限制: ≤ 200 KB'],
  ];
  for (const [label, max, min, shown] of presets) {
    await app.page.selectOption('#size-preset', { label });
    assert.equal(await app.page.inputValue('#max-size-kb'), max, label);
    assert.equal(await app.page.inputValue('#min-size-kb'), min, label);
    await app.click('#btn-save-settings');
    assert.equal(await limitShown(), shown, label);
    await app.click('#btn-settings');
  }
  // The smallest above the largest is refused beside its field.
  await app.page.fill('#min-size-kb', '300');
  await app.click('#btn-save-settings');
  const refused = await app.page.evaluate(() =>
    [...document.querySelectorAll('#settings-modal .setting-hint.invalid')].map((e) => e.textContent),
  );
  assert.deepEqual(refused, ['最小不能大于最大（200 KB）']);
  await app.page.fill('#min-size-kb', '20');
  assert.equal(await app.page.$eval('#size-preset', (e) => e.selectedOptions[0].textContent), '自定义');
  await app.click('#btn-save-settings');
  assert.equal(await limitShown(), '限制: 20–200 KB');
  const saved = (await app.calls('SaveSettings')).at(-1).args[0];
  assert.deepEqual([saved.maxSizeKB, saved.minSizeKB], [200, 20]);

  await app.click('#drop-zone');
  await app.page.waitForFunction(() => document.querySelector('#file-items')?.textContent.includes('质量 72'));
  const name = await app.page.evaluate(() => document.querySelector('#file-items .file-item').firstChild.textContent);
  assert.match(name, /photo\.jpg → photo_200KB\.jpg（质量 72）/);
  app.assertNoErrors();
});

test('the choice of cloud files is offered exactly where the backend says the system has them', async (t) => {
  const app = await openPage(t);
  await app.click('#btn-settings');
  const shown = await app.page.isVisible('#include-cloud-files');
  assert.equal(shown, contract.constants.cloudFiles === true);
  app.assertNoErrors();
});
