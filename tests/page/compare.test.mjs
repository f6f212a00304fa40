// The comparison of a finished row, with pictures made in the browser and
// served at /session-image/<id>/...: both views at fit and 1:1 (screenshots
// into test-artifacts/page/), the slider by keyboard, panning together, the
// first frame of a GIF, a missing picture, and a 50-megapixel photo that
// never stalls the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { usePage, backendDefaults } from './harness.mjs';

const openPage = usePage({ before, after });
const artifacts = fileURLToPath(new URL('../../test-artifacts/page/', import.meta.url));
mkdirSync(artifacts, { recursive: true });

const ID = '0123456789abcdef0123456789abcdef';

// A photo-like picture and a coarse lossy copy of it, encoded by the browser.
function makePictures(page, width, height, resultType = 'image/jpeg') {
  return page.evaluate(
    async ([w, h, type]) => {
      const canvas = new OffscreenCanvas(w, h);
      const g = canvas.getContext('2d');
      const sky = g.createLinearGradient(0, 0, 0, h);
      sky.addColorStop(0, '#2d6cdf');
      sky.addColorStop(1, '#f6d6a8');
      g.fillStyle = sky;
      g.fillRect(0, 0, w, h);
      g.fillStyle = '#ffcc33';
      g.beginPath();
      g.arc(w * 0.7, h * 0.3, Math.min(w, h) * 0.12, 0, Math.PI * 2);
      g.fill();
      g.fillStyle = '#2f6b2f';
      g.beginPath();
      g.moveTo(0, h);
      for (let x = 0; x <= w; x += w / 16) g.lineTo(x, h * (0.65 + 0.1 * Math.sin((x / w) * 9)));
      g.lineTo(w, h);
      g.fill();
      g.fillStyle = '#fff';
      g.font = `${Math.round(h / 12)}px sans-serif`;
      g.fillText('Glimsor 对比', w * 0.08, h * 0.5);
      const b64 = async (blob) => {
        const bytes = new Uint8Array(await blob.arrayBuffer());
        let s = '';
        for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return btoa(s);
      };
      const original = await canvas.convertToBlob({ type: 'image/png' });
      const result = await canvas.convertToBlob({ type, quality: 0.08 });
      return [await b64(original), await b64(result), original.size, result.size];
    },
    [width, height, resultType],
  );
}

// Serves the two pictures of one row id; records every picture request.
async function servePictures(page, pictures) {
  const asked = [];
  await page.unroute('**/session-image/**').catch(() => {});
  await page.route('**/session-image/**', (route) => {
    const path = new URL(route.request().url()).pathname;
    asked.push(path);
    const picture = pictures[path];
    if (!picture) return route.fulfill({ status: 404, body: '404 Not Found' });
    return route.fulfill({ status: 200, contentType: picture.type, body: picture.body });
  });
  return asked;
}

async function finishedRow(t, path, originalSize, compressedSize, id = ID) {
  const app = await openPage(t, {
    answers: {
      GetSettings: { value: { ...backendDefaults, threads: 16 } },
      SelectFiles: { value: [path] },
      CompressFile: {
        byPath: {
          [path]: {
            value: {
              OriginalSize: originalSize,
              CompressedSize: compressedSize,
              Ratio: (1 - compressedSize / originalSize) * 100,
              OutputPath: path,
              Undo: 'available',
              Id: id,
            },
          },
        },
      },
    },
  });
  await app.click('#drop-zone');
  return app;
}

async function openCompareOf(app, row = 0) {
  await app.page.click(`#file-items > .file-item:nth-child(${row + 1}) .file-name`);
  await app.page.waitForFunction(() => {
    const v = document.getElementById('compare-view');
    return v && v.dataset.state;
  });
}

// Where each pane draws its pictures: the transforms, in pane order.
const transforms = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('#compare-view .cmp-pane')].map((pane) =>
      [...pane.querySelectorAll('.cmp-pic')].map((p) => p.style.transform),
    ),
  );

async function shoot(page, name) {
  await page.waitForTimeout(200);
  await page.screenshot({ path: `${artifacts}${name}.png` });
}

test('a finished row compares its original and result: slider and side by side, fit and 1:1', async (t) => {
  const app = await finishedRow(t, '/home/me/Pictures/sunset.jpg', 1_234_567, 345_678);
  const [orig, res] = await makePictures(app.page, 1600, 1200);
  const asked = await servePictures(app.page, {
    [`/session-image/${ID}/original`]: { type: 'image/png', body: Buffer.from(orig, 'base64') },
    [`/session-image/${ID}/result`]: { type: 'image/jpeg', body: Buffer.from(res, 'base64') },
  });
  await openCompareOf(app);
  const page = app.page;
  assert.equal(await page.getAttribute('#compare-view', 'data-state'), 'ready');
  assert.deepEqual(asked.sort(), [`/session-image/${ID}/original`, `/session-image/${ID}/result`]);
  assert.equal(await page.textContent('.compare-sizes'), '原图 1.2 MB → 压缩后 337.6 KB · 节省 72.0%');
  assert.equal(await page.textContent('.compare-name'), 'sunset.jpg');

  // Slider at fit: one pane, both pictures at one place, the cut in the middle.
  const handle = () =>
    page.evaluate(() => {
      const pane = document.querySelector('.cmp-slider').getBoundingClientRect();
      const h = document.querySelector('.cmp-handle').getBoundingClientRect();
      return Math.round(((h.left + h.width / 2 - pane.left) / pane.width) * 100);
    });
  let tf = await transforms(page);
  assert.equal(tf.length, 1);
  assert.equal(tf[0][0], tf[0][1]);
  assert.equal(await handle(), 50);
  await shoot(page, 'compare-slider-fit');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  assert.equal(await handle(), 54);
  await page.keyboard.press('Shift+ArrowLeft');
  assert.equal(await handle(), 44);
  for (let i = 0; i < 40; i++) await page.keyboard.press('ArrowLeft');
  assert.equal(await handle(), 0);
  await page.keyboard.press('Shift+ArrowRight');
  await page.keyboard.press('Shift+ArrowRight');
  await page.keyboard.press('Shift+ArrowRight');
  await page.keyboard.press('Shift+ArrowRight');
  await page.keyboard.press('Shift+ArrowRight');
  const fitScale = tf[0][0];

  // 1:1: the picture at its own pixels, larger than the pane, panned by dragging.
  await page.click('#cmp-zoom-1');
  tf = await transforms(page);
  assert.match(tf[0][0], /scale\(1\)$/);
  await shoot(page, 'compare-slider-1to1');

  // Side by side: two panes drawn alike, and a drag in one pans both.
  await page.click('#cmp-mode-side');
  tf = await transforms(page);
  assert.equal(tf.length, 2);
  assert.equal(tf[0][0], tf[1][0]);
  const pane = await page.locator('.cmp-pane').first().boundingBox();
  await page.mouse.move(pane.x + pane.width / 2, pane.y + pane.height / 2);
  await page.mouse.down();
  await page.mouse.move(pane.x + pane.width / 2 - 60, pane.y + pane.height / 2 - 40, { steps: 4 });
  await page.mouse.up();
  const panned = await transforms(page);
  assert.notEqual(panned[0][0], tf[0][0]);
  assert.equal(panned[0][0], panned[1][0]);
  await shoot(page, 'compare-side-1to1');
  await page.click('#cmp-zoom-fit');
  tf = await transforms(page);
  assert.equal(tf[0][0], tf[1][0]);
  assert.notEqual(tf[0][0], fitScale); // a pane half as wide fits smaller
  await shoot(page, 'compare-side-fit');

  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#compare-view').count(), 0);
  app.assertNoErrors();
});

test('only finished rows with pictures open a comparison; a missing picture is said so', async (t) => {
  const app = await finishedRow(t, '/p/a.jpg', 2048, 1024);
  const asked = await servePictures(app.page, {});
  await openCompareOf(app);
  assert.equal(await app.page.getAttribute('#compare-view', 'data-state'), 'failed');
  assert.equal(await app.page.textContent('.compare-status'), '原图已不可用, 无法对比');
  await app.page.keyboard.press('Escape');
  assert.equal(asked.length, 2);

  // A row still waiting opens nothing and asks for nothing.
  await app.drop(['/p/waiting.jpg']);
  await app.page.click('#file-items > .file-item:nth-child(2) .file-name');
  await app.settleDown();
  assert.equal(await app.page.locator('#compare-view').count(), 0);
  assert.equal(asked.length, 2);
});

test('a GIF compares by its first frame', async (t) => {
  // 1×1, two frames: red, then blue after 0.1 s, looping.
  const frame = (index) => [
    0x21,
    0xf9,
    0x04,
    0x00,
    0x0a,
    0x00,
    0x00,
    0x00,
    0x2c,
    0,
    0,
    0,
    0,
    1,
    0,
    1,
    0,
    0x00,
    0x02,
    0x02,
    index ? 0x4c : 0x44,
    0x01,
    0x00,
  ];
  const gif = Buffer.from([
    ...Buffer.from('GIF89a'),
    1,
    0,
    1,
    0,
    0x80,
    0,
    0,
    0xff,
    0,
    0,
    0,
    0,
    0xff,
    0x21,
    0xff,
    0x0b,
    ...Buffer.from('NETSCAPE2.0'),
    0x03,
    0x01,
    0x00,
    0x00,
    0x00,
    ...frame(0),
    ...frame(1),
    0x3b,
  ]);
  const app = await finishedRow(t, '/p/anim.gif', 2048, 1024);
  await servePictures(app.page, {
    [`/session-image/${ID}/original`]: { type: 'image/gif', body: gif },
    [`/session-image/${ID}/result`]: { type: 'image/gif', body: gif },
  });
  await openCompareOf(app);
  await app.page.waitForTimeout(400);
  const pixels = await app.page.evaluate(() =>
    [...document.querySelectorAll('#compare-view .cmp-pic')].map((c) => [
      c.tagName,
      [...c.getContext('2d').getImageData(0, 0, 1, 1).data],
    ]),
  );
  // Red, the first frame, though the animation has moved on to blue by now.
  assert.deepEqual(pixels, [
    ['CANVAS', [255, 0, 0, 255]],
    ['CANVAS', [255, 0, 0, 255]],
  ]);
  app.assertNoErrors();
});

test('a 50-megapixel photo opens without stalling the page', async (t) => {
  const app = await finishedRow(t, '/p/huge.jpg', 30_000_000, 9_000_000);
  const [orig, res] = await makePictures(app.page, 8192, 6144, 'image/webp');
  await servePictures(app.page, {
    [`/session-image/${ID}/original`]: { type: 'image/png', body: Buffer.from(orig, 'base64') },
    [`/session-image/${ID}/result`]: { type: 'image/webp', body: Buffer.from(res, 'base64') },
  });
  // The longest gap between timer ticks while the pictures load and show.
  await app.page.evaluate(() => {
    window.__gaps = [];
    let last = performance.now();
    window.__ticker = setInterval(() => {
      const now = performance.now();
      window.__gaps.push(now - last);
      last = now;
    }, 10);
  });
  await openCompareOf(app);
  await app.page.click('#cmp-zoom-1');
  await app.page.click('#cmp-mode-side');
  await app.page.waitForTimeout(300);
  const gaps = await app.page.evaluate(() => {
    clearInterval(window.__ticker);
    return window.__gaps;
  });
  assert.equal(await app.page.getAttribute('#compare-view', 'data-state'), 'ready');
  assert.deepEqual(
    await app.page.evaluate(() =>
      [...document.querySelectorAll('.cmp-pic')].map((p) => [p.naturalWidth, p.naturalHeight]),
    ),
    [
      [8192, 6144],
      [8192, 6144],
    ],
  );
  const longest = Math.max(...gaps);
  assert.ok(longest < 250, `the page stalled for ${Math.round(longest)} ms`);
  app.assertNoErrors();
});
