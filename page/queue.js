// Taking files in and compressing them: every queued row is sent to the
// backend at once, in list order; the backend runs them in turn, as many at a
// time as the saved thread count, and says when each one really starts.
import { call, errorText, subscribe } from './backend.js';
import { appendEntry, clearEntries, model, newEntry, rememberCompressedPath, updateEntry } from './entries.js';
import { renderList, resetList } from './file_list.js';
import { failureOf } from './failure_view.js';
import { hasImageExtension } from './format.js';
import { resetProgress, updateProgress } from './progress.js';
import { currentSettings } from './settings_form.js';
import { noteFinished, showToast, updateRevertAll } from './undo.js';

const dropZone = document.getElementById('drop-zone');
const fileList = document.getElementById('file-list');
const progressBar = document.getElementById('progress-bar');
const clearButton = document.getElementById('btn-clear');

let sendCursor = 0;
// Calls go out a slice per task, so that thousands of dropped files never
// hold the page up.
const SEND_SLICE = 200;
let sending = false;

// The first index whose entry may not have been sent yet (entries are only
// ever appended; "清空" starts again at 0), and rows taken in again, which
// lie before it.
let requeued = [];

// The row of a path whose file was put back ("已还原"): it may be compressed
// again, in the same row.
function revertedRow(path) {
  const same = model.indicesByPath.get(path);
  if (same === undefined) return -1;
  return same.every((index) => model.files[index].status === 'reverted') ? same[same.length - 1] : -2;
}

// Lists a path in a row of its own: a new one, or its row that was put back.
// False when the path is listed already.
function takeRow(path, status, size, folder, dropped) {
  const index = revertedRow(path);
  if (index === -2) return false;
  const fresh = newEntry(path, status, size, folder, dropped);
  if (index === -1) {
    appendEntry(fresh);
  } else {
    updateEntry(model.files[index], index, fresh);
    if (status === 'pending') requeued.push(index);
  }
  return true;
}

// `folder`: the chosen or dropped folder the file came from ('' for a file
// taken on its own); the backend keeps its structure in a custom folder.
// `dropped`: marked files are skipped, chosen ones compressed all the same.
function addFile(path, folder = '', dropped = false) {
  if (typeof path !== 'string' || !path || model.compressedPaths.has(path)) return;
  takeRow(path, 'pending', 0, folder, dropped);
}

// A file that already carries the trailer is listed as finished, not queued.
async function addIfMarked(path, folder) {
  try {
    if ((await call('IsCompressed', path)) !== true) return false;
    const info = await call('GetFileInfo', path);
    // Listed even when its path is (marked files skip the duplicate test),
    // in the row of its own that was put back if there is one.
    const size = Number(info && info.size) || 0;
    if (!takeRow(path, 'skipped', size, folder, false)) appendEntry(newEntry(path, 'skipped', size, folder));
    rememberCompressedPath(path);
    renderList();
    updateProgress();
    return true;
  } catch (err) {
    return false;
  }
}

// A dropped file: listed as finished when marked, else queued; the backend
// looks again on the locked file, as another run may mark it meanwhile.
async function addDropped(path, folder) {
  if (!(await addIfMarked(path, folder))) addFile(path, folder, true);
}

// The backend's answer for a folder: {folder, files}, or null.
function folderFiles(found) {
  if (!found || typeof found.folder !== 'string' || !Array.isArray(found.files)) return null;
  return found.files.length > 0 ? found : null;
}

// Paths from a drop, one after the other: images, and the images below a
// dropped folder.
export async function addAll(paths) {
  let added = false;
  let offered = false;
  for (const path of paths) {
    if (typeof path !== 'string') continue;
    offered = true;
    let found = null;
    if (!hasImageExtension(path)) {
      found = folderFiles(await call('FolderImages', path).catch(() => null));
      if (!found) continue;
    } else if ((await call('IsDirectory', path).catch(() => false)) === true) {
      found = folderFiles(await call('FolderImages', path).catch(() => null));
      if (!found) continue;
    }
    if (found) {
      for (const file of found.files) {
        if (typeof file === 'string' && file) await addDropped(file, found.folder);
      }
    } else {
      await addDropped(path, '');
    }
    added = true;
  }
  if (added) startCompression();
  else if (offered) showToast('没有可压缩的图片 (支持 jpg / png / gif / heic)');
}

// Paths the file dialog answered: taken as they are.
export function addChosen(paths) {
  if (!Array.isArray(paths) || paths.length === 0) return;
  for (const path of paths) addFile(path);
  startCompression();
}

// The folder dialog's answer: its images, taken as they are, with the folder.
export function addChosenFolder(found) {
  const chosen = folderFiles(found);
  if (!chosen) return;
  for (const path of chosen.files) addFile(path, chosen.folder);
  startCompression();
}

function startCompression() {
  if (model.files.length === 0) return;
  dropZone.classList.add('hidden');
  fileList.classList.remove('hidden');
  clearButton.disabled = false;
  progressBar.classList.remove('hidden');
  renderList();
  updateProgress();
  if (!sending) sendSlice();
}

function sendSlice() {
  const files = model.files;
  for (const index of requeued.splice(0)) {
    if (files[index].status === 'pending' && !files[index].waiting) compressFile(files[index], index);
  }
  const end = Math.min(files.length, sendCursor + SEND_SLICE);
  for (; sendCursor < end; sendCursor++) {
    if (files[sendCursor].status === 'pending') compressFile(files[sendCursor], sendCursor);
  }
  sending = sendCursor < files.length;
  if (sending) setTimeout(sendSlice, 0);
}

// The backend has begun a row's work: from now on it shows as compressing.
function onCompressStarted(path) {
  const same = model.indicesByPath.get(path);
  const index = same && same.find((i) => model.files[i].waiting);
  if (index === undefined) return;
  updateEntry(model.files[index], index, { status: 'processing', waiting: false, startedAt: performance.now() });
  renderList();
}

subscribe('compress-started', onCompressStarted);

// The backend's answer as the entry's new state.
function answered(entry, r) {
  const originalSize = Number(r.OriginalSize) || 0;
  const outputPath = typeof r.OutputPath === 'string' ? r.OutputPath : '';
  if (r.Marked === true) return { status: 'skipped', originalSize, compressedSize: originalSize, ratio: 0 };
  if (r.Skipped === true) {
    const reason = typeof r.Reason === 'string' ? r.Reason : '';
    return { status: 'left', originalSize, compressedSize: originalSize, ratio: 0, reason };
  }
  return {
    status: r.Unchanged === true ? 'unchanged' : 'done',
    // Where the result went decides it, not the guess from the settings: a
    // JPEG under format 3 takes its place, a HEIC photo's JPEG never does.
    inPlace: outputPath === '' ? entry.inPlace : outputPath === entry.path,
    originalSize,
    compressedSize: Number(r.CompressedSize) || 0,
    ratio: Number(r.Ratio) || 0,
    outputPath,
    undo: typeof r.Undo === 'string' ? r.Undo : 'none',
    undoReason: typeof r.UndoReason === 'string' ? r.UndoReason : '',
    id: typeof r.Id === 'string' ? r.Id : '',
    quality: Number(r.Quality) || 0,
    width: Number(r.Width) || 0,
    height: Number(r.Height) || 0,
    note: typeof r.Note === 'string' ? r.Note : '',
  };
}

// As the engine decides it: a size limit, dimensions or a density make a new file.
function makesNewFile(settings) {
  return (
    Number(settings.maxSizeKB) > 0 ||
    Number(settings.minSizeKB) > 0 ||
    settings.resizeMode === 'fit' ||
    settings.resizeMode === 'exact' ||
    Number(settings.dpi) > 0
  );
}

function compressFile(entry, index) {
  entry.waiting = true;
  const settings = currentSettings();
  // A limit's result is a new file beside its original, counted apart from savings.
  entry.newFile = makesNewFile(settings);
  // Only the original format in the file's own folder takes its place.
  entry.inPlace =
    Number(settings.format) === 0 && !(settings.outputMode === 'custom' && settings.outputDir) && !entry.newFile;
  // Trailing arguments only when they say something: folder, then skip-marked.
  const extra = entry.dropped ? [entry.folder, true] : entry.folder ? [entry.folder] : [];
  call('CompressFile', entry.path, settings, ...extra)
    .then(
      (result) => {
        entry.waiting = false;
        const r = result || {};
        // Answered after a "清空": its row is gone, but what the session kept
        // for it is still reached by "全部还原".
        const cleared = model.files[index] !== entry;
        if (cleared && typeof r.Id === 'string' && r.Id) forgetRows([r.Id]);
        const state = answered(entry, r);
        updateEntry(entry, index, state);
        // Only what stands compressed gets the check mark.
        if (state.status === 'left' || state.status === 'unchanged') return;
        rememberCompressedPath(entry.path);
        if (state.status !== 'done') return;
        if (cleared) updateRevertAll();
        else noteFinished(entry);
      },
      (err) => {
        entry.waiting = false;
        // Asked to stop: whatever the backend says of it, the photo is as it was.
        if (entry.stopAsked) updateEntry(entry, index, { status: 'stopped', error: '' });
        else updateEntry(entry, index, { status: 'error', error: errorText(err), failure: failureOf(err) });
      },
    )
    .then(() => {
      renderList();
      updateProgress();
    });
}

// "停止": a row not sent yet never is; a sent one is stopped by the backend,
// which then answers it (or with its result, if that had already taken the
// photo's place).
export function stopEntry(entry, index) {
  if (entry.status !== 'pending' && entry.status !== 'processing') return;
  if (entry.waiting || entry.status === 'processing') {
    entry.stopAsked = true;
    call('StopFile', entry.path).catch(() => {});
    return;
  }
  updateEntry(entry, index, { status: 'stopped' });
  renderList();
  updateProgress();
}

// "重试": a failed or stopped row is sent again as it was.
export function retryEntry(entry, index) {
  if (entry.status !== 'error' && entry.status !== 'stopped') return;
  updateEntry(entry, index, { status: 'pending', error: '', stopAsked: false, startedAt: 0 });
  compressFile(entry, index);
  renderList();
  updateProgress();
}

function forgetRows(ids) {
  if (ids.length > 0) call('ForgetRows', ids).catch(() => {});
}

// "清空": the list goes, and the backend forgets its rows; what the session
// kept to take them back stays for "全部还原" until the window closes. Calls
// still waiting their turn are cancelled (they answer with a cancellation,
// which finds no row); those already running go on.
export function clearAll() {
  const waiting = model.files.filter((entry) => entry.waiting).map((entry) => entry.path);
  if (waiting.length > 0) call('CancelQueued', waiting).catch(() => {});
  forgetRows(model.files.map((entry) => entry.id).filter(Boolean));
  sendCursor = 0;
  requeued = [];
  clearEntries();
  resetList();
  dropZone.classList.remove('hidden');
  fileList.classList.add('hidden');
  clearButton.disabled = true;
  progressBar.classList.add('hidden');
  resetProgress();
  updateRevertAll();
}
