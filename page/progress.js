// The progress bar and the status text below the list.
import { model } from './entries.js';
import { formatSize } from './format.js';

const progressFill = document.getElementById('progress-fill');
const progressText = document.getElementById('progress-text');
const statusText = document.getElementById('status-text');

export function updateProgress() {
  const total = model.files.length;
  const finished = model.finishedCount;
  // Integer form of round(finished / total * 100), halves up, free of
  // floating-point drift.
  const percent = total > 0 ? Math.floor((200 * finished + total) / (2 * total)) : 0;
  progressFill.style.width = percent + '%';
  progressText.textContent = percent + '%';
  // Failures are counted beside the others: "完成 8/10 · 失败 2 · 节省 1.9 MB".
  const failed = model.failedCount;
  const stopped = model.stoppedCount;
  const failedPart = (failed > 0 ? ' · 失败 ' + failed : '') + (stopped > 0 ? ' · 已停止 ' + stopped : '');
  let text;
  if (total > 0 && finished === total) {
    text = '完成 ' + (finished - failed - stopped) + '/' + total + failedPart;
    if (model.savedBytes > 0) text += ' · 节省 ' + formatSize(model.savedBytes);
  } else if (finished > 0) {
    text = '压缩中 ' + finished + '/' + total + failedPart;
  } else {
    text = '就绪';
  }
  statusText.textContent = text;
}

export function resetProgress() {
  progressFill.style.width = '0%';
  progressText.textContent = '0%';
  statusText.textContent = '就绪';
}
