// What a window that did not close normally kept for undo: offered once, at
// the start, to be put back ("全部还原") or deleted ("删除").
import { call, errorText } from './backend.js';
import { showToast } from './undo.js';
import { holdFocus } from './focus.js';

const dialog = document.getElementById('recovery-modal');
let letGo = () => {};

async function settle(method) {
  dialog.classList.add('hidden');
  letGo();
  try {
    const count = await call(method);
    if (method === 'RestoreLeftOriginals') showToast('已还原 ' + (Number(count) || 0) + ' 个文件');
  } catch (err) {
    showToast(errorText(err));
  }
}

export async function offerLeftOriginals() {
  document.getElementById('btn-recovery-restore').addEventListener('click', () => settle('RestoreLeftOriginals'));
  document.getElementById('btn-recovery-discard').addEventListener('click', () => settle('DiscardLeftOriginals'));
  const count = Number(await call('LeftOriginals').catch(() => 0)) || 0;
  if (count <= 0) return;
  document.getElementById('recovery-text').textContent = '上次没有正常关闭, 有 ' + count + ' 张照片的原图仍可还原';
  dialog.classList.remove('hidden');
  letGo = holdFocus(dialog);
  document.getElementById('btn-recovery-restore').focus();
}
