// The question before the window closes while something can still be put
// back: what closing does, counted; "全部还原并关闭"; Esc and the first focus
// are "取消".
import { call, errorText, subscribe } from './backend.js';
import { model } from './entries.js';
import { holdFocus } from './focus.js';
import { showToast } from './undo.js';

const dialog = document.getElementById('close-modal');
const keepOpen = document.getElementById('btn-keep-open');

const revertable = (entry) => entry.status === 'done' && entry.undo === 'available';

// Paths, not rows: the backend puts back each file once.
function countPaths(entries) {
  return new Set(entries.map((entry) => entry.path)).size;
}

// One line per thing closing does, with its count. `kept`: how many files
// the backend can still put back, rows cleared from the list included.
export function closingEffects(kept = 0) {
  const back = model.files.filter(revertable);
  const replaced = countPaths(back.filter((entry) => entry.inPlace));
  const beside = countPaths(back.filter((entry) => !entry.inPlace));
  const cleared = Math.max(0, kept - replaced - beside);
  const unfinished = model.files.filter((e) => e.status === 'pending' || e.status === 'processing').length;
  const lines = [];
  if (replaced > 0) lines.push('本次替换的 ' + replaced + ' 个文件将无法再还原，为还原保留的原图会被删除。');
  if (beside > 0) lines.push('另存的 ' + beside + ' 个结果文件会留下，原图不受影响，只是无法再一键撤销。');
  if (cleared > 0) lines.push('已从列表清空的 ' + cleared + ' 个文件也将无法再还原。');
  if (unfinished > 0) lines.push('尚未完成的 ' + unfinished + ' 个文件将停止压缩，保持原样。');
  return { lines, files: replaced + beside + cleared };
}

async function keptCount() {
  return Number(await call('UndoCount').catch(() => 0)) || 0;
}

let letGo = () => {};

function hide() {
  dialog.classList.add('hidden');
  letGo();
}

function isOpen() {
  return !dialog.classList.contains('hidden');
}

async function ask() {
  const { lines, files } = closingEffects(await keptCount());
  document.getElementById('close-text').replaceChildren(
    ...lines.map((line) => {
      const item = document.createElement('li');
      item.textContent = line;
      return item;
    }),
  );
  document.getElementById('btn-revert-close').classList.toggle('hidden', files === 0);
  if (!isOpen()) letGo = holdFocus(dialog);
  dialog.classList.remove('hidden');
  keepOpen.focus();
}

// Waiting files are let go first, so that none starts while the rest go back;
// the window closes only when every file went back.
async function revertAndClose() {
  const { files } = closingEffects(await keptCount());
  hide();
  const waiting = model.files.filter((entry) => entry.waiting).map((entry) => entry.path);
  if (waiting.length > 0) await call('CancelQueued', waiting).catch(() => {});
  let count = 0;
  try {
    count = Number(await call('RevertAll')) || 0;
  } catch (err) {
    showToast(errorText(err));
    return;
  }
  if (count < files) {
    showToast('有 ' + (files - count) + ' 个文件未能还原，窗口保持打开');
    return;
  }
  call('CloseWindow').catch(() => {});
}

export function initCloseDialog() {
  keepOpen.addEventListener('click', hide);
  dialog.querySelector('.modal-overlay').addEventListener('click', hide);
  document.getElementById('btn-revert-close').addEventListener('click', revertAndClose);
  document.getElementById('btn-close-anyway').addEventListener('click', () => {
    hide();
    call('CloseWindow').catch(() => {});
  });
  // First of all: over the settings dialog, Esc answers this question only.
  window.addEventListener(
    'keydown',
    (e) => {
      if (e.key !== 'Escape' || !isOpen()) return;
      e.preventDefault();
      e.stopPropagation();
      hide();
    },
    true,
  );
  subscribe('close-requested', ask);
}
