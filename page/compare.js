// The comparison of a finished row: the original and the result, as a slider
// over one picture or side by side, fitted to the window or at 1:1, the two
// always at the same place and scale. The pictures come from the backend by
// the row's opaque id (/session-image/<id>/original and .../result); they are
// decoded off the page's thread (img.decode, createImageBitmap for the first
// frame of a GIF), and moving, zooming and the slider only change transforms
// and a clip, so a photo of 50 megapixels never stalls the page.
import { formatSize } from './format.js';

const STEP = 0.02; // arrow keys move the slider by 2% of the width (Shift: 10%)

let view = null; // the open comparison, or null

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function savingText(entry) {
  const orig = entry.originalSize;
  const comp = entry.compressedSize;
  const saved = orig > 0 ? ((1 - comp / orig) * 100).toFixed(1) : '0.0';
  return '原图 ' + formatSize(orig) + ' → 压缩后 ' + formatSize(comp) + ' · 节省 ' + saved + '%';
}

// One picture as a drawable element of its natural size.
async function loadPicture(url) {
  const response = await fetch(url, { cache: 'no-store' });
  if (!response.ok) throw new Error(String(response.status));
  const blob = await response.blob();
  // "GIF8" by the bytes themselves, whatever type the response declared.
  const head = new Uint8Array(await blob.slice(0, 4).arrayBuffer());
  if (head[0] === 0x47 && head[1] === 0x49 && head[2] === 0x46 && head[3] === 0x38) {
    // The first frame, still: a canvas holding one decoded bitmap.
    const bitmap = await createImageBitmap(blob);
    const canvas = el('canvas', 'cmp-pic');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    canvas.getContext('2d').drawImage(bitmap, 0, 0);
    bitmap.close();
    return { node: canvas, width: canvas.width, height: canvas.height, url: '' };
  }
  const objectUrl = URL.createObjectURL(blob);
  const img = el('img', 'cmp-pic');
  img.decoding = 'async';
  img.alt = '';
  img.draggable = false;
  img.src = objectUrl;
  try {
    await img.decode();
  } catch (err) {
    URL.revokeObjectURL(objectUrl);
    throw err;
  }
  return { node: img, width: img.naturalWidth, height: img.naturalHeight, url: objectUrl };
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
  title.append(name, el('span', 'compare-sizes', savingText(entry)));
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
  return { root, stage, status, modeSlider, modeSide, zoomFit, zoomOne, close };
}

// The layout of one pane: the scale and where the picture's corner sits.
function place(v, pane) {
  const w = v.width;
  const h = v.height;
  const pw = pane.clientWidth;
  const ph = pane.clientHeight;
  const scale = v.zoom === 'fit' ? Math.min(pw / w, ph / h) : 1 / (window.devicePixelRatio || 1);
  const sw = w * scale;
  const sh = h * scale;
  // Smaller than the pane: centred; larger: the shared pan, kept in range.
  const maxX = Math.max(0, sw - pw);
  const maxY = Math.max(0, sh - ph);
  v.panX = Math.min(Math.max(v.panX, 0), 1);
  v.panY = Math.min(Math.max(v.panY, 0), 1);
  const x = sw <= pw ? (pw - sw) / 2 : -maxX * v.panX;
  const y = sh <= ph ? (ph - sh) / 2 : -maxY * v.panY;
  return { x, y, scale, sw, sh, maxX, maxY };
}

function layout() {
  const v = view;
  if (!v || !v.original) return;
  for (const pane of v.panes) {
    const p = place(v, pane.box);
    for (const pic of pane.pics) {
      pic.style.width = v.width + 'px';
      pic.style.height = v.height + 'px';
      pic.style.transform = `translate(${p.x}px, ${p.y}px) scale(${p.scale})`;
    }
    pane.metrics = p;
  }
  if (v.mode === 'slider') {
    const pane = v.panes[0];
    const cut = v.slider * pane.box.clientWidth;
    v.topLayer.style.clipPath = `inset(0 ${pane.box.clientWidth - cut}px 0 0)`;
    v.handle.style.left = cut + 'px';
    v.handle.setAttribute('aria-valuenow', String(Math.round(v.slider * 100)));
  }
  v.parts.modeSlider.classList.toggle('active', v.mode === 'slider');
  v.parts.modeSide.classList.toggle('active', v.mode === 'side');
  v.parts.zoomFit.classList.toggle('active', v.zoom === 'fit');
  v.parts.zoomOne.classList.toggle('active', v.zoom === 'one');
  v.parts.root.dataset.mode = v.mode;
  v.parts.root.dataset.zoom = v.zoom;
}

function labelled(text) {
  return el('span', 'cmp-label', text);
}

// Builds the panes for the current mode from the two decoded pictures: the
// slider stacks both in one pane, side by side gives each its own; the same
// two elements move between them, so nothing is decoded twice.
function arrange() {
  const v = view;
  const stage = v.parts.stage;
  stage.replaceChildren();
  if (v.mode === 'slider') {
    const box = el('div', 'cmp-pane cmp-slider');
    const bottom = el('div', 'cmp-layer');
    bottom.append(v.result.node);
    const top = el('div', 'cmp-layer cmp-top');
    top.append(v.original.node);
    const handle = el('div', 'cmp-handle');
    handle.setAttribute('role', 'slider');
    handle.setAttribute('aria-label', '对比滑块');
    handle.setAttribute('aria-valuemin', '0');
    handle.setAttribute('aria-valuemax', '100');
    box.append(bottom, top, handle, labelled('原图'), el('span', 'cmp-label cmp-label-right', '压缩后'));
    stage.append(box);
    v.topLayer = top;
    v.handle = handle;
    v.panes = [{ box, pics: [v.result.node, v.original.node] }];
  } else {
    const left = el('div', 'cmp-pane');
    const right = el('div', 'cmp-pane');
    const a = v.original.node;
    const b = v.result.node;
    left.append(a, labelled('原图'));
    right.append(b, el('span', 'cmp-label cmp-label-right', '压缩后'));
    stage.append(left, right);
    v.panes = [
      { box: left, pics: [a] },
      { box: right, pics: [b] },
    ];
    v.topLayer = null;
    v.handle = null;
  }
  layout();
}

function setSliderFromPointer(e) {
  const box = view.panes[0].box.getBoundingClientRect();
  view.slider = Math.min(1, Math.max(0, (e.clientX - box.left) / box.width));
  layout();
}

function onPointerDown(e) {
  const v = view;
  if (!v || !v.original || e.button !== 0) return;
  const pane = e.target.closest('.cmp-pane');
  if (!pane) return;
  e.preventDefault();
  const metrics = v.panes.find((p) => p.box === pane)?.metrics;
  const canPan = metrics && (metrics.maxX > 0 || metrics.maxY > 0);
  // The slider follows the pointer, unless a 1:1 picture larger than the pane is dragged away from the handle.
  const onHandle = e.target.classList.contains('cmp-handle');
  const drag = v.mode === 'slider' && (onHandle || !canPan) ? 'slider' : canPan ? 'pan' : null;
  if (!drag) return;
  pane.setPointerCapture(e.pointerId);
  const start = { x: e.clientX, y: e.clientY, panX: v.panX, panY: v.panY };
  if (drag === 'slider') setSliderFromPointer(e);
  const move = (m) => {
    if (drag === 'slider') {
      setSliderFromPointer(m);
    } else {
      if (metrics.maxX > 0) v.panX = start.panX - (m.clientX - start.x) / metrics.maxX;
      if (metrics.maxY > 0) v.panY = start.panY - (m.clientY - start.y) / metrics.maxY;
      layout();
    }
  };
  const up = () => {
    pane.removeEventListener('pointermove', move);
    pane.removeEventListener('pointerup', up);
    pane.removeEventListener('pointercancel', up);
  };
  pane.addEventListener('pointermove', move);
  pane.addEventListener('pointerup', up);
  pane.addEventListener('pointercancel', up);
}

function onWheel(e) {
  const v = view;
  if (!v || !v.original) return;
  const metrics = v.panes[0].metrics;
  if (!metrics || (metrics.maxX === 0 && metrics.maxY === 0)) return;
  e.preventDefault();
  if (metrics.maxY > 0) v.panY += e.deltaY / metrics.maxY;
  if (metrics.maxX > 0) v.panX += e.deltaX / metrics.maxX;
  layout();
}

function onKey(e) {
  if (!view) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    closeCompare();
  } else if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && view.mode === 'slider') {
    e.preventDefault();
    const step = e.shiftKey ? STEP * 5 : STEP;
    view.slider = Math.min(1, Math.max(0, view.slider + (e.key === 'ArrowLeft' ? -step : step)));
    layout();
  }
}

export function closeCompare() {
  if (!view) return;
  const v = view;
  view = null;
  v.cancelled = true;
  window.removeEventListener('keydown', onKey, true);
  window.removeEventListener('resize', layout);
  v.parts.root.remove();
  for (const pic of [v.original, v.result]) if (pic && pic.url) URL.revokeObjectURL(pic.url);
  if (v.returnFocus && v.returnFocus.focus) v.returnFocus.focus();
}

export async function openCompare(entry) {
  closeCompare();
  const parts = build(entry);
  const v = {
    parts,
    mode: 'slider',
    zoom: 'fit',
    slider: 0.5,
    panX: 0.5,
    panY: 0.5,
    original: null,
    result: null,
    panes: [],
    returnFocus: document.activeElement,
  };
  view = v;
  document.body.append(parts.root);
  parts.root.focus();
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('resize', layout);
  parts.close.addEventListener('click', closeCompare);
  const setMode = (mode) => () => {
    v.mode = mode;
    if (v.original) arrange();
  };
  const setZoom = (zoom) => () => {
    v.zoom = zoom;
    v.panX = 0.5;
    v.panY = 0.5;
    layout();
  };
  parts.modeSlider.addEventListener('click', setMode('slider'));
  parts.modeSide.addEventListener('click', setMode('side'));
  parts.zoomFit.addEventListener('click', setZoom('fit'));
  parts.zoomOne.addEventListener('click', setZoom('one'));
  parts.stage.addEventListener('pointerdown', onPointerDown);
  parts.stage.addEventListener('wheel', onWheel, { passive: false });

  const base = '/session-image/' + encodeURIComponent(entry.id) + '/';
  const [original, result] = await Promise.allSettled([loadPicture(base + 'original'), loadPicture(base + 'result')]);
  if (v.cancelled) {
    for (const r of [original, result]) if (r.status === 'fulfilled' && r.value.url) URL.revokeObjectURL(r.value.url);
    return;
  }
  if (original.status !== 'fulfilled' || result.status !== 'fulfilled') {
    if (original.status === 'fulfilled' && original.value.url) URL.revokeObjectURL(original.value.url);
    if (result.status === 'fulfilled' && result.value.url) URL.revokeObjectURL(result.value.url);
    parts.status.textContent =
      original.status !== 'fulfilled' ? '原图已不可用, 无法对比' : '压缩结果已不可用, 无法对比';
    parts.root.dataset.state = 'failed';
    return;
  }
  v.original = original.value;
  v.result = result.value;
  v.width = v.original.width;
  v.height = v.original.height;
  parts.root.dataset.state = 'ready';
  arrange();
}

// The row click handler: only rows with a finished result have pictures.
export function initCompare() {
  return (entry) => {
    if (entry.status === 'done' && entry.id) openCompare(entry);
  };
}
