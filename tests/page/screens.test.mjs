// Takes the page's three reference screenshots (at load, after a batch, with
// the settings dialog open) into test-artifacts/page/ and checks the layout
// facts that matter in them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { usePage, backendDefaults, ok } from './harness.mjs';

const openPage = usePage({ before, after });
const artifacts = fileURLToPath(new URL('../../test-artifacts/page/', import.meta.url));
mkdirSync(artifacts, { recursive: true });

const box = (page, selector) =>
  page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  }, selector);

async function shoot(page, name) {
  // Let transitions (the progress fill) come to rest first.
  await page.waitForTimeout(400);
  await page.screenshot({ path: `${artifacts}${name}.png` });
}

test('at load: header, a drop zone filling the main area, footer at the bottom', async (t) => {
  const app = await openPage(t);
  await app.page.waitForFunction(() => document.querySelector('.logo').complete);
  await shoot(app.page, 'load');
  const [header, zone, footer, logo] = await Promise.all(
    ['.header', '#drop-zone', '.footer', '.logo'].map((s) => box(app.page, s)),
  );
  assert.deepEqual([logo.width, logo.height], [32, 32]);
  assert.equal(zone.top, header.bottom + 16);
  assert.equal(zone.bottom, footer.top - 16);
  assert.equal(footer.bottom, 800);
  assert.equal(await app.page.evaluate(() => document.querySelector('.logo').naturalWidth), 463);
  app.assertNoErrors();
});

test('after a batch: rows with badges and states, progress and status on one line each', async (t) => {
  const results = {
    'D:\\相册\\2024 春节\\IMG_20240210_全家福合影留念_高清原图.jpg': ok(4_812_345, 1_633_002),
    '/home/me/Pictures/screenshot-2024-05-01.png': ok(356_120, 251_300),
    '/home/me/Pictures/logo.gif': ok(48_200, 45_100),
    '/home/me/Pictures/banner.png': { error: '压缩失败' },
    '/home/me/Pictures/photo-raw.jpeg': 'defer',
    '/home/me/Pictures/waiting.jpg': 'defer',
  };
  const app = await openPage(t, {
    answers: {
      GetSettings: { value: { ...backendDefaults, threads: 5 } },
      SelectFiles: { value: Object.keys(results) },
      CompressFile: { byPath: results, otherwise: 'defer' },
      IsCompressed: { byPath: { '/home/me/Pictures/old.jpg': { value: true } }, otherwise: { value: false } },
      GetFileInfo: { value: { size: 120_000 } },
    },
  });
  await app.click('#drop-zone');
  await app.drop(['/home/me/Pictures/old.jpg']);
  await shoot(app.page, 'batch');
  const snap = await app.snapshot();
  assert.equal(snap.status, '压缩中 5/7 · 失败 1');
  assert.equal(snap.percent, '71%');
  const layout = await app.page.evaluate(() => {
    const buttons = [...document.querySelectorAll('.footer-left .btn:not(.hidden)')].map((b) =>
      b.getBoundingClientRect(),
    );
    const status = document.getElementById('status-text');
    return {
      buttonTops: buttons.map((b) => b.top),
      buttonHeights: buttons.map((b) => b.height),
      statusLines: Math.round(
        status.getBoundingClientRect().height / parseFloat(getComputedStyle(status).lineHeight || 16),
      ),
      pageWidth: document.documentElement.scrollWidth,
      rowHeights: [...document.querySelectorAll('.file-item')].map((r) => r.getBoundingClientRect().height),
    };
  });
  assert.equal(new Set(layout.buttonTops).size, 1, 'footer buttons on one line');
  assert.equal(new Set(layout.buttonHeights).size, 1);
  assert.ok(layout.pageWidth <= 490);
  assert.deepEqual(new Set(layout.rowHeights), new Set([40]));
  app.assertNoErrors();
});

test('settings dialog: 420 pixels wide, centred, whole without scrolling on every tab', async (t) => {
  const app = await openPage(t, {
    answers: {
      GetSettings: {
        value: {
          ...backendDefaults,
          outputMode: 'custom',
          outputDir: '/home/me/Pictures/compressed',
          resizeMode: 'exact',
          resizeWidth: 413,
          resizeHeight: 626,
          maxSizeKB: 200,
        },
      },
    },
  });
  await app.click('#btn-settings');
  const scrolls = () =>
    app.page.evaluate(() => {
      const el = document.querySelector('.modal-content');
      return el.scrollHeight > el.clientHeight;
    });
  const panels = [];
  for (const tab of ['general', 'limits', 'advanced']) {
    await app.click(`#tab-${tab}`);
    await shoot(app.page, tab === 'general' ? 'settings' : `settings-${tab}`);
    const panel = await box(app.page, '.modal-content');
    assert.equal(panel.width, 420);
    assert.ok(Math.abs(panel.left + panel.width / 2 - 245) <= 1);
    assert.ok(Math.abs(panel.top + panel.height / 2 - 400) <= 1);
    assert.equal(await scrolls(), false, tab);
    panels.push(panel.height);
  }
  // One height for every tab: switching does not make the dialog jump.
  assert.equal(new Set(panels).size, 1, `heights ${panels}`);
  // Whole at the smallest window too.
  await app.page.setViewportSize({ width: 400, height: 600 });
  for (const tab of ['general', 'limits', 'advanced']) {
    await app.click(`#tab-${tab}`);
    assert.equal(await scrolls(), false, `${tab} at 400×600`);
  }
  app.assertNoErrors();
});
