// The list of files and the bookkeeping that keeps every redraw proportional
// to what changed rather than to the length of the list: the indices of
// entries whose row is stale, the entries of each path, and running totals for
// the progress. Only the functions here change it.
import { baseName, folderPart, readableName } from './format.js';

// What each state counts as in the status line: every state but the two
// still at work is finished.
const COUNTED_AS = {
  done: 'compressed',
  skipped: 'compressed', // found carrying the mark: compressed before
  unchanged: 'unchanged',
  left: 'left',
  error: 'failed',
  reverted: 'reverted',
  stopped: 'stopped', // "停止": the photo as it was
};

export const model = {
  files: [], // the entries, in the order added
  compressedPaths: new Set(), // paths compressed or found marked since load or 清空
  indicesByPath: new Map(),
  staleRows: new Set(),
  finishedCount: 0,
  // Finished entries by what they count as (COUNTED_AS).
  counts: { compressed: 0, unchanged: 0, left: 0, failed: 0, reverted: 0, stopped: 0 },
  // Net: a result larger than its original counts against the others.
  savedBytes: 0,
  // Results that are new files beside their originals (a limit): how many, and what they take.
  newFiles: 0,
  newFileBytes: 0,
};

export function newEntry(path, status, size = 0, folder = '', dropped = false) {
  return {
    path: path,
    folder: folder,
    dropped: dropped, // from a drop: the backend skips it if marked by then
    name: readableName(baseName(path)),
    // From a chosen or dropped folder: the folders down to it, that folder's
    // name first ("旅行相册/2023 春节/"); '' for a file taken on its own.
    dir: folderPart(path, folder),
    status: status,
    originalSize: size,
    compressedSize: size,
    ratio: 0,
    error: '',
    reason: '', // why a 'left' entry was left as it was
    outputPath: '', // the result's path, from the backend
    inPlace: true, // whether its result takes the original's place
    newFile: false, // made for a limit: a new file beside the original, which saves nothing
    failure: null, // the backend's explanation of a failure: {cause, advice, detail}
    undo: 'none', // 'available', 'unavailable' or 'none', from the backend
    id: '', // the backend's name for the row's pictures
    waiting: false, // sent, and the backend has not begun it yet
    startedAt: 0, // performance.now() when the backend began it
    stopAsked: false, // "停止" was pressed while it was sent
  };
}

function count(entry, sign) {
  const kind = COUNTED_AS[entry.status];
  if (!kind) return;
  model.finishedCount += sign;
  model.counts[kind] += sign;
  if (entry.status !== 'done') return;
  if (entry.newFile) {
    model.newFiles += sign;
    model.newFileBytes += sign * entry.compressedSize;
  } else {
    model.savedBytes += sign * (entry.originalSize - entry.compressedSize);
  }
}

export function appendEntry(entry) {
  const index = model.files.length;
  model.files.push(entry);
  const same = model.indicesByPath.get(entry.path);
  if (same) same.push(index);
  else model.indicesByPath.set(entry.path, [index]);
  count(entry, 1);
}

// Changes an entry and keeps the totals; entries dropped by "清空" are no
// longer counted or drawn.
export function updateEntry(entry, index, changes) {
  const listed = model.files[index] === entry;
  if (listed) count(entry, -1);
  Object.assign(entry, changes);
  if (listed) {
    count(entry, 1);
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
  model.counts = { compressed: 0, unchanged: 0, left: 0, failed: 0, reverted: 0, stopped: 0 };
  model.savedBytes = 0;
  model.newFiles = 0;
  model.newFileBytes = 0;
}
