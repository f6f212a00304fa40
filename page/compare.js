// The comparison of a finished row: the original and the result, as a slider
// over one picture or side by side, fitted to the window, at 1:1 or zoomed to
// the cursor (Ctrl+wheel, a pinch), the two always at the same place and
// scale. The pictures come from the backend by the row's opaque id
// (/session-image/<id>/original and .../result) and are decoded off the page's
// thread, by workers that live as long as the comparison; of a large JPEG
// the backend first gives a preview at a fraction of its size (...?fit=WxH),
// drawn while the full picture is decoded. Each pane draws only what it
// shows, into a canvas of its own size: at fit from a bitmap made once at the
// window's size, magnified from the full picture. So the slider moves only a
// clip, a switch redraws a pane's worth of pixels, and a photo of 50
// megapixels never stalls the page. Every bitmap is closed and the workers
// ended with the comparison, so that their memory goes with it.
import { formatSize } from './format.js';
import { cover } from './cover.js';
import { call } from './backend.js';
import { showToast } from './undo.js';

const STEP = 0.02; // arrow keys move the slider by 2% of the width (Shift: 10%)
const MAX_ZOOM = 8; // device pixels per picture pixel, at most
const WHEEL_ZOOM = 0.002; // Ctrl+wheel: the scale changes by e^(-deltaY * this)
const REFIT_DELAY = 200; // ms after a resize before the fit bitmaps are made again

let view = null; // the open comparison, or null

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

// Each phrase stays whole: a narrow bar breaks between them, never inside
// one. A result that grew (a conversion keeps it) says so, as its row does.
function savingPhrases(entry) {
  const orig = entry.originalSize;
  const comp = entry.compressedSize;
  const change = orig > 0 ? (Math.abs(1 - comp / orig) * 100).toFixed(1) : '0.0';
  const saving = comp > orig ? '变大 +' + change + '%' : '节省 ' + change + '%';
  const sizes = el('span', 'compare-sizes');
  sizes.append(
    el('span', '', '原图 ' + formatSize(orig)),
    ' → ',
    el('span', '', '压缩后 ' + formatSize(comp)),
    ' · ',
    el('span', '', saving),
  );
  return sizes;
}

const dpr = () => window.devicePixelRatio || 1;

// A bitmap of this comparison: closed now if the comparison already is.
function keep(v, bitmap) {
  if (v.cancelled) {
    bitmap.close();
    throw new Error('closed');
  }
  v.bitmaps.add(bitmap);
  return bitmap;
}

function drop(v, bitmap) {
  if (!bitmap) return;
  v.bitmaps.delete(bitmap);
  bitmap.close();
}

// 'medium' is WebKit's fast filtered scaling; 'high' costs it several times
// as long on a 50-megapixel picture, for no difference at this size.
// navigator.userAgentData is Chromium's alone.
const chromium = !!navigator.userAgentData;
const FIT_QUALITY = chromium ? 'high' : 'medium';

// The stage in device pixels: the box that a fit bitmap fills.
function stageBox(v) {
  const stage = v.parts.stage;
  return [stage.clientWidth * dpr(), stage.clientHeight * dpr()];
}

// The size of the fit bitmap: the picture fitted into the stage, never
// larger than the picture (as picture_worker.js makes it).
function fitSize(v, width, height) {
  const [bw, bh] = stageBox(v);
  const s = Math.min(1, bw / width, bh / height);
  return [Math.max(1, Math.round(width * s)), Math.max(1, Math.round(height * s))];
}

// The worker of one of the comparison's pictures, which decodes it and makes
// its fit bitmaps; null where none starts. One for each, so that the two
// decode at once. Both end with the comparison, and with them what the
// engine keeps for a thread that decoded a large picture: WebKit holds
// buffers of the full size for good (three of a 50-megapixel photo, some
// 600 MB) once the page's own thread has decoded it.
function pictureWorker(v, which) {
  if (v.workers.has(which)) return v.workers.get(which);
  let w = null;
  try {
    w = { worker: new Worker('/picture_worker.js'), asked: new Map() };
    w.worker.onmessage = (e) => {
      const done = w.asked.get(e.data.id);
      w.asked.delete(e.data.id);
      if (done) done(e.data);
    };
    w.worker.onerror = () => {
      v.workers.set(which, null);
      endWorker(w, 'no worker');
    };
  } catch {}
  v.workers.set(which, w);
  return w;
}

// Ends a worker; what it had still to answer is answered `why`.
function endWorker(w, why) {
  w.worker.terminate();
  for (const done of w.asked.values()) done({ error: why });
  w.asked.clear();
}

// The worker's answer to one message, or { error: 'no worker' }.
function ask(v, which, message, transfer = []) {
  const w = pictureWorker(v, which);
  if (!w) return Promise.resolve({ error: 'no worker' });
  const id = ++v.lastAsked;
  return new Promise((resolve) => {
    w.asked.set(id, resolve);
    w.worker.postMessage({ id, ...message }, transfer);
  });
}

// The bitmaps of an answer, kept by this comparison, or closed now if it is.
function keepAnswer(v, answer) {
  const bitmaps = [answer.full, answer.fit].filter(Boolean);
  if (v.cancelled || answer.error === 'closed') {
    for (const b of bitmaps) b.close();
    throw new Error('closed');
  }
  for (const b of bitmaps) keep(v, b);
  return answer;
}

// Where no worker decodes a picture, the page does, differently by engine.
// Chromium decodes a blob handed to createImageBitmap off the page's thread.
// WebKit decodes such a blob on the page's thread but an <img> off it, and a
// bitmap of that <img> shares its pixels.
async function decodeOnPage(v, blob) {
  // "GIF8" by the bytes themselves, whatever type the response declared.
  const head = new Uint8Array(await blob.slice(0, 4).arrayBuffer());
  const gif = head[0] === 0x47 && head[1] === 0x49 && head[2] === 0x46 && head[3] === 0x38;
  // A GIF gives its first frame, still, whatever frame an animation would be at.
  if (gif || chromium) return keep(v, await createImageBitmap(blob));
  const objectUrl = URL.createObjectURL(blob);
  const img = new Image();
  img.decoding = 'async';
  img.src = objectUrl;
  try {
    await img.decode();
    return keep(v, await createImageBitmap(img));
  } finally {
    img.removeAttribute('src');
    URL.revokeObjectURL(objectUrl);
  }
}

async function fitOnPage(v, full) {
  const [width, height] = fitSize(v, full.width, full.height);
  const fit = await createImageBitmap(full, { resizeWidth: width, resizeHeight: height, resizeQuality: FIT_QUALITY });
  return keep(v, fit);
}

// The picture decoded at its own size and, given the stage's box, its fit
// bitmap: { full, fit }, bitmaps of this comparison. Decoded by the worker;
// by the page where there is none, or where the worker could not.
async function decodeFull(v, url, which, box) {
  const response = await fetch(url, { cache: 'no-store' });
  if (!response.ok) throw new Error(String(response.status));
  const blob = await response.blob();
  if (v.cancelled) throw new Error('closed');
  const answer = keepAnswer(v, await ask(v, which, { blob, box, quality: FIT_QUALITY }));
  const full = answer.full || (await decodeOnPage(v, blob));
  if (!box || answer.fit) return { full, fit: answer.fit || null };
  return { full, fit: await fitOnPage(v, full) };
}

// `full` and its fit bitmap for the stage as it is now. The worker takes
// `full` and gives it back: use `full` of the answer from then on.
async function fitBitmap(v, which, full) {
  if (!pictureWorker(v, which)) return { full, fit: await fitOnPage(v, full) };
  v.bitmaps.delete(full);
  const answer = keepAnswer(v, await ask(v, which, { full, box: stageBox(v), quality: FIT_QUALITY }, [full]));
  if (!answer.full) throw new Error(answer.error);
  if (answer.fit) return answer;
  return { full: answer.full, fit: await fitOnPage(v, answer.full) };
}

// The backend's preview of a large JPEG for a stage of this size, made from a
// small part of its data: the fit view to draw while the full picture is on
// its way. Null where the backend has none (a smaller picture, another
// format): the full one is as quick then.
async function decodeFit(v, url) {
  const [w, h] = stageBox(v).map(Math.round);
  if (!w || !h) return null;
  const response = await fetch(`${url}?fit=${w}x${h}`, { cache: 'no-store' });
  const size = /^(\d+)x(\d+)$/.exec(response.headers.get('X-Picture-Size') || '');
  if (!response.ok || !size) return null;
  // A small PNG, quick to decode on any thread.
  const fit = keep(v, await createImageBitmap(await response.blob()));
  return { width: Number(size[1]), height: Number(size[2]), fit, full: null };
}

// One picture: the full bitmap, and one at the window's size for fit. The
// backend's preview stays the fit bitmap where it is as sharp; `fitted`, the
// picture shown so far, is brought up to date, so the view keeps its place.
async function loadPicture(v, url, which, fitted) {
  const sharp = fitted && fitted.fit.width >= fitSize(v, fitted.width, fitted.height)[0];
  const { full, fit } = await decodeFull(v, url, which, sharp ? null : stageBox(v));
  const size = { width: full.width, height: full.height };
  if (!fitted) return { ...size, full, fit };
  if (sharp) return Object.assign(fitted, size, { full });
  drop(v, fitted.fit);
  return Object.assign(fitted, size, { full, fit });
}

function build(entry) {
  const root = el('div', 'compare');
  root.id = 'compare-view';
  root.tabIndex = -1;
  root.setAttribute('role', 'dialog');
  root.setAttribute('aria-label', '对比 ' + entry.name);

  const bar = el('div', 'compare-bar');
  const title = el('div', 'compare-title');
  const name = el('span', 'compare-name', entry.name);
  name.title = entry.name; // cut to the bar's width, whole on hover
  const dims = el('span', 'compare-dims hidden');
  title.append(name, savingPhrases(entry), dims);
  const tools = el('div', 'compare-tools');
  const modeSlider = el('button', 'cmp-btn', '滑块');
  const modeSide = el('button', 'cmp-btn', '并排');
  const zoomFit = el('button', 'cmp-btn', '适应窗口');
  const zoomOne = el('button', 'cmp-btn', '1:1');
  const close = el('button', 'cmp-close', '×');
  for (const b of [modeSlider, modeSide, zoomFit, zoomOne, close]) b.type = 'button';
  modeSlider.id = 'cmp-mode-slider';
  modeSide.id = 'cmp-mode-side';
  zoomFit.id = 'cmp-zoom-fit';
  zoomOne.id = 'cmp-zoom-1';
  close.id = 'cmp-close';
  close.title = '关闭 (Esc)';
  tools.append(modeSlider, modeSide, el('span', 'cmp-sep'), zoomFit, zoomOne, close);
  bar.append(title, tools);

  const stage = el('div', 'compare-stage');
  const status = el('div', 'compare-status', '加载中...');
  stage.append(status);
  root.append(bar, stage);
  return { root, stage, status, dims, modeSlider, modeSide, zoomFit, zoomOne, close };
}

// The layout of one pane, in its CSS pixels: the scale (pane pixels per
// picture pixel) and where the picture's corner sits. The view is kept by the
// picture point at the pane's centre (cx, cy), so zooming can hold a point.
function place(v, box) {
  const pw = box.clientWidth;
  const ph = box.clientHeight;
  const fit = Math.min(pw / v.width, ph / v.height);
  const scale = v.zoom === 'fit' ? fit : v.zoom === 'one' ? 1 / dpr() : v.scale;
  const sw = v.width * scale;
  const sh = v.height * scale;
  // Smaller than the pane: centred; larger: at the shared centre, kept in range.
  const x = sw <= pw ? (pw - sw) / 2 : Math.min(0, Math.max(pw - sw, pw / 2 - v.cx * scale));
  const y = sh <= ph ? (ph - sh) / 2 : Math.min(0, Math.max(ph - sh, ph / 2 - v.cy * scale));
  return { x, y, scale, fit, pw, ph, canPan: sw > pw + 0.5 || sh > ph + 0.5 };
}

// Where a picture lies in the comparison's coordinates, which are the
// original's pixels. A result of other dimensions (fitted into a size, or
// cropped from the centre to an exact one) is scaled to the original's size,
// centred and as large as fits: the same part of the scene at the same place,
// the smaller picture scaled up.
function frameOf(v, pic) {
  if (pic.width === v.width && pic.height === v.height) return { x: 0, y: 0, w: v.width, h: v.height };
  const k = Math.min(v.width / pic.width, v.height / pic.height);
  const w = pic.width * k;
  const h = pic.height * k;
  return { x: (v.width - w) / 2, y: (v.height - h) / 2, w, h };
}

// Draws the part of `pic` that the pane shows, from the smallest bitmap that
// has pixels enough for the scale.
function paint(canvas, pic, v, m) {
  const d = dpr();
  const w = Math.max(1, Math.round(m.pw * d));
  const h = Math.max(1, Math.round(m.ph * d));
  if (canvas.width !== w || canvas.height !== h) {
    canvas.width = w;
    canvas.height = h;
  }
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, w, h);
  if (!pic) return; // still on its way: the pane shows the other one meanwhile
  const f = frameOf(v, pic);
  const deviceScale = m.scale * d; // device pixels per unit of the comparison
  // (The full one is away, width 0, while a worker makes a fit bitmap of it.)
  let src = pic.fit;
  if (pic.full && pic.full.width && deviceScale > (src.width / f.w) * 1.01) src = pic.full;
  if (!src) return;
  // The visible part of the picture, in the comparison's units.
  const x0 = Math.max(f.x, -m.x / m.scale);
  const y0 = Math.max(f.y, -m.y / m.scale);
  const x1 = Math.min(f.x + f.w, (m.pw - m.x) / m.scale);
  const y1 = Math.min(f.y + f.h, (m.ph - m.y) / m.scale);
  if (x1 <= x0 || y1 <= y0) return;
  const kx = src.width / f.w;
  const ky = src.height / f.h;
  // Smoothed only when the picture's own pixels are made smaller.
  g.imageSmoothingEnabled = (deviceScale * f.w) / pic.width < 0.999;
  g.imageSmoothingQuality = 'high';
  g.drawImage(
    src,
    (x0 - f.x) * kx,
    (y0 - f.y) * ky,
    (x1 - x0) * kx,
    (y1 - y0) * ky,
    (m.x + x0 * m.scale) * d,
    (m.y + y0 * m.scale) * d,
    (x1 - x0) * m.scale * d,
    (y1 - y0) * m.scale * d,
  );
}

function layoutSlider(v) {
  if (v.mode !== 'slider' || !v.handle) return;
  const width = v.panes[0].box.clientWidth;
  const cut = v.slider * width;
  v.topLayer.style.width = cut + 'px';
  v.topCanvas.style.width = width + 'px';
  v.handle.style.transform = `translateX(${cut}px)`;
  v.handle.setAttribute('aria-valuenow', String(Math.round(v.slider * 100)));
}

function layout(v) {
  if (!v.width) return;
  for (const pane of v.panes) {
    const m = place(v, pane.box);
    pane.metrics = m;
    for (const layer of pane.layers) paint(layer.canvas, v[layer.which], v, m);
  }
  // The centre as the panes show it, once kept in range.
  const m = v.panes[0].metrics;
  v.cx = (m.pw / 2 - m.x) / m.scale;
  v.cy = (m.ph / 2 - m.y) / m.scale;
  layoutSlider(v);
  const p = v.parts;
  p.modeSlider.classList.toggle('active', v.mode === 'slider');
  p.modeSide.classList.toggle('active', v.mode === 'side');
  p.zoomFit.classList.toggle('active', v.zoom === 'fit');
  p.zoomOne.classList.toggle('active', v.zoom === 'one');
  p.root.dataset.mode = v.mode;
  p.root.dataset.zoom = v.zoom;
  p.root.classList.toggle('can-pan', m.canPan);
}

// At most one drawing per frame, however many events asked for one.
function schedule(v, what) {
  if (v.cancelled || !v.width) return;
  v.pending = v.pending === 'all' || what === 'all' ? 'all' : 'slider';
  if (v.frame) return;
  v.frame = requestAnimationFrame(() => {
    v.frame = 0;
    const what = v.pending;
    v.pending = null;
    if (what === 'all') layout(v);
    else layoutSlider(v);
  });
}

function labelled(text, right) {
  return el('span', right ? 'cmp-label cmp-label-right' : 'cmp-label', text);
}

function picCanvas() {
  const c = el('canvas', 'cmp-pic');
  c.width = 0;
  c.height = 0;
  return c;
}

// Builds the panes for the current mode: the slider stacks both pictures in
// one pane, side by side gives each its own.
function arrange(v) {
  const stage = v.parts.stage;
  for (const pane of v.panes) for (const layer of pane.layers) layer.canvas.width = 0;
  stage.replaceChildren();
  if (v.mode === 'slider') {
    const box = el('div', 'cmp-pane cmp-slider');
    const bottom = picCanvas();
    const top = el('div', 'cmp-top');
    const topCanvas = picCanvas();
    top.append(topCanvas);
    const handle = el('div', 'cmp-handle');
    handle.setAttribute('role', 'slider');
    handle.setAttribute('aria-label', '对比滑块');
    handle.setAttribute('aria-valuemin', '0');
    handle.setAttribute('aria-valuemax', '100');
    box.append(bottom, top, handle, labelled('原图'), labelled('压缩后', true));
    stage.append(box);
    v.topLayer = top;
    v.topCanvas = topCanvas;
    v.handle = handle;
    v.panes = [
      {
        box,
        layers: [
          { canvas: bottom, which: 'result' },
          { canvas: topCanvas, which: 'original' },
        ],
      },
    ];
  } else {
    const left = el('div', 'cmp-pane');
    const right = el('div', 'cmp-pane');
    const a = picCanvas();
    const b = picCanvas();
    left.append(a, labelled('原图'));
    right.append(b, labelled('压缩后', true));
    stage.append(left, right);
    v.panes = [
      { box: left, layers: [{ canvas: a, which: 'original' }] },
      { box: right, layers: [{ canvas: b, which: 'result' }] },
    ];
    v.topLayer = null;
    v.handle = null;
  }
  layout(v);
}

function sliderFromPointer(v, e) {
  const box = v.panes[0].box.getBoundingClientRect();
  v.slider = Math.min(1, Math.max(0, (e.clientX - box.left) / box.width));
}

// Changes the scale by `factor`, holding the picture point under (mx, my),
// given in the pane's pixels.
function zoomAt(v, pane, mx, my, factor) {
  const m = place(v, pane);
  const px = (mx - m.x) / m.scale;
  const py = (my - m.y) / m.scale;
  const one = 1 / dpr();
  const scale = Math.min(Math.max(m.scale * factor, Math.min(m.fit, one)), MAX_ZOOM / dpr());
  const near = (a, b) => Math.abs(a - b) <= b * 0.01;
  v.zoom = near(scale, m.fit) ? 'fit' : near(scale, one) ? 'one' : 'free';
  v.scale = scale;
  v.cx = px + (m.pw / 2 - mx) / scale;
  v.cy = py + (m.ph / 2 - my) / scale;
  schedule(v, 'all');
}

function paneAt(v, target) {
  const box = target.closest && target.closest('.cmp-pane');
  return box && v.panes.some((p) => p.box === box) ? box : null;
}

// Two fingers on a pane: zoom about their middle by how far they spread.
function pinch(v, box, touches) {
  const [a, b] = [...touches.values()];
  const r = box.getBoundingClientRect();
  const dist = Math.hypot(a.x - b.x, a.y - b.y);
  if (v.pinchDist > 0 && dist > 0)
    zoomAt(v, box, (a.x + b.x) / 2 - r.left, (a.y + b.y) / 2 - r.top, dist / v.pinchDist);
  v.pinchDist = dist;
}

function onPointerDown(e) {
  const v = view;
  if (!v || !v.width || e.button !== 0) return;
  const box = paneAt(v, e.target);
  if (!box) return;
  e.preventDefault();
  box.setPointerCapture(e.pointerId);
  v.touches.set(e.pointerId, { x: e.clientX, y: e.clientY });
  if (v.touches.size === 2) {
    v.pinchDist = 0;
    pinch(v, box, v.touches);
  }
  const metrics = place(v, box);
  // The slider follows the pointer, unless a picture larger than the pane is dragged away from the handle.
  const onHandle = e.target.classList.contains('cmp-handle');
  const drag = v.mode === 'slider' && (onHandle || !metrics.canPan) ? 'slider' : metrics.canPan ? 'pan' : null;
  const start = { x: e.clientX, y: e.clientY, cx: v.cx, cy: v.cy, scale: metrics.scale };
  if (drag === 'slider') {
    sliderFromPointer(v, e);
    schedule(v, 'slider');
  }
  const move = (m) => {
    if (!v.touches.has(m.pointerId)) return;
    v.touches.set(m.pointerId, { x: m.clientX, y: m.clientY });
    if (v.touches.size >= 2) {
      pinch(v, box, v.touches);
    } else if (drag === 'slider') {
      sliderFromPointer(v, m);
      schedule(v, 'slider');
    } else if (drag === 'pan') {
      v.cx = start.cx - (m.clientX - start.x) / start.scale;
      v.cy = start.cy - (m.clientY - start.y) / start.scale;
      schedule(v, 'all');
    }
  };
  const up = (u) => {
    if (u.pointerId !== e.pointerId) return;
    box.removeEventListener('pointermove', move);
    box.removeEventListener('pointerup', up);
    box.removeEventListener('pointercancel', up);
    v.touches.delete(u.pointerId);
    if (v.touches.size < 2) v.pinchDist = 0;
    // Where the pointer let go, at once: the handle never jumps after.
    if (drag === 'slider' && u.type === 'pointerup' && v.touches.size === 0) {
      sliderFromPointer(v, u);
      layoutSlider(v);
    }
  };
  box.addEventListener('pointermove', move);
  box.addEventListener('pointerup', up);
  box.addEventListener('pointercancel', up);
}

function onWheel(e) {
  const v = view;
  if (!v || !v.width) return;
  const box = paneAt(v, e.target);
  if (!box) return;
  if (e.ctrlKey) {
    // Ctrl+wheel, and a touchpad's pinch (which the web view sends as one).
    e.preventDefault();
    const r = box.getBoundingClientRect();
    const delta = e.deltaMode === 1 ? e.deltaY * 16 : e.deltaY;
    zoomAt(v, box, e.clientX - r.left, e.clientY - r.top, Math.exp(-delta * WHEEL_ZOOM));
    return;
  }
  const m = place(v, box);
  if (!m.canPan) return;
  e.preventDefault();
  v.cx += e.deltaX / m.scale;
  v.cy += e.deltaY / m.scale;
  schedule(v, 'all');
}

function onKey(e) {
  const v = view;
  // Behind a dialog (which makes the rest of the page inert) the keys are the
  // dialog's, and so is the Esc that has just closed it.
  if (!v || v.parts.root.inert || e.defaultPrevented) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    closeCompare();
  } else if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && v.mode === 'slider') {
    e.preventDefault();
    const step = e.shiftKey ? STEP * 5 : STEP;
    v.slider = Math.min(1, Math.max(0, v.slider + (e.key === 'ArrowLeft' ? -step : step)));
    layoutSlider(v);
  }
}

// A larger window wants sharper fit bitmaps: made again once it rests.
function onResize() {
  const v = view;
  if (!v || !v.width) return;
  schedule(v, 'all');
  clearTimeout(v.refitTimer);
  v.refitTimer = setTimeout(() => refit(v), REFIT_DELAY);
}

async function refit(v) {
  for (const which of ['original', 'result']) {
    const pic = v[which];
    if (!pic || !pic.full) continue;
    const [w] = fitSize(v, pic.width, pic.height);
    if (w <= pic.fit.width) continue;
    try {
      const { full, fit } = await fitBitmap(v, which, pic.full);
      drop(v, pic.fit);
      pic.full = full;
      pic.fit = fit;
    } catch {
      return; // closed meanwhile
    }
  }
  schedule(v, 'all');
}

// The canvases' pixels, every bitmap and the workers go now, not whenever
// memory is collected.
function letGo(v) {
  for (const pane of v.panes) for (const layer of pane.layers) layer.canvas.width = 0;
  for (const bitmap of v.bitmaps) bitmap.close();
  v.bitmaps.clear();
  for (const w of v.workers.values()) if (w) endWorker(w, 'closed');
  v.workers.clear();
}

// The view goes out of sight and reach at once, and its memory with its
// element two frames later: a canvas that has drawn a full picture keeps
// WebKit holding a copy of it, however the canvas is emptied, until it has
// drawn another picture and that frame is shown. (A second in all, should
// no frame come, as in a hidden window.)
function fadeOut(v) {
  const root = v.parts.root;
  root.removeAttribute('id');
  root.classList.add('closing');
  root.inert = true;
  const blank = el('canvas');
  blank.width = 1;
  blank.height = 1;
  for (const pane of v.panes)
    for (const { canvas } of pane.layers) {
      const g = canvas.getContext('2d');
      g.clearRect(0, 0, canvas.width, canvas.height);
      g.drawImage(blank, 0, 0);
    }
  let gone = false;
  const go = () => {
    if (gone) return;
    gone = true;
    letGo(v);
    root.remove();
  };
  requestAnimationFrame(() => requestAnimationFrame(go));
  setTimeout(go, 1000);
}

export function closeCompare() {
  if (!view) return;
  const v = view;
  view = null;
  v.cancelled = true;
  if (v.frame) cancelAnimationFrame(v.frame);
  clearTimeout(v.refitTimer);
  window.removeEventListener('keydown', onKey, true);
  window.removeEventListener('resize', onResize);
  fadeOut(v);
  v.uncover();
  if (v.returnFocus && v.returnFocus.focus) v.returnFocus.focus();
}

export async function openCompare(entry) {
  closeCompare();
  const parts = build(entry);
  const v = {
    parts,
    mode: 'slider',
    zoom: 'fit',
    scale: 1,
    slider: 0.5,
    cx: 0,
    cy: 0,
    original: null,
    result: null,
    width: 0,
    height: 0,
    panes: [],
    bitmaps: new Set(),
    workers: new Map(), // by picture
    lastAsked: 0, // the id of the last message to a worker
    touches: new Map(),
    pinchDist: 0,
    frame: 0,
    pending: null,
    returnFocus: document.activeElement,
  };
  view = v;
  v.uncover = cover(document.getElementById('app'));
  call('HideTooltip').catch(() => {}); // the one the web view may show already
  document.body.append(parts.root);
  parts.root.focus();
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('resize', onResize);
  parts.close.addEventListener('click', closeCompare);
  const setMode = (mode) => () => {
    v.mode = mode;
    if (v.width) arrange(v);
  };
  const setZoom = (zoom) => () => {
    v.zoom = zoom;
    v.cx = v.width / 2;
    v.cy = v.height / 2;
    if (v.width) layout(v);
  };
  parts.modeSlider.addEventListener('click', setMode('slider'));
  parts.modeSide.addEventListener('click', setMode('side'));
  parts.zoomFit.addEventListener('click', setZoom('fit'));
  parts.zoomOne.addEventListener('click', setZoom('one'));
  parts.stage.addEventListener('pointerdown', onPointerDown);
  parts.stage.addEventListener('wheel', onWheel, { passive: false });

  // Each picture shows as soon as it is ready, first as the backend's fit
  // picture where there is one, then in full; the other pane or side fills in
  // when its own is. data-shown says what is drawn, data-state is set once
  // both are there in full (or one of them cannot be).
  const show = (which) => (pic) => {
    if (v.cancelled) return pic;
    v[which] = pic;
    const resized = v.width !== pic.width || v.height !== pic.height;
    if (!v.width || (which === 'original' && resized)) {
      v.width = pic.width;
      v.height = pic.height;
      v.cx = v.width / 2;
      v.cy = v.height / 2;
    }
    parts.root.dataset.shown = v.original && v.result ? 'both' : which;
    if (v.panes.length) layout(v);
    else arrange(v);
    return pic;
  };
  const base = '/session-image/' + encodeURIComponent(entry.id) + '/';
  // The full decodes wait for both fit pictures, which they would only slow.
  const fit = (which) =>
    decodeFit(v, base + which).then(
      (pic) => pic && show(which)(pic),
      () => null,
    );
  // The workers start while the backend makes its previews.
  for (const which of ['original', 'result']) pictureWorker(v, which);
  const [fitOriginal, fitResult] = await Promise.all([fit('original'), fit('result')]);
  if (v.cancelled) return;
  const [original, result] = await Promise.allSettled([
    loadPicture(v, base + 'original', 'original', fitOriginal).then(show('original')),
    loadPicture(v, base + 'result', 'result', fitResult).then(show('result')),
  ]);
  if (v.cancelled) return; // its bitmaps are closed already
  if (original.status !== 'fulfilled' || result.status !== 'fulfilled') {
    letGo(v);
    Object.assign(v, { original: null, result: null, width: 0, panes: [] });
    delete parts.root.dataset.shown;
    parts.stage.replaceChildren(parts.status);
    parts.status.textContent =
      original.status !== 'fulfilled' ? '原图已不可用, 无法对比' : '压缩结果已不可用, 无法对比';
    parts.root.dataset.state = 'failed';
    return;
  }
  showDimensions(v);
  parts.root.dataset.state = 'ready';
}

// Pictures of different dimensions (a resized result) say both in the header.
function showDimensions(v) {
  const [o, r] = [v.original, v.result];
  if (o.width === r.width && o.height === r.height) return;
  v.parts.dims.textContent = '尺寸 ' + o.width + '×' + o.height + ' → ' + r.width + '×' + r.height;
  v.parts.dims.classList.remove('hidden');
}

// The row click handler: only rows with a finished result have pictures.
// Neither web view decodes HEIC, so its photo cannot be drawn beside its JPEG.
const undrawable = /\.(heic|heif|hif)$/i;

export function initCompare() {
  return (entry) => {
    if (entry.status !== 'done' || !entry.id) return;
    if (undrawable.test(entry.path)) showToast('窗口无法显示 HEIC 原图, 不能对比; 结果已另存');
    else openCompare(entry);
  };
}
