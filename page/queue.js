// Taking files in and compressing them, at most `threads` calls outstanding.
import { call, constants, errorText } from './backend.js';
import { appendEntry, clearEntries, model, newEntry, rememberCompressedPath, updateEntry } from './entries.js';
import { renderList, resetList } from './file_list.js';
import { hasImageExtension } from './format.js';
import { resetProgress, updateProgress } from './progress.js';
import { currentSettings } from './settings_form.js';
import { noteFinished } from './undo.js';

const dropZone = document.getElementById('drop-zone');
const fileList = document.getElementById('file-list');
const progressBar = document.getElementById('progress-bar');

let compressing = false;
// CompressFile calls sent and not yet answered, those sent before a "清空"
// included: they still run in the backend, so they still take a slot.
let activeCount = 0;
// The first index that may still hold a pending entry (entries only ever
// leave "pending", and new ones are appended).
let pendingCursor = 0;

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
  compressing = true;
  processNext();
}

function threadLimit() {
  const limit = currentSettings().threads || constants.settingDefaults.threads;
  return limit < 1 ? 1 : limit;
}

function processNext() {
  if (!compressing) return;
  const files = model.files;
  let free = threadLimit() - activeCount;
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
  // Trailing arguments only when they say something: folder, then skip-marked.
  const extra = entry.dropped ? [entry.folder, true] : entry.folder ? [entry.folder] : [];
  call('CompressFile', entry.path, currentSettings(), ...extra)
    .then(
      (result) => {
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
        updateEntry(entry, index, { status: 'error', error: errorText(err) });
      },
    )
    .then(() => {
      activeCount--;
      renderList();
      updateProgress();
      processNext();
    });
}

function forgetRows(ids) {
  if (ids.length > 0) call('ForgetRows', ids).catch(() => {});
}

// "清空": the list goes, and what the backend kept to take its rows back;
// calls already sent keep running in the backend and keep their slots until
// they answer.
export function clearAll() {
  forgetRows(model.files.map((entry) => entry.id).filter(Boolean));
  compressing = false;
  pendingCursor = 0;
  clearEntries();
  resetList();
  dropZone.classList.remove('hidden');
  fileList.classList.add('hidden');
  progressBar.classList.add('hidden');
  resetProgress();
}
