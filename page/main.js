(function () {
  'use strict';

  const IMAGE_EXTENSIONS = ['.jpg', '.jpeg', '.png', '.gif'];
  const FINISHED = { done: true, error: true, skipped: true };
  const STATUS_VIEW = {
    pending: ['等待中', 'status-pending'],
    processing: ['压缩中...', 'status-processing'],
    done: ['✓ 完成', 'status-done'],
    skipped: ['✔ 已压缩', 'status-done'],
    error: ['✗ 失败', 'status-error'],
  };

  let files = [];
  let compressing = false;
  let compressedPaths = new Set();
  let settings = {
    outputMode: 'replace',
    outputDir: '',
    format: 0,
    jpegQuality: 67,
    pngQualityMin: 10,
    pngQualityMax: 98,
    gifLossy: 30,
    threads: 4,
  };
  let activeCount = 0;
  let dragCounter = 0;

  // Bookkeeping that keeps every redraw proportional to what changed rather
  // than to the length of the list: one row element per entry, the indices of
  // entries whose row is stale, the entries of each path, running totals for
  // the progress, and the first index that may still hold a pending entry
  // (entries only ever leave "pending", and new ones are appended).
  let rows = [];
  let staleRows = new Set();
  let indicesByPath = new Map();
  let finishedCount = 0;
  let savedBytes = 0;
  let pendingCursor = 0;

  // Every row is in the document with its classes and texts, but only the
  // rows in and near the visible part of the list are rendered: the browser's
  // own per-frame work (layout, paint, hit testing) otherwise grows with the
  // length of the list. Rendered: rows[shownFrom..shownTo) and the last row,
  // whose offset gives the list its full scroll height.
  const OVERSCAN_ROWS = 10;
  let shownFrom = 0;
  let shownTo = 0;
  let shownLast = -1;
  let listScrollTop = 0;
  let listHeight = window.innerHeight;

  const $ = (id) => document.getElementById(id);
  const dropZone = $('drop-zone');
  const fileList = $('file-list');
  const fileItems = $('file-items');
  const progressBar = $('progress-bar');
  const progressFill = $('progress-fill');
  const progressText = $('progress-text');
  const statusText = $('status-text');
  const modal = $('settings-modal');
  const customDirRow = $('custom-dir-row');
  const customDir = $('custom-dir');
  const formatSelect = $('format-select');
  const rowHeight = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--row-height')) || 40;
  const numberFields = [
    // [field, key, default, whether 0 is a valid entry]
    [$('jpeg-quality'), 'jpegQuality', 67, false],
    [$('png-min'), 'pngQualityMin', 10, true],
    [$('png-max'), 'pngQualityMax', 98, true],
    [$('gif-lossy'), 'gifLossy', 30, true],
    [$('thread-count'), 'threads', 4, false],
  ];

  // Every backend call goes through here: a missing bridge or a synchronous
  // throw becomes a rejection like any other, so callers only handle promises.
  function call(method, ...args) {
    return new Promise((resolve) => resolve(window.App[method](...args)));
  }

  function errorText(err) {
    if (typeof err === 'string') return err;
    return String(err && err.message !== undefined ? err.message : err);
  }

  function formatSize(bytes) {
    if (!bytes || bytes < 1024) return (bytes || 0) + ' B';
    const units = ['KB', 'MB', 'GB'];
    let value = bytes / 1024;
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      unit++;
    }
    return value.toFixed(1) + ' ' + units[unit];
  }

  function baseName(path) {
    const afterBackslash = path.slice(path.lastIndexOf('\\') + 1);
    return afterBackslash.slice(afterBackslash.lastIndexOf('/') + 1);
  }

  function hasImageExtension(path) {
    const lower = path.toLowerCase();
    return IMAGE_EXTENSIONS.includes('.' + lower.slice(lower.lastIndexOf('.') + 1));
  }

  // ---- entries -----------------------------------------------------------

  function appendEntry(entry) {
    const index = files.length;
    files.push(entry);
    const same = indicesByPath.get(entry.path);
    if (same) same.push(index);
    else indicesByPath.set(entry.path, [index]);
    if (FINISHED[entry.status]) finishedCount++;
    savedBytes += Math.max(0, entry.originalSize - entry.compressedSize);
  }

  // Changes an entry and keeps the totals; entries dropped by "清空" are no
  // longer counted or drawn.
  function updateEntry(entry, index, changes) {
    const listed = files[index] === entry;
    if (listed) {
      if (FINISHED[entry.status]) finishedCount--;
      savedBytes -= Math.max(0, entry.originalSize - entry.compressedSize);
    }
    Object.assign(entry, changes);
    if (listed) {
      if (FINISHED[entry.status]) finishedCount++;
      savedBytes += Math.max(0, entry.originalSize - entry.compressedSize);
      staleRows.add(index);
    }
  }

  // The check mark before a name follows compressedPaths, so every listed
  // entry of a newly marked path needs its row drawn again.
  function markCompressed(path) {
    compressedPaths.add(path);
    const same = indicesByPath.get(path);
    if (same) for (const index of same) staleRows.add(index);
  }

  function addFile(path) {
    if (typeof path !== 'string' || !path || compressedPaths.has(path) || indicesByPath.has(path)) return;
    appendEntry({
      path: path,
      name: baseName(path),
      status: 'pending',
      originalSize: 0,
      compressedSize: 0,
      ratio: 0,
      error: '',
    });
  }

  async function addAll(paths) {
    let added = false;
    for (const path of paths) {
      if (typeof path !== 'string' || !hasImageExtension(path)) continue;
      const isDir = await call('IsDirectory', path).catch(() => false);
      if (isDir === true) continue;
      if (await addIfMarked(path)) {
        added = true;
        continue;
      }
      addFile(path);
      added = true;
    }
    if (added) startCompression();
  }

  // A file that already carries the trailer is listed as finished, not queued.
  async function addIfMarked(path) {
    try {
      if ((await call('IsCompressed', path)) !== true) return false;
      const info = await call('GetFileInfo', path);
      const size = Number(info && info.size) || 0;
      appendEntry({
        path: path,
        name: baseName(path),
        status: 'skipped',
        originalSize: size,
        compressedSize: size,
        ratio: 0,
        error: '',
      });
      markCompressed(path);
      renderList();
      updateProgress();
      return true;
    } catch (err) {
      return false;
    }
  }

  function addChosen(paths) {
    if (!Array.isArray(paths) || paths.length === 0) return;
    for (const path of paths) addFile(path);
    startCompression();
  }

  // ---- queue -------------------------------------------------------------

  function startCompression() {
    if (files.length === 0) return;
    dropZone.classList.add('hidden');
    fileList.classList.remove('hidden');
    progressBar.classList.remove('hidden');
    renderList();
    compressing = true;
    processNext();
  }

  function processNext() {
    if (!compressing) return;
    let limit = settings.threads;
    if (!limit) limit = 4;
    if (limit < 1) limit = 1;
    let free = limit - activeCount;
    while (pendingCursor < files.length && files[pendingCursor].status !== 'pending') pendingCursor++;
    if (free <= 0 || pendingCursor >= files.length) {
      if (activeCount === 0) updateProgress();
      return;
    }
    for (; free > 0 && pendingCursor < files.length; pendingCursor++) {
      if (files[pendingCursor].status !== 'pending') continue;
      compressFile(files[pendingCursor], pendingCursor);
      free--;
    }
  }

  function compressFile(entry, index) {
    updateEntry(entry, index, { status: 'processing' });
    activeCount++;
    renderList();
    updateProgress();
    call('CompressFile', entry.path, settings).then(
      (result) => {
        const r = result || {};
        updateEntry(entry, index, {
          status: 'done',
          originalSize: Number(r.OriginalSize) || 0,
          compressedSize: Number(r.CompressedSize) || 0,
          ratio: Number(r.Ratio) || 0,
        });
        markCompressed(entry.path);
      },
      (err) => {
        updateEntry(entry, index, { status: 'error', error: errorText(err) });
      }
    ).then(() => {
      activeCount--;
      renderList();
      updateProgress();
      processNext();
    });
  }

  // ---- drawing -----------------------------------------------------------

  function sizeText(bytes) {
    return bytes === 0 ? '-' : formatSize(bytes);
  }

  function fillRatioCell(cell, entry) {
    if (entry.status !== 'done' || !(entry.originalSize > 0)) {
      cell.textContent = '-';
      return;
    }
    const figure = ((1 - entry.compressedSize / entry.originalSize) * 100).toFixed(1);
    const written = parseFloat(figure);
    const badge = document.createElement('span');
    badge.className = 'ratio-badge ' + (written > 30 ? 'ratio-good' : written > 10 ? 'ratio-ok' : 'ratio-bad');
    badge.textContent = '-' + figure + '%';
    cell.replaceChildren(badge);
  }

  function fillRow(row, entry) {
    const nameCell = row.firstChild;
    const origCell = nameCell.nextSibling;
    const compCell = origCell.nextSibling;
    const ratioCell = compCell.nextSibling;
    const statusCell = ratioCell.nextSibling;

    row.className = entry.status === 'done' || entry.status === 'skipped' ? 'file-item done-row' :
      entry.status === 'error' ? 'file-item error-row' : 'file-item';

    nameCell.title = entry.name;
    if (compressedPaths.has(entry.path)) {
      const mark = document.createElement('span');
      mark.className = 'status-done';
      mark.textContent = '✔';
      nameCell.replaceChildren(mark, ' ' + entry.name);
    } else {
      nameCell.textContent = entry.name;
    }

    origCell.textContent = sizeText(entry.originalSize);
    compCell.textContent = sizeText(entry.compressedSize);
    fillRatioCell(ratioCell, entry);

    const view = STATUS_VIEW[entry.status];
    statusCell.className = view[1];
    statusCell.textContent = view[0];
  }

  // New rows are born hidden and without inline style, so that the browser
  // styles the many rows far from view cheaply and alike.
  const rowTemplate = (() => {
    const row = document.createElement('div');
    row.hidden = true;
    for (const cls of ['file-name', 'col-size', 'col-newsize', 'col-ratio', '']) {
      const cell = document.createElement('span');
      if (cls) cell.className = cls;
      row.appendChild(cell);
    }
    return row;
  })();

  // Draws rows for new entries and redraws only the rows marked stale.
  function renderList() {
    for (const index of staleRows) {
      if (index < rows.length) fillRow(rows[index], files[index]);
    }
    staleRows.clear();
    if (rows.length < files.length) {
      appendRows(Math.ceil((listScrollTop + listHeight) / rowHeight) + OVERSCAN_ROWS, 0);
    }
  }

  // Rows of new entries are built in list order: at once as far as the list
  // can show, the rest in batches of a few milliseconds, each in a task of its
  // own, so that a folder of thousands of files never blocks the page. A row
  // built later is filled from its entry's state at that time.
  const ROW_BATCH_MS = 8;
  let appendScheduled = false;

  function appendRows(atLeast, budgetMs) {
    const started = performance.now();
    const fragment = document.createDocumentFragment();
    for (let i = rows.length; i < files.length; i++) {
      if (i >= atLeast && performance.now() - started >= budgetMs) break;
      const row = rowTemplate.cloneNode(true);
      fillRow(row, files[i]);
      rows.push(row);
      fragment.appendChild(row);
    }
    fileItems.appendChild(fragment);
    updateShownRows();
    if (rows.length < files.length && !appendScheduled) {
      appendScheduled = true;
      setTimeout(() => {
        appendScheduled = false;
        if (rows.length < files.length) appendRows(0, ROW_BATCH_MS);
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
  }

  function updateProgress() {
    const total = files.length;
    const finished = finishedCount;
    // Integer form of round(finished / total * 100), halves up, free of
    // floating-point drift.
    const percent = total > 0 ? Math.floor((200 * finished + total) / (2 * total)) : 0;
    progressFill.style.width = percent + '%';
    progressText.textContent = percent + '%';
    let text;
    if (total > 0 && finished === total) {
      text = '完成 ' + finished + '/' + total;
      if (savedBytes > 0) text += ' · 节省 ' + formatSize(savedBytes);
    } else if (finished > 0) {
      text = '压缩中 ' + finished + '/' + total;
    } else {
      text = '就绪';
    }
    statusText.textContent = text;
  }

  function clearAll() {
    compressing = false;
    activeCount = 0;
    files = [];
    compressedPaths = new Set();
    rows = [];
    staleRows = new Set();
    indicesByPath = new Map();
    finishedCount = 0;
    savedBytes = 0;
    pendingCursor = 0;
    shownFrom = 0;
    shownTo = 0;
    shownLast = -1;
    listScrollTop = 0;
    fileItems.scrollTop = 0;
    dropZone.classList.remove('hidden');
    fileList.classList.add('hidden');
    progressBar.classList.add('hidden');
    progressFill.style.width = '0%';
    progressText.textContent = '0%';
    statusText.textContent = '就绪';
    fileItems.textContent = '';
  }

  // ---- settings dialog ---------------------------------------------------

  function selectedOutputMode() {
    const checked = document.querySelector('input[name="outputMode"]:checked');
    return checked ? checked.value : 'replace';
  }

  function showCustomRow(show) {
    customDirRow.classList.toggle('hidden', !show);
  }

  function fillForm() {
    const custom = settings.outputMode === 'custom';
    document.querySelector('input[name="outputMode"][value="' + (custom ? 'custom' : 'replace') + '"]').checked = true;
    customDir.value = settings.outputDir || '';
    showCustomRow(custom);
    formatSelect.value = String(settings.format);
    for (const [field, key] of numberFields) {
      let value = settings[key];
      if (key === 'threads' && !value) value = 4;
      field.value = value === undefined || value === null ? '' : String(value);
    }
  }

  function readForm() {
    const mode = selectedOutputMode();
    const read = {
      outputMode: mode,
      outputDir: mode === 'custom' ? customDir.value : '',
      format: parseInt(formatSelect.value, 10) || 0,
    };
    for (const [field, key, fallback, zeroAllowed] of numberFields) {
      const value = parseInt(field.value, 10);
      read[key] = Number.isNaN(value) || (value === 0 && !zeroAllowed) ? fallback : value;
    }
    return read;
  }

  function openSettings() {
    fillForm();
    modal.classList.remove('hidden');
  }

  function closeSettings() {
    modal.classList.add('hidden');
  }

  function saveSettings() {
    settings = readForm();
    call('SaveSettings', settings).catch(() => {}).then(closeSettings);
  }

  // ---- wiring ------------------------------------------------------------

  function isAbsolutePath(path) {
    return typeof path === 'string' && (path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('\\\\'));
  }

  function onDragEnter(e) {
    e.preventDefault();
    e.stopPropagation();
    dragCounter++;
    dropZone.classList.add('drag-over');
  }

  function onDragLeave(e) {
    e.preventDefault();
    e.stopPropagation();
    dragCounter--;
    if (dragCounter <= 0) {
      dragCounter = 0;
      dropZone.classList.remove('drag-over');
    }
  }

  function onDragOver(e) {
    e.preventDefault();
    e.stopPropagation();
  }

  // The desktop shell takes the drop itself and delivers the paths through
  // "drop-files"; this handler only keeps the drop from navigating the view,
  // and uses a path only where the web view exposes one.
  function onDrop(e) {
    e.preventDefault();
    e.stopPropagation();
    dragCounter = 0;
    dropZone.classList.remove('drag-over');
    const paths = [];
    const dropped = e.dataTransfer ? e.dataTransfer.files : null;
    if (dropped) {
      for (const file of dropped) {
        if (isAbsolutePath(file.path)) paths.push(file.path);
      }
    }
    if (paths.length > 0) addAll(paths);
  }

  function onDropFiles(paths) {
    dragCounter = 0;
    dropZone.classList.remove('drag-over');
    if (Array.isArray(paths) && paths.length > 0) addAll(paths);
  }

  try {
    window.AppEvents.on('drop-files', onDropFiles);
  } catch (err) {
    // Without the bridge there is nothing to receive; the page still works.
  }

  window.addEventListener('dragenter', onDragEnter);
  window.addEventListener('dragleave', onDragLeave);
  window.addEventListener('dragover', onDragOver);
  window.addEventListener('drop', onDrop);

  dropZone.addEventListener('click', () => {
    call('SelectFiles').then(addChosen, () => {});
  });
  $('btn-dir').addEventListener('click', () => {
    call('SelectDirectoryFiles').then(addChosen, () => {});
  });
  $('btn-clear').addEventListener('click', clearAll);
  fileItems.addEventListener('scroll', () => {
    listScrollTop = fileItems.scrollTop;
    updateShownRows();
  }, { passive: true });
  new ResizeObserver(() => {
    // A hidden list reports 0; keep the last real height for its next showing.
    if (fileItems.clientHeight > 0) {
      listHeight = fileItems.clientHeight;
      listScrollTop = fileItems.scrollTop;
      updateShownRows();
    }
  }).observe(fileItems, { box: 'border-box' });
  $('btn-settings').addEventListener('click', openSettings);
  $('btn-close-settings').addEventListener('click', closeSettings);
  $('btn-cancel-settings').addEventListener('click', closeSettings);
  modal.querySelector('.modal-overlay').addEventListener('click', closeSettings);
  for (const radio of document.querySelectorAll('input[name="outputMode"]')) {
    radio.addEventListener('change', () => showCustomRow(selectedOutputMode() === 'custom'));
  }
  $('btn-browse').addEventListener('click', () => {
    call('SelectDirectory').then((dir) => {
      if (typeof dir === 'string' && dir !== '') customDir.value = dir;
    }, () => {});
  });
  $('btn-save-settings').addEventListener('click', saveSettings);

  call('GetSettings').then((loaded) => {
    if (loaded && typeof loaded === 'object') settings = loaded;
  }, () => {});
})();
