// The file list as a virtual list: every row is in the document with its
// classes and texts, but only the rows in and near the visible part of the
// list are rendered, since the browser's own per-frame work (layout, paint,
// hit testing) otherwise grows with the length of the list. Rendered:
// rows[shownFrom..shownTo) and the last row, whose offset gives the list its
// full scroll height.
import { model } from './entries.js';
import { fillReasonCell } from './failure_view.js';
import { baseName, formatSize, readableName } from './format.js';

const STATUS_VIEW = {
  pending: ['等待中', 'status-pending'],
  processing: ['压缩中...', 'status-processing'],
  done: ['✓ 完成', 'status-done'],
  grown: ['⚠ 变大', 'status-grown'],
  skipped: ['✔ 已压缩', 'status-done'],
  unchanged: ['已是最小, 保持原样', 'status-unchanged'],
  left: ['跳过', 'status-left'],
  error: ['✗ 失败', 'status-error'],
  reverted: ['已还原', 'status-reverted'],
  stopped: ['已停止', 'status-stopped'],
};
const ROW_CLASS = {
  done: 'file-item done-row',
  skipped: 'file-item done-row',
  unchanged: 'file-item unchanged-row',
  left: 'file-item left-row',
  error: 'file-item error-row',
};
const OVERSCAN_ROWS = 10;
// Rows of new entries beyond the visible part are built in batches of a few
// milliseconds, each in a task of its own.
const ROW_BATCH_MS = 8;

const fileItems = document.getElementById('file-items');
const rowHeight = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--row-height')) || 40;

let rows = [];
let shownFrom = 0;
let shownTo = 0;
let shownLast = -1;
let listScrollTop = 0;
let listHeight = window.innerHeight;
let appendScheduled = false;
// The list is one stop for Tab: the row that takes it, Up and Down move on.
let tabStop = 0;
// Other parts' additions to a row's cells (undo.js), and what a click on a
// row does (compare.js).
let decorateRow = null;
let rowClicked = null;
const moreDecorators = [];

export function setRowDecorator(fn) {
  decorateRow = fn;
}

// Another part's addition, after the one set above.
export function addRowDecorator(fn) {
  moreDecorators.push(fn);
}

export function onRowClick(fn) {
  rowClicked = fn;
}

function sizeText(bytes) {
  return bytes === 0 ? '-' : formatSize(bytes);
}

// A result larger than its original (a conversion keeps it).
function grew(entry) {
  return entry.status === 'done' && entry.compressedSize > entry.originalSize;
}

function fillRatioCell(cell, entry) {
  if (entry.status !== 'done' || !(entry.originalSize > 0)) {
    cell.textContent = '-';
    return;
  }
  // The backend's figure: the command line prints the same one.
  const figure = Math.abs(entry.ratio).toFixed(1);
  const written = parseFloat(figure);
  const badge = document.createElement('span');
  if (grew(entry)) {
    badge.className = 'ratio-badge ratio-grown';
    badge.textContent = '+' + figure + '%';
  } else {
    badge.className = 'ratio-badge ' + (written > 30 ? 'ratio-good' : written > 10 ? 'ratio-ok' : 'ratio-bad');
    badge.textContent = '-' + figure + '%';
  }
  cell.replaceChildren(badge);
}

function detailLine(text) {
  const line = document.createElement('span');
  line.className = 'row-detail';
  line.textContent = text;
  return line;
}

// A result made for a limit says, under its size and its saving, the
// dimensions it came out at and the JPEG quality that reached it.
// Whether there was anything to say.
function addDetails(compCell, ratioCell, entry) {
  if (entry.status !== 'done') return false;
  const dimensions = entry.width > 0 && entry.height > 0 ? entry.width + '×' + entry.height : '';
  const quality = entry.quality > 0 ? '质量 ' + entry.quality : '';
  if (!dimensions && !quality) return false;
  if (dimensions) compCell.append(detailLine(dimensions));
  if (quality) ratioCell.append(detailLine(quality));
  compCell.title = ratioCell.title = [dimensions && '尺寸 ' + dimensions, quality].filter(Boolean).join(' · ');
  return true;
}

// The text of a file left as it was, without the file's own path (the row
// names it already), on one line.
function reasonText(entry) {
  const first = String(entry.reason || '').split('\n')[0];
  const named = ': ' + entry.path;
  return first.endsWith(named) ? first.slice(0, -named.length) : first;
}

// The result's name, where it differs from the original's (a conversion).
function resultName(entry) {
  if (!entry.outputPath || entry.status !== 'done') return '';
  const name = readableName(baseName(entry.outputPath));
  return name === entry.name ? '' : name;
}

function fillRow(row, entry, index) {
  const nameCell = row.firstChild;
  const origCell = nameCell.nextSibling;
  const compCell = origCell.nextSibling;
  const ratioCell = compCell.nextSibling;
  const statusCell = ratioCell.nextSibling;
  const reasonCell = statusCell.nextSibling;

  row.className = ROW_CLASS[entry.status] || 'file-item';
  compCell.removeAttribute('title');
  ratioCell.removeAttribute('title');

  const result = resultName(entry);
  const shownName = result ? entry.name + ' → ' + result : entry.name;
  nameCell.title =
    entry.dir +
    (entry.outputPath && entry.outputPath !== entry.path && entry.status === 'done'
      ? entry.name + '\n保存为 ' + readableName(entry.outputPath)
      : entry.name);
  const name = [shownName];
  if (entry.dir) {
    const dir = document.createElement('span');
    dir.className = 'file-dir';
    dir.textContent = entry.dir;
    name.unshift(dir);
  }
  if (model.compressedPaths.has(entry.path)) {
    const mark = document.createElement('span');
    mark.className = 'status-done';
    mark.textContent = '✔';
    nameCell.replaceChildren(mark, ' ', ...name);
  } else {
    nameCell.replaceChildren(...name);
  }

  origCell.textContent = sizeText(entry.originalSize);
  compCell.textContent = sizeText(entry.compressedSize);
  fillRatioCell(ratioCell, entry);
  if (addDetails(compCell, ratioCell, entry)) row.classList.add('detailed-row');

  const view = STATUS_VIEW[grew(entry) ? 'grown' : entry.status];
  statusCell.className = view[1];
  statusCell.textContent = view[0];

  statusCell.removeAttribute('title');
  if (grew(entry)) statusCell.title = '结果比原图大，已按所选格式保留';

  if (entry.status === 'left') {
    reasonCell.textContent = reasonText(entry);
    reasonCell.title = String(entry.reason || '');
  } else {
    fillReasonCell(reasonCell, entry);
  }
  if (decorateRow) decorateRow(row, entry, index);
  for (const fn of moreDecorators) fn(row, entry, index);
}

// New rows are born hidden and without inline style, so that the browser
// styles the many rows far from view cheaply and alike.
const rowTemplate = (() => {
  const row = document.createElement('div');
  row.hidden = true;
  row.tabIndex = -1;
  for (const cls of ['file-name', 'col-size', 'col-newsize', 'col-ratio', '', 'file-reason']) {
    const cell = document.createElement('span');
    if (cls) cell.className = cls;
    row.appendChild(cell);
  }
  return row;
})();

// Draws rows for new entries and redraws only the rows marked stale.
export function renderList() {
  const files = model.files;
  for (const index of model.staleRows) {
    if (index < rows.length) fillRow(rows[index], files[index], index);
  }
  model.staleRows.clear();
  if (rows.length < files.length) {
    appendRows(Math.ceil((listScrollTop + listHeight) / rowHeight) + OVERSCAN_ROWS, 0);
  }
}

// Rows of new entries are built in list order: at once as far as the list
// can show, the rest in batches, so that a folder of thousands of files never
// blocks the page. A row built later is filled from its entry's state then.
function appendRows(atLeast, budgetMs) {
  const files = model.files;
  const started = performance.now();
  const fragment = document.createDocumentFragment();
  for (let i = rows.length; i < files.length; i++) {
    if (i >= atLeast && performance.now() - started >= budgetMs) break;
    const row = rowTemplate.cloneNode(true);
    row.dataset.index = String(i);
    fillRow(row, files[i], i);
    rows.push(row);
    fragment.appendChild(row);
  }
  fileItems.appendChild(fragment);
  updateShownRows();
  if (rows.length < files.length && !appendScheduled) {
    appendScheduled = true;
    setTimeout(() => {
      appendScheduled = false;
      if (rows.length < model.files.length) appendRows(0, ROW_BATCH_MS);
    }, 0);
  }
}

function showRow(index, shown) {
  const row = rows[index];
  row.hidden = !shown;
  if (shown) row.style.top = index * rowHeight + 'px';
}

// Renders the rows that the list's viewport can reach, touching only the
// rows that enter or leave that range.
function updateShownRows() {
  const count = rows.length;
  const to = Math.min(count, Math.ceil((listScrollTop + listHeight) / rowHeight) + OVERSCAN_ROWS);
  const from = Math.min(to, Math.max(0, Math.floor(listScrollTop / rowHeight) - OVERSCAN_ROWS));
  const last = count - 1;
  const inNew = (i) => (i >= from && i < to) || i === last;
  const inOld = (i) => (i >= shownFrom && i < shownTo) || i === shownLast;
  for (let i = shownFrom; i < shownTo; i++) {
    if (!inNew(i)) showRow(i, false);
  }
  if (shownLast >= 0 && !inNew(shownLast)) showRow(shownLast, false);
  for (let i = from; i < to; i++) {
    if (!inOld(i)) showRow(i, true);
  }
  if (last >= 0 && !inOld(last)) showRow(last, true);
  shownFrom = from;
  shownTo = to;
  shownLast = last;
  // A row out of rendering cannot take the focus: the stop moves into view.
  if (count > 0 && !inNew(tabStop)) setTabStop(from);
  else if (count > 0) rows[tabStop].tabIndex = 0;
}

function setTabStop(index) {
  if (rows[tabStop]) rows[tabStop].tabIndex = -1;
  tabStop = index;
  rows[index].tabIndex = 0;
}

// Scrolls row `index` into view and gives it the focus.
export function focusRow(index) {
  const row = rows[index];
  if (!row) return;
  const top = index * rowHeight;
  if (top < fileItems.scrollTop) fileItems.scrollTop = top;
  else if (top + rowHeight > fileItems.scrollTop + fileItems.clientHeight)
    fileItems.scrollTop = top + rowHeight - fileItems.clientHeight;
  listScrollTop = fileItems.scrollTop;
  updateShownRows();
  setTabStop(index);
  row.focus({ preventScroll: true });
}

const MOVES = {
  ArrowDown: (i) => i + 1,
  ArrowUp: (i) => i - 1,
  Home: () => 0,
  End: () => rows.length - 1,
  PageDown: (i) => i + Math.max(1, Math.floor(listHeight / rowHeight) - 1),
  PageUp: (i) => i - Math.max(1, Math.floor(listHeight / rowHeight) - 1),
};

// On a row: the arrows, Home, End and the page keys move the focus; Enter
// does what a click on the row does.
function onRowKey(e) {
  const hit = e.target.parentElement === fileItems ? rowOf(e.target) : null;
  if (!hit || e.altKey || e.ctrlKey || e.metaKey) return;
  if (e.key === 'Enter') {
    e.preventDefault();
    if (rowClicked) rowClicked(hit.entry, hit.index);
    return;
  }
  const move = MOVES[e.key];
  if (!move) return;
  e.preventDefault();
  focusRow(Math.max(0, Math.min(rows.length - 1, move(hit.index))));
}

// Empties the list (for "清空"); the entries are cleared by their owner.
export function resetList() {
  rows = [];
  shownFrom = 0;
  shownTo = 0;
  shownLast = -1;
  listScrollTop = 0;
  tabStop = 0;
  fileItems.scrollTop = 0;
  fileItems.textContent = '';
}

// The entry and index of the row an event happened in, or null.
export function rowOf(target) {
  const row = target && target.closest ? target.closest('#file-items > .file-item') : null;
  const index = row ? Number(row.dataset.index) : -1;
  return index >= 0 && index < model.files.length ? { row, entry: model.files[index], index } : null;
}

export function initFileList() {
  fileItems.addEventListener('keydown', onRowKey);
  fileItems.addEventListener('click', (e) => {
    const hit = rowOf(e.target);
    if (rowClicked && hit) rowClicked(hit.entry, hit.index);
  });
  fileItems.addEventListener(
    'scroll',
    () => {
      listScrollTop = fileItems.scrollTop;
      updateShownRows();
    },
    { passive: true },
  );
  new ResizeObserver(() => {
    // A hidden list reports 0; keep the last real height for its next showing.
    if (fileItems.clientHeight > 0) {
      listHeight = fileItems.clientHeight;
      listScrollTop = fileItems.scrollTop;
      updateShownRows();
    }
  }).observe(fileItems, { box: 'border-box' });
}
