// The progress bar and the status text below the list.
import { model } from './entries.js';
import { formatSize } from './format.js';

const progressFill = document.getElementById('progress-fill');
const progressText = document.getElementById('progress-text');
const statusText = document.getElementById('status-text');

// The status line's parts, each said only when there is something to count:
// "完成 16/21 · 跳过 2 · 失败 3 · 节省 2.5 MB". "完成" counts the files that
// stand compressed now; a net growth reads "增大"; a limit's new files, which
// save nothing, read "另存新文件 3 张 (512 KB)".
function statusParts(total, finished) {
  const { compressed, unchanged, left, failed, reverted, stopped } = model.counts;
  const parts = [];
  if (total > 0 && finished === total) parts.push('完成 ' + compressed + '/' + total);
  else if (finished > 0) parts.push('压缩中 ' + finished + '/' + total);
  else return ['就绪'];
  if (unchanged > 0) parts.push('已是最小 ' + unchanged);
  if (left > 0) parts.push('跳过 ' + left);
  if (failed > 0) parts.push('失败 ' + failed);
  if (stopped > 0) parts.push('已停止 ' + stopped);
  if (finished === total) {
    if (reverted > 0) parts.push('已还原 ' + reverted);
    if (model.savedBytes > 0) parts.push('节省 ' + formatSize(model.savedBytes));
    if (model.savedBytes < 0) parts.push('增大 ' + formatSize(-model.savedBytes));
    if (model.newFiles > 0) parts.push('另存新文件 ' + model.newFiles + ' 张 (' + formatSize(model.newFileBytes) + ')');
  }
  return parts;
}

// Each part keeps its words together; a narrow window breaks the line
// between parts, and the whole text is the tooltip.
function showStatus(parts) {
  const text = parts.join(' · ');
  if (statusText.title === text) return;
  statusText.title = text;
  statusText.replaceChildren(
    ...parts.flatMap((part, i) => {
      const span = document.createElement('span');
      span.className = 'status-part';
      span.textContent = i < parts.length - 1 ? part + ' ·' : part;
      return i === 0 ? [span] : [' ', span];
    }),
  );
}

export function updateProgress() {
  const total = model.files.length;
  const finished = model.finishedCount;
  // Integer form of round(finished / total * 100), halves up, free of
  // floating-point drift.
  const percent = total > 0 ? Math.floor((200 * finished + total) / (2 * total)) : 0;
  progressFill.style.width = percent + '%';
  progressText.textContent = percent + '%';
  showStatus(statusParts(total, finished));
}

export function resetProgress() {
  progressFill.style.width = '0%';
  progressText.textContent = '0%';
  showStatus(['就绪']);
}
