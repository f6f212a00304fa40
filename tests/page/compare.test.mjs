// The comparison of a finished row, with pictures made in the browser and
// served at /session-image/<id>/..., read back from the screen: both views at
// fit and 1:1 (screenshots into test-artifacts/page/), the slider by keyboard
// and pointer, panning together, zooming to the cursor, the fit bitmaps and
// their closing, the previews drawn first, the first frame of a GIF, a missing picture, and a
// 50-megapixel photo that never stalls the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { deflateSync, inflateSync } from 'node:zlib';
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

// Pictures whose every pixel says where it is: red grows to the right, green
// downwards; blue tells the original (0) from the result (255). PNG, so that
// nothing blurs the reading.
function makeCoordinatePictures(page, width, height) {
  return page.evaluate(
    async ([w, h]) => {
      const one = async (blue) => {
        const canvas = new OffscreenCanvas(w, h);
        const g = canvas.getContext('2d');
        const data = g.createImageData(w, h);
        for (let y = 0; y < h; y++)
          for (let x = 0; x < w; x++) {
            const i = (y * w + x) * 4;
            data.data[i] = Math.round((x * 255) / (w - 1));
            data.data[i + 1] = Math.round((y * 255) / (h - 1));
            data.data[i + 2] = blue;
            data.data[i + 3] = 255;
          }
        g.putImageData(data, 0, 0);
        const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer());
        let s = '';
        for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return btoa(s);
      };
      return [await one(0), await one(255)];
    },
    [width, height],
  );
}

// The colour the screen shows at one point of the page: [r, g, b].
async function screenPixel(page, x, y) {
  const png = await page.screenshot({ clip: { x: Math.round(x), y: Math.round(y), width: 1, height: 1 } });
  const idat = [];
  for (let off = 8; off < png.length;) {
    const len = png.readUInt32BE(off);
    if (png.toString('ascii', off + 4, off + 8) === 'IDAT') idat.push(png.subarray(off + 8, off + 8 + len));
    off += 12 + len;
  }
  // One pixel: the row's filter byte, then the pixel, whatever the filter.
  const raw = inflateSync(Buffer.concat(idat));
  return [raw[1], raw[2], raw[3]];
}

// Which picture the screen shows at a point, and where in it, by its colour.
async function pictureAt(page, x, y, width, height) {
  const [r, g, b] = await screenPixel(page, x, y);
  return { x: (r * (width - 1)) / 255, y: (g * (height - 1)) / 255, picture: b > 127 ? 'result' : 'original' };
}

async function paneBoxes(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('#compare-view .cmp-pane')].map((p) => {
      const r = p.getBoundingClientRect();
      return { x: r.left, y: r.top, width: r.width, height: r.height };
    }),
  );
}

async function serveCoordinatePictures(app, width, height) {
  const [orig, res] = await makeCoordinatePictures(app.page, width, height);
  return servePictures(app.page, {
    [`/session-image/${ID}/original`]: { type: 'image/png', body: Buffer.from(orig, 'base64') },
    [`/session-image/${ID}/result`]: { type: 'image/png', body: Buffer.from(res, 'base64') },
  });
}

function near(a, b, within, what) {
  assert.ok(Math.abs(a - b) <= within, `${what}: ${a} is not within ${within} of ${b}`);
}

// Serves the two pictures of one row id, and their previews as "<path>?fit"
// (where there are none, "204 No Content", as the backend answers for a
// small picture);
// a picture with `held` is answered once that promise settles. Records every
// picture request, a preview's as "<path>?fit=WxH".
async function servePictures(page, pictures) {
  const asked = [];
  await page.unroute('**/session-image/**').catch(() => {});
  await page.route('**/session-image/**', async (route) => {
    const url = new URL(route.request().url());
    asked.push(url.pathname + url.search);
    const preview = url.searchParams.has('fit');
    const picture = pictures[url.pathname + (preview ? '?fit' : '')];
    if (!picture && preview && pictures[url.pathname]) return route.fulfill({ status: 204 });
    if (!picture) return route.fulfill({ status: 404, body: '404 Not Found' });
    await picture.held;
    return route.fulfill({ status: 200, contentType: picture.type, body: picture.body, headers: picture.headers });
  });
  return asked;
}

// A PNG of one colour, as the backend's previews are.
function solidPng(width, height, colour) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8-bit RGB
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x++) row.set(colour, 1 + x * 3);
  const rows = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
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

async function shoot(page, name) {
  await page.waitForTimeout(200);
  await page.screenshot({ path: `${artifacts}${name}.png` });
}

test('a finished row compares its original and result: slider and side by side, fit and 1:1', async (t) => {
  const W = 1600;
  const H = 1200;
  const app = await finishedRow(t, '/home/me/Pictures/sunset.jpg', 1_234_567, 345_678);
  const asked = await serveCoordinatePictures(app, W, H);
  await openCompareOf(app);
  const page = app.page;
  assert.equal(await page.getAttribute('#compare-view', 'data-state'), 'ready');
  const stage = await page.evaluate(() => {
    const r = document.querySelector('.compare-stage');
    return `${Math.round(r.clientWidth * devicePixelRatio)}x${Math.round(r.clientHeight * devicePixelRatio)}`;
  });
  assert.deepEqual(asked.sort(), [
    `/session-image/${ID}/original`,
    `/session-image/${ID}/original?fit=${stage}`,
    `/session-image/${ID}/result`,
    `/session-image/${ID}/result?fit=${stage}`,
  ]);
  assert.equal(await page.textContent('.compare-sizes'), '原图 1.2 MB → 压缩后 337.6 KB · 节省 72.0%');
  assert.equal(await page.textContent('.compare-name'), 'sunset.jpg');

  // Slider at fit: the whole picture across the pane, the original left of
  // the cut in the middle, the result right of it, at one place.
  const handle = () =>
    page.evaluate(() => {
      const pane = document.querySelector('.cmp-slider').getBoundingClientRect();
      const h = document.querySelector('.cmp-handle').getBoundingClientRect();
      return Math.round(((h.left + h.width / 2 - pane.left) / pane.width) * 100);
    });
  let [pane] = await paneBoxes(page);
  const midY = pane.y + pane.height / 2;
  const left = await pictureAt(page, pane.x + pane.width * 0.25, midY, W, H);
  const right = await pictureAt(page, pane.x + pane.width * 0.75, midY, W, H);
  assert.equal(left.picture, 'original');
  assert.equal(right.picture, 'result');
  near(left.x, W * 0.25, 12, 'fit, a quarter across');
  near(right.x, W * 0.75, 12, 'fit, three quarters across');
  near(left.y, H / 2, 12, 'fit, half way down');
  assert.equal(await handle(), 50);
  await shoot(page, 'compare-slider-fit');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  assert.equal(await handle(), 54);
  await page.keyboard.press('Shift+ArrowLeft');
  assert.equal(await handle(), 44);
  for (let i = 0; i < 40; i++) await page.keyboard.press('ArrowLeft');
  assert.equal(await handle(), 0);
  assert.equal((await pictureAt(page, pane.x + pane.width * 0.25, midY, W, H)).picture, 'result');

  // The slider follows a drag and stays where it was let go.
  await page.mouse.move(pane.x + 5, midY);
  await page.mouse.down();
  await page.mouse.move(pane.x + pane.width * 0.8, midY, { steps: 8 });
  await page.mouse.up();
  assert.equal(await handle(), 80);
  assert.equal((await pictureAt(page, pane.x + pane.width * 0.75, midY, W, H)).picture, 'original');

  // 1:1: one picture pixel to one screen pixel, the picture's centre in the middle.
  await page.click('#cmp-zoom-1');
  const centre = await pictureAt(page, pane.x + pane.width / 2 - 40, midY, W, H);
  const further = await pictureAt(page, pane.x + pane.width / 2 + 160, midY, W, H);
  near(centre.x, W / 2 - 40, 8, '1:1, left of the centre');
  near(further.x - centre.x, 200, 8, '1:1, 200 screen pixels');
  await shoot(page, 'compare-slider-1to1');

  // Side by side: each pane shows its picture at the same point, and a drag
  // in one pans both.
  await page.click('#cmp-mode-side');
  const panes = await paneBoxes(page);
  assert.equal(panes.length, 2);
  const middles = () => Promise.all(panes.map((p) => pictureAt(page, p.x + p.width / 2, p.y + p.height / 2, W, H)));
  const before = await middles();
  assert.deepEqual(
    before.map((m) => m.picture),
    ['original', 'result'],
  );
  near(before[0].x, before[1].x, 2, 'side by side, the same column');
  await page.mouse.move(panes[0].x + panes[0].width / 2, panes[0].y + panes[0].height / 2);
  await page.mouse.down();
  await page.mouse.move(panes[0].x + panes[0].width / 2 - 60, panes[0].y + panes[0].height / 2 - 40, { steps: 4 });
  await page.mouse.up();
  const after = await middles();
  near(after[0].x - before[0].x, 60, 8, 'panned right by the drag');
  near(after[0].y - before[0].y, 40, 8, 'panned down by the drag');
  near(after[1].x, after[0].x, 2, 'the other pane panned alike');
  near(after[1].y, after[0].y, 2, 'the other pane panned alike');
  await shoot(page, 'compare-side-1to1');

  // Fit again: the whole picture in a pane half as wide.
  await page.click('#cmp-zoom-fit');
  const edge = await pictureAt(page, panes[1].x + 1, panes[1].y + panes[1].height / 2, W, H);
  near(edge.x, 0, 16, 'fit side by side, the left edge');
  assert.equal(edge.picture, 'result');
  await shoot(page, 'compare-side-fit');

  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#compare-view').count(), 0);
  app.assertNoErrors();
});

test('asked to close over the comparison, Esc answers the question only', async (t) => {
  const app = await finishedRow(t, '/home/me/Pictures/sunset.jpg', 1_234_567, 345_678);
  await serveCoordinatePictures(app, 400, 300);
  await openCompareOf(app);
  const { page } = app;
  await page.evaluate(() => window.__bridge.emit('close-requested'));
  await app.settleDown();
  assert.equal(await page.isVisible('#close-modal'), true);
  // Drawn over the comparison. (Hit testing passes over what is inert, as the
  // comparison is now, so for a moment it is not, to see what lies on top.)
  const onTop = await page.evaluate(() => {
    const view = document.getElementById('compare-view');
    const r = document.getElementById('btn-keep-open').getBoundingClientRect();
    view.inert = false;
    const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    view.inert = true;
    return !!top?.closest('#close-modal');
  });
  assert.equal(onTop, true);
  await shoot(page, 'compare-close-asked');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#close-modal'), false);
  assert.equal(await page.locator('#compare-view').count(), 1);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#compare-view').count(), 0);
  app.assertNoErrors();
});

test('a result of other dimensions is shown at the size of the original, over the part it was cut from', async (t) => {
  // An exact 150×225 from an 800×600 photo: scaled to cover, cut from the
  // centre, so it holds the original's columns 200 to 600.
  const [W, H, w, h] = [800, 600, 150, 225];
  const app = await finishedRow(t, '/p/证件照.jpg', 900_000, 30_000);
  const [[orig], [, res]] = [
    await makeCoordinatePictures(app.page, W, H),
    await makeCoordinatePictures(app.page, w, h),
  ];
  await servePictures(app.page, {
    [`/session-image/${ID}/original`]: { type: 'image/png', body: Buffer.from(orig, 'base64') },
    [`/session-image/${ID}/result`]: { type: 'image/png', body: Buffer.from(res, 'base64') },
  });
  await openCompareOf(app);
  const page = app.page;
  assert.equal(await page.textContent('.compare-dims'), '尺寸 800×600 → 150×225');
  const [pane] = await paneBoxes(page);
  const shown = Math.min(pane.width / W, pane.height / H); // screen pixels per original pixel
  const left = pane.x + (pane.width - W * shown) / 2;
  const midY = pane.y + pane.height / 2;
  const screenX = (x) => left + x * shown;
  // Right of the cut: the result, at the original's place of what it shows.
  const inside = await pictureAt(page, screenX(480), midY, w, h);
  assert.equal(inside.picture, 'result');
  near(inside.x, ((480 - 200) / 400) * w, 3, 'the result across');
  near(inside.y, h / 2, 3, 'the result down');
  // Beyond what the result holds, nothing of either picture.
  const [r, , b] = await screenPixel(page, screenX(720), midY);
  assert.ok(b < 127 && r < 100, `beyond the result: ${[r, b]}`);

  // Side by side: the middles of the two panes show the same point.
  await page.click('#cmp-mode-side');
  const middles = await Promise.all(
    (await paneBoxes(page)).map((p, i) =>
      pictureAt(page, p.x + p.width / 2, p.y + p.height / 2, ...(i ? [w, h] : [W, H])),
    ),
  );
  assert.deepEqual(
    middles.map((m) => m.picture),
    ['original', 'result'],
  );
  near(200 + (middles[1].x / w) * 400, middles[0].x, 8, 'the same column');
  near((middles[1].y / h) * H, middles[0].y, 8, 'the same row');
  await shoot(page, 'compare-resized-side');
  app.assertNoErrors();
});

test('each picture shows as soon as it is ready, the other fills in when it comes', async (t) => {
  const W = 1600;
  const H = 1200;
  const app = await finishedRow(t, '/p/slow.jpg', 2048, 1024);
  const [orig, res] = await makeCoordinatePictures(app.page, W, H);
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await app.page.route('**/session-image/**', async (route) => {
    const original = route.request().url().endsWith('/original');
    if (original) await held;
    return route.fulfill({ status: 200, contentType: 'image/png', body: Buffer.from(original ? orig : res, 'base64') });
  });
  const page = app.page;
  await page.click('#file-items > .file-item:nth-child(1) .file-name');
  await page.waitForSelector('#compare-view[data-shown="result"]');
  assert.equal(await page.getAttribute('#compare-view', 'data-state'), null);
  const [pane] = await paneBoxes(page);
  const midY = pane.y + pane.height / 2;
  // The result's side is drawn; the original's is still empty.
  assert.equal((await pictureAt(page, pane.x + pane.width * 0.75, midY, W, H)).picture, 'result');
  const empty = await screenPixel(page, pane.x + pane.width * 0.25, midY);
  assert.notEqual(empty[2], 0, 'no original drawn yet');
  release();
  await page.waitForSelector('#compare-view[data-state="ready"][data-shown="both"]');
  const left = await pictureAt(page, pane.x + pane.width * 0.25, midY, W, H);
  assert.equal(left.picture, 'original');
  near(left.x, W * 0.25, 12, 'the original at its place');
  app.assertNoErrors();
});

test('while the comparison is open, nothing under it keeps a tooltip or takes the pointer', async (t) => {
  const app = await finishedRow(t, '/home/me/Pictures/tip.jpg', 2048, 1024);
  await serveCoordinatePictures(app, 64, 48);
  const page = app.page;
  const titles = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('#app [title]')].map((e) => e.tagName + ':' + e.getAttribute('title')),
    );
  const shut = await titles();
  assert.ok(shut.includes('SPAN:tip.jpg'), `the row has its tooltip: ${shut}`);
  await openCompareOf(app);
  assert.equal((await app.calls('HideTooltip')).length, 1, 'the web view is told to hide its tooltip');
  assert.deepEqual(await titles(), []);
  assert.deepEqual(
    await page.evaluate(() => [document.getElementById('app').inert, document.getElementById('app').ariaHidden]),
    [true, 'true'],
  );
  // A row that changes meanwhile gets no tooltip either, until the view closes.
  await page.evaluate(() => (document.querySelector('#file-items .file-name').title = 'changed meanwhile'));
  await app.settleDown();
  assert.deepEqual(await titles(), []);
  await page.keyboard.press('Escape');
  const back = await titles();
  assert.deepEqual(
    back,
    shut.map((x) => (x === 'SPAN:tip.jpg' ? 'SPAN:changed meanwhile' : x)),
  );
  assert.equal(await page.locator('[data-covered-title]').count(), 0);
  assert.deepEqual(
    await page.evaluate(() => [document.getElementById('app').inert, document.getElementById('app').ariaHidden]),
    [false, null],
  );
  app.assertNoErrors();
});

test('Ctrl+wheel zooms about the cursor, which keeps its point of the picture', async (t) => {
  const W = 1600;
  const H = 1200;
  const app = await finishedRow(t, '/p/zoom.jpg', 2048, 1024);
  await serveCoordinatePictures(app, W, H);
  await openCompareOf(app);
  const page = app.page;
  await page.click('#cmp-mode-side');
  const [pane] = await paneBoxes(page);
  const at = { x: pane.x + pane.width * 0.3, y: pane.y + pane.height * 0.4 };
  const spread = async () => {
    const a = await pictureAt(page, at.x, at.y, W, H);
    const b = await pictureAt(page, at.x + 40, at.y, W, H);
    return [a, b.x - a.x];
  };
  const [, fitStep] = await spread();
  // From 1:1, where the picture is larger than the pane every way.
  await page.click('#cmp-zoom-1');
  const [held, oneStep] = await spread();
  near(oneStep, 40, 3, '1:1');
  await page.mouse.move(at.x, at.y);
  await page.keyboard.down('Control');
  for (let i = 0; i < 4; i++) await page.mouse.wheel(0, -200);
  await page.keyboard.up('Control');
  await app.settleDown();
  const [zoomed, zoomedStep] = await spread();
  near(zoomed.x, held.x, 8, 'the point under the cursor, across');
  near(zoomed.y, held.y, 8, 'the point under the cursor, down');
  assert.ok(zoomedStep < oneStep / 3, `zoomed in: 40 px show ${zoomedStep} picture pixels, at 1:1 ${oneStep}`);
  // The other pane zoomed alike.
  const [, other] = await paneBoxes(page);
  const twin = await pictureAt(page, other.x + (at.x - pane.x), at.y, W, H);
  assert.equal(twin.picture, 'result');
  near(twin.x, zoomed.x, 2, 'the other pane, across');
  // Out again as far as it goes: the whole picture, as at fit.
  await page.keyboard.down('Control');
  for (let i = 0; i < 10; i++) await page.mouse.wheel(0, 400);
  await page.keyboard.up('Control');
  await app.settleDown();
  near((await spread())[1], fitStep, 2, 'zoomed out to fit');
  assert.equal(await page.getAttribute('#compare-view', 'data-zoom'), 'fit');
  app.assertNoErrors();
});

// Closes the comparison and waits for its element to go (two frames later).
async function closeView(page) {
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#compare-view').count(), 0, 'out of reach at once');
  await page.waitForFunction(() => !document.querySelector('.compare'));
}

test('the fit view is drawn from bitmaps of the window size; closing blanks each pane, then closes every bitmap', async (t) => {
  const app = await finishedRow(t, '/p/big.jpg', 2048, 1024);
  // Every bitmap closed while it still held its pixels, by its width then;
  // and what each canvas drew last, as its element went.
  await app.page.evaluate(() => {
    window.__closed = [];
    const close = ImageBitmap.prototype.close;
    ImageBitmap.prototype.close = function () {
      if (this.width) window.__closed.push(this.width);
      return close.call(this);
    };
    const lastDrawn = new Map();
    const draw = CanvasRenderingContext2D.prototype.drawImage;
    CanvasRenderingContext2D.prototype.drawImage = function (image, ...rest) {
      lastDrawn.set(this.canvas, `${image.width}x${image.height}`);
      return draw.call(this, image, ...rest);
    };
    new MutationObserver((changes) => {
      for (const c of changes)
        for (const gone of c.removedNodes)
          if (gone.classList?.contains('compare'))
            window.__atRemoval = {
              lastDrawn: [...gone.querySelectorAll('canvas')].map((canvas) => lastDrawn.get(canvas)),
              closed: window.__closed.length,
            };
    }).observe(document.body, { childList: true });
  });
  await serveCoordinatePictures(app, 3200, 2400);
  await openCompareOf(app);
  const page = app.page;
  await page.click('#cmp-zoom-1');
  await page.click('#cmp-zoom-fit');
  const seen = await page.evaluate(() => ({
    stage: document.querySelector('.compare-stage').clientWidth * devicePixelRatio,
    closed: window.__closed.length,
    canvases: [...document.querySelectorAll('.cmp-pic')].map((c) => c.width),
  }));
  assert.equal(seen.closed, 0);
  // Each pane draws into a canvas of its own size, not of the picture's.
  assert.ok(Math.max(...seen.canvases) <= seen.stage, `canvases ${seen.canvases}`);
  // Closed at 1:1, where the panes show the full pictures: each draws a
  // blank before its element goes (WebKit holds on to a full picture a
  // canvas drew last), and the bitmaps are closed when it goes.
  await page.click('#cmp-zoom-1');
  await closeView(page);
  assert.deepEqual(await page.evaluate(() => window.__atRemoval), { lastDrawn: ['1x1', '1x1'], closed: 4 });
  // Per picture one bitmap at most as wide as the stage, one at its own size.
  const closed = await page.evaluate(() => window.__closed.sort((a, b) => a - b));
  assert.equal(closed.length, 4, `closed ${closed}`);
  assert.ok(closed[1] <= seen.stage, `fit bitmaps ${closed} for a stage of ${seen.stage}`);
  assert.deepEqual(closed.slice(2), [3200, 3200]);
  app.assertNoErrors();
});

test("the backend's previews are drawn before the full pictures arrive, which then replace them", async (t) => {
  const W = 1600;
  const H = 1200;
  const app = await finishedRow(t, '/p/big.jpg', 2048, 1024);
  const page = app.page;
  const [orig, res] = await makeCoordinatePictures(page, W, H);
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const preview = (colour) => ({
    type: 'image/png',
    body: solidPng(200, 150, colour),
    headers: { 'X-Picture-Size': `${W}x${H}` },
  });
  await servePictures(page, {
    [`/session-image/${ID}/original?fit`]: preview([0, 0, 255]),
    [`/session-image/${ID}/result?fit`]: preview([255, 255, 0]),
    [`/session-image/${ID}/original`]: { type: 'image/png', body: Buffer.from(orig, 'base64'), held },
    [`/session-image/${ID}/result`]: { type: 'image/png', body: Buffer.from(res, 'base64'), held },
  });
  await page.click('#file-items > .file-item:nth-child(1) .file-name');
  await page.waitForFunction(() => document.getElementById('compare-view')?.dataset.shown === 'both');
  // Both previews, left and right of the cut, at the picture's full size and
  // while the full pictures are still held back.
  const [pane] = await paneBoxes(page);
  const y = pane.y + pane.height / 2;
  const left = pane.x + pane.width * 0.25;
  const right = pane.x + pane.width * 0.75;
  assert.deepEqual(
    [await screenPixel(page, left, y), await screenPixel(page, right, y)],
    [
      [0, 0, 255],
      [255, 255, 0],
    ],
  );
  assert.equal(await page.getAttribute('#compare-view', 'data-state'), null);
  release();
  await page.waitForFunction(() => document.getElementById('compare-view').dataset.state === 'ready');
  await app.settleDown();
  const shown = await pictureAt(page, left, y, W, H);
  assert.equal(shown.picture, 'original');
  near(shown.x, W * 0.25, W * 0.02, 'the full original where the preview was');
  assert.equal((await pictureAt(page, right, y, W, H)).picture, 'result');
  app.assertNoErrors();
});

// Records every worker the page starts, and whether it was ended.
function watchWorkers(page) {
  return page.evaluate(() => {
    window.__workers = [];
    const Started = window.Worker;
    window.Worker = class extends Started {
      constructor(...args) {
        super(...args);
        this.ended = false;
        window.__workers.push(this);
      }
      terminate() {
        this.ended = true;
        super.terminate();
      }
    };
  });
}

test('closing while the full pictures are on their way leaves no bitmap, canvas or worker behind', async (t) => {
  const app = await finishedRow(t, '/p/big.jpg', 2048, 1024);
  const page = app.page;
  await watchWorkers(page);
  // Every bitmap the page makes, and whether it was closed (a closed one is 0 wide).
  await page.evaluate(() => {
    window.__bitmaps = [];
    const make = window.createImageBitmap;
    window.createImageBitmap = async (...args) => {
      const bitmap = await make(...args);
      window.__bitmaps.push(bitmap);
      return bitmap;
    };
  });
  const [orig, res] = await makeCoordinatePictures(page, 1600, 1200);
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const preview = {
    type: 'image/png',
    body: solidPng(200, 150, [0, 0, 255]),
    headers: { 'X-Picture-Size': '1600x1200' },
  };
  const asked = await servePictures(page, {
    [`/session-image/${ID}/original?fit`]: preview,
    [`/session-image/${ID}/result?fit`]: preview,
    [`/session-image/${ID}/original`]: { type: 'image/png', body: Buffer.from(orig, 'base64'), held },
    [`/session-image/${ID}/result`]: { type: 'image/png', body: Buffer.from(res, 'base64'), held },
  });
  await page.click('#file-items > .file-item:nth-child(1) .file-name');
  await page.waitForFunction(() => document.getElementById('compare-view')?.dataset.shown === 'both');
  while (asked.filter((a) => !a.includes('?')).length < 2) await page.waitForTimeout(20);
  await page.keyboard.press('Escape');
  // The full pictures arrive after the close, and are let go undecoded.
  await page.waitForFunction(() => !document.querySelector('.compare'));
  release();
  await page.waitForFunction(
    () => performance.getEntriesByType('resource').filter((e) => /\/(original|result)$/.test(e.name)).length === 2,
  );
  await app.settleDown();
  const left = await page.evaluate(() => ({
    open: window.__bitmaps.filter((b) => b.width > 0).length,
    made: window.__bitmaps.length,
    view: !!document.getElementById('compare-view'),
    canvases: document.querySelectorAll('canvas').length,
    workers: window.__workers.filter((w) => !w.ended).length,
  }));
  assert.deepEqual(left, { open: 0, made: 2, view: false, canvases: 0, workers: 0 });
  // Keys and resizes reach the list again, not a comparison that is gone.
  await page.setViewportSize({ width: 900, height: 700 });
  await page.keyboard.press('ArrowLeft');
  app.assertNoErrors();
});

// The engine keeps, for the thread that decoded a large picture, buffers of
// its full size; the comparison's own workers take them when they end.
test('a comparison decodes in workers of its own, ended when it closes; without them the page decodes', async (t) => {
  const [W, H] = [1600, 1200];
  for (const workerScript of ['served', 'missing']) {
    const app = await finishedRow(t, '/p/big.jpg', 2048, 1024);
    const page = app.page;
    await watchWorkers(page);
    await page.evaluate(() => {
      window.__blobsDecoded = 0;
      const make = window.createImageBitmap;
      window.createImageBitmap = (source, ...rest) => {
        if (source instanceof Blob) window.__blobsDecoded++;
        return make(source, ...rest);
      };
    });
    if (workerScript === 'missing') await page.route('**/picture_worker.js', (route) => route.fulfill({ status: 404 }));
    await serveCoordinatePictures(app, W, H);
    for (let opening = 1; opening <= 2; opening++) {
      await openCompareOf(app);
      assert.equal(await page.getAttribute('#compare-view', 'data-state'), 'ready', workerScript);
      // At 1:1 the full picture's own pixels: the pane's middle is the picture's.
      await page.click('#cmp-zoom-1');
      const [pane] = await paneBoxes(page);
      const shown = await pictureAt(page, pane.x + pane.width / 4, pane.y + pane.height / 2, W, H);
      near(shown.x, W / 2 - pane.width / 4, 3, `${workerScript}, opening ${opening}: 1:1 from the full picture`);
      await closeView(page);
    }
    const seen = await page.evaluate(() => ({
      started: window.__workers.length,
      running: window.__workers.filter((w) => !w.ended).length,
      decodedByPage: window.__blobsDecoded,
    }));
    assert.ok(seen.started >= 2, `${workerScript}: ${seen.started} workers for two openings`);
    assert.deepEqual(
      { running: seen.running, decodedByPage: seen.decodedByPage },
      { running: 0, decodedByPage: workerScript === 'served' ? 0 : 4 },
      workerScript,
    );
    app.assertNoErrors();
  }
});

test('only finished rows with pictures open a comparison; a missing picture is said so', async (t) => {
  const app = await finishedRow(t, '/p/a.jpg', 2048, 1024);
  const asked = await servePictures(app.page, {});
  await openCompareOf(app);
  assert.equal(await app.page.getAttribute('#compare-view', 'data-state'), 'failed');
  assert.equal(await app.page.textContent('.compare-status'), '原图已不可用, 无法对比');
  await app.page.keyboard.press('Escape');
  assert.equal(asked.length, 4);

  // A row still waiting opens nothing and asks for nothing.
  await app.drop(['/p/waiting.jpg']);
  await app.page.click('#file-items > .file-item:nth-child(2) .file-name');
  await app.settleDown();
  assert.equal(await app.page.locator('#compare-view').count(), 0);
  assert.equal(asked.length, 4);
});

test('a result that grew says so in the header, whose phrases never break inside', async (t) => {
  const app = await finishedRow(t, '/p/anim.gif', 1000 * 1024, 4000 * 1024);
  await servePictures(app.page, {});
  await openCompareOf(app);
  assert.equal(await app.page.textContent('.compare-sizes'), '原图 1000.0 KB → 压缩后 3.9 MB · 变大 +300.0%');
  const phrases = await app.page.$$eval('.compare-sizes > span', (spans) =>
    spans.map((s) => s.getClientRects().length),
  );
  assert.deepEqual(phrases, [1, 1, 1], 'each phrase on one line');
});

test('a HEIC photo, which the web view cannot draw, says so instead of opening a comparison', async (t) => {
  const app = await finishedRow(t, '/p/IMG_0001.HEIC', 2048, 1024);
  const asked = await servePictures(app.page, {});
  await app.page.click('#file-items > .file-item .file-name');
  await app.settleDown();
  assert.equal(await app.page.locator('#compare-view').count(), 0);
  assert.equal(asked.length, 0);
  assert.equal(await app.page.textContent('#toast'), '窗口无法显示 HEIC 原图, 不能对比; 结果已另存');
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
  // Red, the first frame, though the animation has moved on to blue by now.
  const [pane] = await paneBoxes(app.page);
  const y = pane.y + pane.height / 2;
  assert.deepEqual(
    [
      await screenPixel(app.page, pane.x + pane.width * 0.25, y),
      await screenPixel(app.page, pane.x + pane.width * 0.75, y),
    ],
    [
      [255, 0, 0],
      [255, 0, 0],
    ],
  );
  app.assertNoErrors();
});

test('a 50-megapixel photo opens without stalling the page', async (t) => {
  const app = await finishedRow(t, '/p/huge.jpg', 30_000_000, 9_000_000);
  const [orig, res] = await makePictures(app.page, 8192, 6144, 'image/webp');
  await servePictures(app.page, {
    [`/session-image/${ID}/original`]: { type: 'image/png', body: Buffer.from(orig, 'base64') },
    [`/session-image/${ID}/result`]: { type: 'image/webp', body: Buffer.from(res, 'base64') },
  });
  // The longest task on the page's thread while the pictures load and show
  // and the view switches. Decoding or scaling 50 megapixels there takes
  // most of a second at every try; a busy machine that holds up one try is
  // not the page's stall, so the best of three tries counts.
  const longestTask = async () => {
    await app.page.evaluate(() => {
      window.__longest = 0;
      window.__observer = new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
      });
      window.__observer.observe({ type: 'longtask' });
    });
    await openCompareOf(app);
    assert.equal(await app.page.getAttribute('#compare-view', 'data-state'), 'ready');
    await app.page.click('#cmp-zoom-1');
    await app.page.click('#cmp-mode-side');
    await app.page.waitForTimeout(300);
    await app.page.keyboard.press('Escape');
    return app.page.evaluate(() => {
      window.__observer.disconnect();
      return window.__longest;
    });
  };
  const tries = [];
  while (tries.length < 3 && !(Math.min(...tries) < 250)) tries.push(await longestTask());
  assert.ok(Math.min(...tries) < 250, `the page's thread was held for ${tries.map(Math.round).join(', ')} ms`);
  app.assertNoErrors();
});
