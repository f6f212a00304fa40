// Nothing is cut or overlaps at the narrowest (400), the default (490) and a
// wide (1100) window, in either theme: rows in every state, the footer, the
// comparison's header and the dialogs. Screenshots of each are kept in
// test-artifacts/page/fit-<width>-<theme>-*.png.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { usePage, backendDefaults, ok } from './harness.mjs';

const openPage = usePage({ before, after });
const artifacts = fileURLToPath(new URL('../../test-artifacts/page/', import.meta.url));
mkdirSync(artifacts, { recursive: true });
const logo = fileURLToPath(new URL('../../page/logo.png', import.meta.url));

const KB = 1024;
const result = (orig, comp, extra = {}) => ({
  value: { ...ok(orig, comp).value, Undo: 'available', Id: '', ...extra },
});
// The widest texts each column can hold.
const results = {
  '/home/me/旅行/2024 春节/IMG_20240210_全家福合影留念_高清原图.jpg': result(1023.9 * KB, 1023.4 * KB, {
    Id: 'a'.repeat(32),
  }),
  '/home/me/旅行/anim.gif': result(179_000, 871_372, { OutputPath: '/home/me/旅行/anim.webp', Undo: 'none' }),
  '/home/me/旅行/same.png': result(4_812_345, 4_812_345, { Unchanged: true, Undo: 'none' }),
  '/home/me/旅行/motion.jpg': result(3_000_000, 3_000_000, {
    Skipped: true,
    Reason: 'JPEG 图像之后另有数据 (如动态照片的视频、景深图), 保持原样: /home/me/旅行/motion.jpg',
  }),
  '/home/me/旅行/broken.png': { error: 'pngquant 压缩失败: 不是 PNG 文件，或文件已损坏' },
  '/home/me/旅行/back.jpg': result(2_000_000, 600_000, { Id: 'b'.repeat(32) }),
  '/home/me/旅行/good.jpg': result(999_999_999, 9_999_999, { Id: 'c'.repeat(32) }),
  // Made for a limit: its dimensions and quality under its size and saving.
  '/home/me/旅行/证件照.jpg': result(4_812_345, 1023.9 * KB, {
    OutputPath: '/home/me/旅行/证件照_1920x1280.jpg',
    Width: 1920,
    Height: 1280,
    Quality: 100,
    Undo: 'none',
    Id: 'd'.repeat(32),
  }),
};
// Every kind of limit at once: the longest label the header shows.
const allLimits = {
  resizeMode: 'exact',
  resizeWidth: 1920,
  resizeHeight: 1280,
  minSizeKB: 1000,
  maxSizeKB: 2000,
  dpi: 300,
  format: 3,
};

// Texts in these parts that are wider than their box, or reach out of the
// part; a text cut with an ellipsis that shows it whole on hover is meant.
function overflowing(selectors) {
  const found = [];
  for (const part of document.querySelectorAll(selectors)) {
    const outer = part.getBoundingClientRect();
    if (outer.width === 0) continue;
    for (const el of [part, ...part.querySelectorAll('*')]) {
      const box = el.getBoundingClientRect();
      if (box.width === 0 || getComputedStyle(el).visibility === 'hidden') continue;
      const text = el.textContent.trim();
      const ellipsis = getComputedStyle(el).textOverflow === 'ellipsis' && el.title !== '';
      const name = `${el.id || el.className || el.tagName} "${text.slice(0, 24)}"`;
      if (el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0 && !ellipsis) found.push(`${name} is cut`);
      if (box.left < outer.left - 1 || box.right > outer.right + 1) found.push(`${name} leaves ${part.className}`);
    }
  }
  return found;
}

// Boxes of the footer's parts that overlap one another.
function footerOverlaps() {
  const parts = [...document.querySelectorAll('.footer-left .btn:not(.hidden), #status-text')];
  const boxes = parts.map((p) => p.getBoundingClientRect());
  const found = [];
  boxes.forEach((a, i) =>
    boxes.slice(i + 1).forEach((b, j) => {
      if (a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1)
        found.push(`${parts[i].textContent.trim()} / ${parts[i + j + 1].textContent.trim()}`);
    }),
  );
  return found;
}

async function shoot(page, name) {
  await page.waitForTimeout(350); // the progress fill comes to rest
  await page.screenshot({ path: `${artifacts}${name}.png` });
}

// The colour at the middle of an element as the screen shows it.
async function middleColour(page, selector) {
  const png = await page.locator(selector).screenshot();
  return page.evaluate(async (data) => {
    const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${data}`)).blob());
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d');
    context.drawImage(bitmap, 0, 0);
    return [...context.getImageData(bitmap.width >> 1, bitmap.height >> 1, 1, 1).data.slice(0, 3)];
  }, png.toString('base64'));
}
const luminance = ([r, g, b]) => (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;

for (const width of [400, 490, 1100]) {
  for (const scheme of ['light', 'dark']) {
    test(`${width} pixels, ${scheme}: rows, footer, comparison header and dialogs fit`, async (t) => {
      const app = await openPage(t, {
        answers: {
          GetSettings: { value: { ...backendDefaults, threads: 16, ...allLimits } },
          CompressFile: { byPath: results, otherwise: 'defer' },
          IsCompressed: { byPath: { '/home/me/旅行/old.jpg': { value: true } }, otherwise: { value: false } },
          GetFileInfo: { value: { size: 120_000 } },
          UndoPossible: { value: true }, // "全部还原" shows in the footer too
        },
      });
      await app.page.setViewportSize({ width, height: 700 });
      // The comparison's pictures: any small picture will do here.
      await app.page.route('**/session-image/**', (route) => route.fulfill({ path: logo }));
      await app.page.emulateMedia({ colorScheme: scheme });
      await app.drop([...Object.keys(results), '/home/me/旅行/old.jpg']);
      await app.page.evaluate((id) => window.__bridge.emit('file-reverted', [id]), 'b'.repeat(32));
      const name = `fit-${width}-${scheme}`;
      await shoot(app.page, `${name}-rows`);
      assert.deepEqual(await app.page.evaluate(overflowing, '.header, .list-header, .file-item, .footer'), []);
      // The limits whole, not only on hover, and the header no taller for them.
      const label = await app.page.$eval('#size-limit', (e) => [
        e.textContent,
        e.scrollWidth <= e.clientWidth && e.scrollHeight <= e.clientHeight,
        e.getBoundingClientRect().height <= document.getElementById('btn-settings').getBoundingClientRect().height,
      ]);
      assert.deepEqual(label, ['限制: 1920×1280 · 1000–2000 KB · 300 dpi · JPEG', true, true]);
      assert.deepEqual(await app.page.evaluate(footerOverlaps), []);
      assert.equal(await app.page.isVisible('#btn-revert-all'), true);
      assert.ok(await app.page.evaluate(() => document.documentElement.scrollWidth <= innerWidth));

      // "还原" on one line, over the whole state cell.
      await app.page.hover('#file-items > .file-item:nth-child(7) .col-size');
      const revert = await app.page.evaluate(() => {
        const button = document.getElementById('row-revert').getBoundingClientRect();
        const state = document
          .querySelector('#file-items > .file-item:nth-child(7)')
          .children[4].getBoundingClientRect();
        return { height: button.height, covers: button.left <= state.left + 1 && button.right >= state.right - 1 };
      });
      assert.ok(revert.height < 30, `还原 is ${revert.height} pixels high`);
      assert.equal(revert.covers, true);

      await app.click('#btn-settings');
      for (const tab of ['advanced', 'limits', 'general']) {
        await app.click(`#tab-${tab}`);
        await shoot(app.page, `${name}-settings-${tab}`);
        assert.deepEqual(await app.page.evaluate(overflowing, '.modal-content'), [], tab);
      }
      // An unselected radio reads as empty: the surface shows through its middle.
      const [unselected, selected] = await Promise.all(
        ['replace', 'custom'].map((v) => middleColour(app.page, `input[value=${v}]`)),
      );
      await app.page.check('input[value=custom]');
      const custom = await middleColour(app.page, 'input[value=custom]');
      const surface = luminance(scheme === 'dark' ? [30, 30, 32] : [255, 255, 255]);
      assert.ok(Math.abs(luminance(selected) - surface) < 0.1, `unselected middle ${selected}`);
      assert.ok(Math.abs(luminance(custom) - surface) > 0.15, `selected middle ${custom}`);
      assert.notDeepEqual(unselected, selected);
      await app.page.keyboard.press('Escape');

      await app.page.evaluate(() => window.__bridge.emit('close-requested'));
      await shoot(app.page, `${name}-close`);
      assert.deepEqual(await app.page.evaluate(overflowing, '.close-dialog'), []);
      await app.page.keyboard.press('Escape');

      await app.click('#file-items > .file-item:nth-child(1) .col-size');
      await app.page.waitForSelector('.compare-bar');
      await shoot(app.page, `${name}-compare`);
      assert.deepEqual(await app.page.evaluate(overflowing, '.compare-bar'), []);

      // A resized result: both dimensions in the header too.
      await app.page.keyboard.press('Escape');
      const portrait = await app.page.evaluate(async () => {
        const canvas = new OffscreenCanvas(120, 180);
        const g = canvas.getContext('2d');
        g.fillStyle = '#3a7';
        g.fillRect(0, 0, 120, 180);
        const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer());
        return btoa(String.fromCharCode(...bytes));
      });
      await app.page.route(`**/session-image/${'d'.repeat(32)}/result`, (route) =>
        route.fulfill({ contentType: 'image/png', body: Buffer.from(portrait, 'base64') }),
      );
      await app.click('#file-items > .file-item:nth-child(8) .col-size');
      await app.page.waitForSelector('.compare-dims:not(.hidden)');
      await shoot(app.page, `${name}-compare-resized`);
      assert.deepEqual(await app.page.evaluate(overflowing, '.compare-bar'), []);
      app.assertNoErrors();
    });
  }
}
