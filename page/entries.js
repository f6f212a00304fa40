// The list of files and the bookkeeping that keeps every redraw proportional
// to what changed rather than to the length of the list: the indices of
// entries whose row is stale, the entries of each path, and running totals for
// the progress. Only the functions here change it.
import { baseName, readableName } from './format.js';

const FINISHED = { done: true, error: true, skipped: true, reverted: true };

export const model = {
  files: [], // the entries, in the order added
  compressedPaths: new Set(), // paths compressed or found marked since load or 清空
  indicesByPath: new Map(),
  staleRows: new Set(),
  finishedCount: 0,
  failedCount: 0,
  savedBytes: 0,
};

export function newEntry(path, status, size = 0, folder = '', dropped = false) {
  return {
    path: path,
    folder: folder,
    dropped: dropped, // from a drop: the backend skips it if marked by then
    name: readableName(baseName(path)),
    status: status,
    originalSize: size,
    compressedSize: size,
    ratio: 0,
    error: '',
    failure: null, // the backend's explanation of a failure: {cause, advice, detail}
    undo: 'none', // 'available', 'unavailable' or 'none', from the backend
    id: '', // the backend's name for the row's pictures
    waiting: false, // sent, and the backend has not begun it yet
  };
}

export function appendEntry(entry) {
  const index = model.files.length;
  model.files.push(entry);
  const same = model.indicesByPath.get(entry.path);
  if (same) same.push(index);
  else model.indicesByPath.set(entry.path, [index]);
  if (FINISHED[entry.status]) model.finishedCount++;
  if (entry.status === 'error') model.failedCount++;
  model.savedBytes += Math.max(0, entry.originalSize - entry.compressedSize);
}

// Changes an entry and keeps the totals; entries dropped by "清空" are no
// longer counted or drawn.
export function updateEntry(entry, index, changes) {
  const listed = model.files[index] === entry;
  if (listed) {
    if (FINISHED[entry.status]) model.finishedCount--;
    if (entry.status === 'error') model.failedCount--;
    model.savedBytes -= Math.max(0, entry.originalSize - entry.compressedSize);
  }
  Object.assign(entry, changes);
  if (listed) {
    if (FINISHED[entry.status]) model.finishedCount++;
    if (entry.status === 'error') model.failedCount++;
    model.savedBytes += Math.max(0, entry.originalSize - entry.compressedSize);
    model.staleRows.add(index);
  }
}

// The check mark before a name follows compressedPaths, so every listed entry
// of a newly remembered path needs its row drawn again.
export function rememberCompressedPath(path) {
  model.compressedPaths.add(path);
  const same = model.indicesByPath.get(path);
  if (same) for (const index of same) model.staleRows.add(index);
}

// A file put back may be compressed again.
export function forgetCompressedPath(path) {
  model.compressedPaths.delete(path);
  const same = model.indicesByPath.get(path);
  if (same) for (const index of same) model.staleRows.add(index);
}

export function clearEntries() {
  model.files = [];
  model.compressedPaths = new Set();
  model.indicesByPath = new Map();
  model.staleRows = new Set();
  model.finishedCount = 0;
  model.failedCount = 0;
  model.savedBytes = 0;
}
