import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage, backendDefaults, contract } from './harness.mjs';

const openPage = usePage({ before, after });

const fieldIds = ['jpeg-quality', 'png-min', 'png-max', 'gif-lossy', 'thread-count'];
const noLimits = {
  maxSizeKB: 0,
  minSizeKB: 0,
  resizeMode: 'none',
  resizeWidth: 0,
  resizeHeight: 0,
  allowUpscale: false,
  dpi: 0,
};

async function fillAdvanced(app, numbers) {
  await app.click('#tab-advanced');
  for (const [i, id] of fieldIds.entries()) await app.page.fill(`#${id}`, numbers[i]);
}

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
        ...noLimits,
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
        ...noLimits,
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
        ...noLimits,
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
      await fillAdvanced(app, typed.numbers);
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

test('settings the backend refuses stay open with its reason, and compressions keep those in force', async (t) => {
  const app = await openPage(t, { answers: { SaveSettings: 'defer' } });
  const refusal = () =>
    app.page.evaluate(() => {
      const e = document.getElementById('settings-error');
      return e.classList.contains('hidden') ? null : e.textContent;
    });
  await app.click('#btn-settings');
  await app.fillSetting('#thread-count', '2');
  await app.click('#btn-save-settings');
  const [call] = await app.held('SaveSettings');
  assert.equal((await app.snapshot()).modal, true, 'open until the backend has answered');
  await app.settle(call.id, { error: '设置项 dpi 无效: 9999 (应为 0 到 2400 的整数, 0 表示不变)' });
  assert.equal((await app.snapshot()).modal, true);
  assert.equal(await refusal(), '未保存: 设置项 dpi 无效: 9999 (应为 0 到 2400 的整数, 0 表示不变)');
  await app.drop(['/p/a.jpg']);
  assert.equal((await app.calls('CompressFile'))[0].args[1].threads, backendDefaults.threads);

  // Opened again: the settings in force, no old reason.
  await app.page.keyboard.press('Escape');
  await app.click('#btn-settings');
  assert.equal(await refusal(), null);
  assert.equal((await readDialog(app.page)).numbers[4], String(backendDefaults.threads));
  await app.answer('SaveSettings', { value: null });
  await app.fillSetting('#thread-count', '2');
  await app.click('#btn-save-settings');
  assert.equal((await app.snapshot()).modal, false);
  await app.drop(['/p/b.jpg']);
  assert.equal((await app.calls('CompressFile'))[1].args[1].threads, 2);
  app.assertNoErrors();
});

test('closing the dialog without saving keeps the settings', async (t) => {
  for (const closer of ['#btn-close-settings', '#btn-cancel-settings', '.modal-overlay', 'Escape']) {
    await t.test(closer, async (t) => {
      const app = await openPage(t);
      await app.click('#btn-settings');
      await app.fillSetting('#jpeg-quality', '5');
      await app.showTabOf('input[name="outputMode"]');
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
    await fillAdvanced(app, typed);
    // A refused field is shown on its own tab, whichever tab is open.
    await app.click('#tab-general');
    await app.click('#btn-save-settings');
    const shown = await app.page.evaluate(() => ({
      invalid: [...document.querySelectorAll('#settings-modal input.invalid')].map((e) => e.id),
      lines: [...document.querySelectorAll('#settings-modal .setting-hint.invalid')].map((e) => e.textContent),
      focused: document.activeElement.id,
    }));
    assert.deepEqual(shown, { invalid: [refused], lines: [line], focused: refused }, typed.join());
    assert.equal(await app.page.getAttribute('#tab-advanced', 'aria-selected'), 'true');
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

// The limit fields as the dialog shows them.
function readLimits(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      max: $('max-size-kb').value,
      min: $('min-size-kb').value,
      mode: document.querySelector('input[name="resizeMode"]:checked').value,
      width: $('resize-width').value,
      height: $('resize-height').value,
      edgesOn: !$('resize-width').disabled && !$('resize-height').disabled,
      upscaleOn: !$('allow-upscale').disabled,
      sizePreset: $('size-preset').selectedOptions[0].textContent,
      dimsPreset: $('dims-preset').selectedOptions[0].textContent,
    };
  });
}

function limitShown(page) {
  return page.evaluate(() => {
    const e = document.getElementById('size-limit');
    return e.classList.contains('hidden') ? null : e.textContent;
  });
}

test('presets fill the limit fields, which can still be changed, and the window shows what is saved', async (t) => {
  const app = await openPage(t);
  assert.equal(await limitShown(app.page), null);
  await app.click('#btn-settings');
  await app.click('#tab-limits');
  // [preset select, option, the fields it leaves, what the window shows once saved]
  const presets = [
    ['#size-preset', '微信缩略图 ≤ 32 KB', { max: '32', min: '0' }, '限制: ≤ 32 KB'],
    [
      '#dims-preset',
      '一寸 295×413',
      { mode: 'exact', width: '295', height: '413', upscaleOn: false },
      '限制: 295×413 · ≤ 32 KB',
    ],
    ['#size-preset', '≤ 500 KB', { max: '500', min: '0' }, '限制: 295×413 · ≤ 500 KB'],
    ['#dims-preset', '二寸 413×579', { mode: 'exact', width: '413', height: '579' }, '限制: 413×579 · ≤ 500 KB'],
    [
      '#dims-preset',
      '最长边 1920',
      { mode: 'fit', width: '1920', height: '1920', upscaleOn: true },
      '限制: 最长边 1920 · ≤ 500 KB',
    ],
    ['#size-preset', '不限', { max: '0', min: '0' }, '限制: 最长边 1920'],
    ['#dims-preset', '不改变', { mode: 'none', edgesOn: false, upscaleOn: false }, null],
    ['#size-preset', '≤ 200 KB', { max: '200', min: '0' }, '限制: ≤ 200 KB'],
  ];
  for (const [select, label, fields, shown] of presets) {
    await app.page.selectOption(select, { label });
    const read = await readLimits(app.page);
    assert.deepEqual(Object.fromEntries(Object.keys(fields).map((k) => [k, read[k]])), fields, label);
    assert.equal(select === '#size-preset' ? read.sizePreset : read.dimsPreset, label);
    await app.click('#btn-save-settings');
    assert.equal(await limitShown(app.page), shown, label);
    // The label opens the dialog where the limits are.
    await app.click(shown ? '#size-limit' : '#btn-settings');
    if (!shown) await app.click('#tab-limits');
    assert.equal(await app.page.getAttribute('#tab-limits', 'aria-selected'), 'true');
  }
  // Changed by hand: the presets say 自定义, and what is typed is saved.
  await app.page.selectOption('#dims-preset', { label: '一寸 295×413' });
  await app.page.fill('#resize-height', '626');
  await app.page.fill('#min-size-kb', '20');
  await app.page.fill('#dpi', '300');
  assert.deepEqual(
    [(await readLimits(app.page)).dimsPreset, (await readLimits(app.page)).sizePreset],
    ['自定义', '自定义'],
  );
  // A limited result is a new file: the first output choice no longer says it replaces.
  assert.equal(await app.page.textContent('#replace-label'), '保存在原目录');
  await app.click('#btn-save-settings');
  assert.equal(await limitShown(app.page), '限制: 295×626 · 20–200 KB · 300 dpi');
  const saved = (await app.calls('SaveSettings')).at(-1).args[0];
  assert.deepEqual(
    ['maxSizeKB', 'minSizeKB', 'resizeMode', 'resizeWidth', 'resizeHeight', 'allowUpscale', 'dpi'].map((k) => saved[k]),
    [200, 20, 'exact', 295, 626, false, 300],
  );
  await app.drop(['/p/photo.jpg']);
  assert.equal((await app.calls('CompressFile'))[0].args[1].resizeHeight, 626);
  app.assertNoErrors();
});

test('the limit label says every limit in force, in one line', async (t) => {
  const app = await openPage(t);
  const open = contract.constants.settingLimits.resizeWidth.max;
  // [settings beside the defaults, label]
  const cases = [
    [{}, ''],
    [{ maxSizeKB: 200 }, '限制: ≤ 200 KB'],
    [{ minSizeKB: 20 }, '限制: ≥ 20 KB'],
    [
      { resizeMode: 'exact', resizeWidth: 480, resizeHeight: 640, minSizeKB: 20, maxSizeKB: 40 },
      '限制: 480×640 · 20–40 KB',
    ],
    [
      { resizeMode: 'exact', resizeWidth: 413, resizeHeight: 626, maxSizeKB: 200, dpi: 300, format: 3 },
      '限制: 413×626 · ≤ 200 KB · 300 dpi · JPEG',
    ],
    [{ resizeMode: 'fit', resizeWidth: 1920, resizeHeight: 1920 }, '限制: 最长边 1920'],
    [{ resizeMode: 'fit', resizeWidth: 1280, resizeHeight: 720, allowUpscale: true }, '限制: ≤ 1280×720'],
    [{ resizeMode: 'fit', resizeWidth: 800, resizeHeight: open }, '限制: 宽 ≤ 800'],
    [{ resizeMode: 'fit', resizeWidth: open, resizeHeight: 1080 }, '限制: 高 ≤ 1080'],
    [{ resizeMode: 'none', resizeWidth: 413, resizeHeight: 626 }, ''], // sizes kept for later, not in force
    [{ dpi: 300 }, '限制: 300 dpi'],
    [{ format: 3 }, '限制: JPEG'],
    [{ format: 2, maxSizeKB: 100 }, '限制: ≤ 100 KB'],
  ];
  const shown = await app.page.evaluate(
    async ([defaults, cases]) => {
      const { limitText } = await import('/settings_form.js');
      return cases.map(([changes]) => limitText({ ...defaults, ...changes }));
    },
    [backendDefaults, cases],
  );
  assert.deepEqual(
    shown,
    cases.map(([, label]) => label),
  );
  app.assertNoErrors();
});

test('dimensions: an exact size needs both edges, a fit one or both, each within the range', async (t) => {
  const app = await openPage(t);
  const { min, max } = contract.constants.settingLimits.resizeWidth;
  const outside = `请输入 ${min} 到 ${max} 之间的整数`;
  await app.click('#btn-settings');
  // [mode, width, height, field refused, what its line says]
  const cases = [
    ['exact', '295', '', 'resize-height', '精确尺寸要填宽和高'],
    ['exact', '', '', 'resize-width', '精确尺寸要填宽和高'],
    ['fit', '', '', 'resize-width', '请至少填写宽或高'],
    ['fit', '0', '', 'resize-width', outside],
    ['exact', '1.5', '413', 'resize-width', outside],
    ['fit', '1920', String(max + 1), 'resize-height', outside],
  ];
  for (const [mode, width, height, refused, line] of cases) {
    await app.click('#tab-advanced'); // the refusal brings its own tab forward
    await app.showTabOf('#resize-width');
    await app.page.check(`input[name="resizeMode"][value="${mode}"]`);
    await app.page.fill('#resize-width', width);
    await app.page.fill('#resize-height', height);
    await app.click('#tab-general');
    await app.click('#btn-save-settings');
    const marked = await app.page.evaluate(() => ({
      invalid: [...document.querySelectorAll('#settings-modal input.invalid')].map((e) => e.id),
      lines: [...document.querySelectorAll('#settings-modal .setting-hint.invalid')].map((e) => e.textContent),
      focused: document.activeElement.id,
      tab: document.querySelector('.settings-tab[aria-selected="true"]').id,
    }));
    assert.deepEqual(
      marked,
      { invalid: [refused], lines: [line], focused: refused, tab: 'tab-limits' },
      [mode, width, height].join(),
    );
  }
  assert.deepEqual(await app.calls('SaveSettings'), []);

  // A fit of one edge leaves the other open: sent as the largest the backend takes.
  await app.page.check('input[name="resizeMode"][value="fit"]');
  await app.page.fill('#resize-width', '');
  await app.page.fill('#resize-height', '1080');
  await app.click('#btn-save-settings');
  const saved = (await app.calls('SaveSettings'))[0].args[0];
  assert.deepEqual([saved.resizeMode, saved.resizeWidth, saved.resizeHeight], ['fit', max, 1080]);
  assert.equal(await limitShown(app.page), '限制: 高 ≤ 1080');
  await app.click('#size-limit');
  assert.deepEqual(
    [await app.page.inputValue('#resize-width'), await app.page.inputValue('#resize-height')],
    ['', '1080'],
  );
  app.assertNoErrors();
});

test('the choice of cloud files is offered exactly where the backend says the system has them', async (t) => {
  const app = await openPage(t);
  await app.click('#btn-settings');
  const shown = await app.page.isVisible('#include-cloud-files');
  assert.equal(shown, contract.constants.cloudFiles === true);
  app.assertNoErrors();
});

test('while the dialog is open Tab goes round it only, on each tab; it closes back to what opened it', async (t) => {
  const app = await openPage(t);
  const { page } = app;
  const where = () =>
    page.evaluate(() => ({
      id: document.activeElement.id || document.activeElement.name,
      inside: document.getElementById('settings-modal').contains(document.activeElement),
    }));
  for (const tab of ['tab-general', 'tab-advanced']) {
    await page.focus('#btn-settings');
    await page.keyboard.press('Enter');
    assert.equal((await where()).id, 'tab-general');
    if (tab !== 'tab-general') await page.keyboard.press('ArrowLeft');
    assert.equal((await where()).id, tab);
    // Round once and on: every stop inside, and back to the start.
    const seen = [];
    for (let i = 0; i < 30 && (seen.length === 0 || seen.at(-1).id !== tab); i++) {
      await page.keyboard.press('Tab');
      seen.push(await where());
    }
    assert.deepEqual(
      seen.filter((s) => !s.inside),
      [],
    );
    assert.equal(seen.at(-1).id, tab, `round from ${tab}: ${seen.map((s) => s.id)}`);
    assert.ok(seen.some((s) => s.id === 'btn-save-settings'));
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    assert.equal((await where()).id, 'btn-save-settings');
    await page.keyboard.press('Tab');
    assert.equal((await where()).id, 'btn-close-settings');
    await page.keyboard.press('Escape');
    assert.equal((await where()).id, 'btn-settings');
  }
  app.assertNoErrors();
});
