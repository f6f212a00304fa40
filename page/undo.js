// Undo for this session's compressions: the "还原" button of a finished row,
// "全部还原" in the footer and the rows the backend reports as put back.
import { call, errorText, subscribe } from './backend.js';
import { forgetCompressedPath, model, updateEntry } from './entries.js';
import { renderList, rowOf } from './file_list.js';
import { onKeyboardRow } from './row_keys.js';
import { updateProgress } from './progress.js';

const revertAllButton = document.getElementById('btn-revert-all');
let toastTimer = 0;

function canRevert(entry) {
  return entry.status === 'done' && entry.undo === 'available';
}

export function showToast(text) {
  let toast = document.getElementById('toast');
  if (!toast) {
    toast = document.createElement('div');
    toast.id = 'toast';
    toast.className = 'toast';
    toast.setAttribute('role', 'status');
    document.body.appendChild(toast);
  }
  toast.textContent = text;
  toast.classList.remove('hidden');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => toast.classList.add('hidden'), 4000);
}

// The footer button shows exactly while the backend can put something back:
// the rows of this list, and what the session kept for rows that "清空" took
// away. The answers may cross; only the latest question counts.
let revertAllAsked = 0;
export function updateRevertAll() {
  const asked = ++revertAllAsked;
  call('UndoPossible').then(
    (possible) => {
      if (asked === revertAllAsked) revertAllButton.classList.toggle('hidden', possible !== true);
    },
    () => {},
  );
}

// A row just finished: only ever shows the button (cheap for long lists).
export function noteFinished(entry) {
  if (canRevert(entry)) revertAllButton.classList.remove('hidden');
}

function markReverted(entry, index) {
  if (entry.status !== 'done') return;
  updateEntry(entry, index, { status: 'reverted', compressedSize: entry.originalSize, undo: 'none' });
  forgetCompressedPath(entry.path);
}

function refresh() {
  renderList();
  updateProgress();
  updateRevertAll();
}

async function revertEntry(entry, index) {
  try {
    await call('RevertFile', entry.path);
    markReverted(entry, index);
    refresh();
  } catch (err) {
    showToast(errorText(err));
  }
}

// A row that cannot go back says so in its status cell.
export function decorateRow(row, entry) {
  if (entry.status === 'done' && entry.undo === 'unavailable') {
    const statusCell = row.children[4];
    statusCell.title = '原图未保留, 无法还原' + (entry.undoReason ? ': ' + entry.undoReason : '');
    statusCell.append(' · 无法还原' + (entry.undoReason ? ': ' + entry.undoReason : ''));
  }
}

// One "还原" button, laid over the right end of the row under the pointer
// when that row can go back; the rows themselves keep their cells.
function initRowButton() {
  const list = document.getElementById('file-items');
  const button = document.createElement('button');
  button.id = 'row-revert';
  button.className = 'btn-revert hidden';
  button.type = 'button';
  button.textContent = '还原';
  button.title = '放回原图';
  document.body.appendChild(button);
  let target = null;
  const hide = () => {
    target = null;
    button.classList.add('hidden');
  };
  const place = (hit) => {
    if (!hit || !canRevert(hit.entry)) {
      hide();
      return;
    }
    target = hit;
    // Over the state cell, as wide as it: the state never shows half hidden.
    const box = hit.row.children[4].getBoundingClientRect();
    button.style.top = box.top + box.height / 2 + 'px';
    button.style.left = box.right + 'px';
    button.style.minWidth = box.width + 'px';
    button.classList.remove('hidden');
  };
  list.addEventListener('mouseover', (e) => place(rowOf(e.target)));
  onKeyboardRow(place);
  list.addEventListener('mouseleave', (e) => {
    if (e.relatedTarget !== button) hide();
  });
  button.addEventListener('mouseleave', (e) => {
    if (!rowOf(e.relatedTarget)) hide();
  });
  list.addEventListener('scroll', hide, { passive: true });
  button.addEventListener('click', () => {
    const hit = target;
    hide();
    if (hit && model.files[hit.index] === hit.entry && canRevert(hit.entry)) revertEntry(hit.entry, hit.index);
  });
}

export function initUndo() {
  initRowButton();
  revertAllButton.addEventListener('click', async () => {
    try {
      const count = await call('RevertAll');
      showToast('已还原 ' + (Number(count) || 0) + ' 个文件');
    } catch (err) {
      showToast(errorText(err));
    }
    updateRevertAll();
  });
  // Every file put back, through either button: its rows by their ids.
  subscribe('file-reverted', (ids) => {
    if (!Array.isArray(ids)) return;
    const wanted = new Set(ids);
    model.files.forEach((entry, index) => {
      if (entry.id && wanted.has(entry.id)) markReverted(entry, index);
    });
    refresh();
  });
  // Sent once, before the first photo that goes without its way back.
  subscribe('undo-stopping', () => showToast('磁盘空间不足, 之后的文件将不能还原'));
}
