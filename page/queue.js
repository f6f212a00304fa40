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
import { noteFinished } from './undo.js';

const dropZone = document.getElementById('drop-zone');
const fileList = document.getElementById('file-list');
const progressBar = document.getElementById('progress-bar');

// The first index whose entry may not have been sent yet (entries are only
// ever appended; "清空" starts again at 0).
let sendCursor = 0;
// Calls go out a slice per task, so that thousands of dropped files never
// hold the page up.
const SEND_SLICE = 200;
let sending = false;

// A path all of whose rows were put back ("已还原") may be compressed again.
function listedAndNotReverted(path) {
  const same = model.indicesByPath.get(path);
  return same !== undefined && same.some((index) => model.files[index].status !== 'reverted');
}

// `folder`: the chosen or dropped folder the file came from ('' for a file
// taken on its own); the backend keeps its structure in a custom folder.
// `dropped`: marked files are skipped, chosen ones compressed all the same.
function addFile(path, folder = '', dropped = false) {
  if (typeof path !== 'string' || !path || model.compressedPaths.has(path) || listedAndNotReverted(path)) return;
  appendEntry(newEntry(path, 'pending', 0, folder, dropped));
}

// A file that already carries the trailer is listed as finished, not queued.
async function addIfMarked(path) {
  try {
    if ((await call('IsCompressed', path)) !== true) return false;
    const info = await call('GetFileInfo', path);
    appendEntry(newEntry(path, 'skipped', Number(info && info.size) || 0));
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
  if (!(await addIfMarked(path))) addFile(path, folder, true);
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
  for (const path of paths) {
    if (typeof path !== 'string') continue;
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
  progressBar.classList.remove('hidden');
  renderList();
  updateProgress();
  if (!sending) sendSlice();
}

function sendSlice() {
  const files = model.files;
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
  updateEntry(model.files[index], index, { status: 'processing', waiting: false });
  renderList();
}

subscribe('compress-started', onCompressStarted);

function compressFile(entry, index) {
  entry.waiting = true;
  // Trailing arguments only when they say something: folder, then skip-marked.
  const extra = entry.dropped ? [entry.folder, true] : entry.folder ? [entry.folder] : [];
  call('CompressFile', entry.path, currentSettings(), ...extra)
    .then(
      (result) => {
        entry.waiting = false;
        const r = result || {};
        // Answered after a "清空": its row is gone, so is its way back.
        if (model.files[index] !== entry && typeof r.Id === 'string' && r.Id) forgetRows([r.Id]);
        if (r.Marked === true) {
          const size = Number(r.OriginalSize) || 0;
          updateEntry(entry, index, { status: 'skipped', originalSize: size, compressedSize: size, ratio: 0 });
          rememberCompressedPath(entry.path);
          return;
        }
        updateEntry(entry, index, {
          status: 'done',
          originalSize: Number(r.OriginalSize) || 0,
          compressedSize: Number(r.CompressedSize) || 0,
          ratio: Number(r.Ratio) || 0,
          undo: typeof r.Undo === 'string' ? r.Undo : 'none',
          id: typeof r.Id === 'string' ? r.Id : '',
        });
        rememberCompressedPath(entry.path);
        noteFinished(entry);
      },
      (err) => {
        entry.waiting = false;
        updateEntry(entry, index, { status: 'error', error: errorText(err), failure: failureOf(err) });
      },
    )
    .then(() => {
      renderList();
      updateProgress();
    });
}

function forgetRows(ids) {
  if (ids.length > 0) call('ForgetRows', ids).catch(() => {});
}

// "清空": the list goes, and what the backend kept to take its rows back.
// Calls still waiting their turn are cancelled (they answer with a
// cancellation, which finds no row); those already running go on.
export function clearAll() {
  const waiting = model.files.filter((entry) => entry.waiting).map((entry) => entry.path);
  if (waiting.length > 0) call('CancelQueued', waiting).catch(() => {});
  forgetRows(model.files.map((entry) => entry.id).filter(Boolean));
  sendCursor = 0;
  clearEntries();
  resetList();
  dropZone.classList.remove('hidden');
  fileList.classList.add('hidden');
  progressBar.classList.add('hidden');
  resetProgress();
}
