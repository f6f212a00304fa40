// What a row offers under the pointer, beside "还原": "停止" while it waits or
// runs, "打开所在文件夹" once finished, "重试" after a failure or a stop; and
// the time a running row has taken so far, shown where its size will be.
import { call, errorText } from './backend.js';
import { model } from './entries.js';
import { addRowDecorator, renderList, rowOf } from './file_list.js';
import { retryEntry, stopEntry } from './queue.js';
import { onKeyboardRow } from './row_keys.js';
import { showToast } from './undo.js';

const TOOLS = [
  {
    text: '停止',
    title: '停止压缩这个文件, 原图保持不变',
    offered: (e) => e.status === 'processing' || e.status === 'pending',
    act: stopEntry,
  },
  {
    text: '打开所在文件夹',
    title: '在文件管理器中显示结果',
    offered: (e) => (e.status === 'done' || e.status === 'unchanged') && Boolean(e.id),
    act: showResult,
  },
  {
    text: '重试',
    title: '再压缩一次',
    offered: (e) => e.status === 'error' || e.status === 'stopped',
    act: retryEntry,
  },
];

function showResult(entry) {
  call('ShowInFolder', entry.id).catch((err) => showToast(errorText(err)));
}

// "12 秒", "1 分 35 秒".
export function elapsedText(ms) {
  const seconds = Math.floor(ms / 1000);
  return seconds < 60 ? seconds + ' 秒' : Math.floor(seconds / 60) + ' 分 ' + (seconds % 60) + ' 秒';
}

function decorateElapsed(row, entry) {
  if (entry.status !== 'processing' || !entry.startedAt) return;
  noteRunning();
  const ms = performance.now() - entry.startedAt;
  if (ms < 1000) return;
  const cell = row.children[2];
  const elapsed = document.createElement('span');
  elapsed.className = 'row-elapsed';
  elapsed.textContent = '已用 ' + elapsedText(ms);
  cell.replaceChildren(elapsed);
}

// Once a second, while any row runs, those rows are drawn again.
let ticking = 0;
function tick() {
  let running = false;
  model.files.forEach((entry, index) => {
    if (entry.status !== 'processing') return;
    running = true;
    model.staleRows.add(index);
  });
  if (running) renderList();
  else {
    clearInterval(ticking);
    ticking = 0;
  }
}

function noteRunning() {
  if (!ticking) ticking = setInterval(tick, 1000);
}

function makeBar() {
  const bar = document.createElement('div');
  bar.id = 'row-tools';
  bar.className = 'row-tools hidden';
  for (const tool of TOOLS) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'btn-row-tool';
    button.textContent = tool.text;
    button.title = tool.title;
    bar.appendChild(button);
  }
  document.body.appendChild(bar);
  return bar;
}

export function initRowTools() {
  addRowDecorator(decorateElapsed);
  const list = document.getElementById('file-items');
  const bar = makeBar();
  const buttons = [...bar.children];
  let target = null;
  const hide = () => {
    target = null;
    bar.classList.add('hidden');
  };
  // After undo's own handler: its "还原" button, when shown, keeps the far end.
  const place = (hit) => {
    const offered = hit ? TOOLS.map((tool) => tool.offered(hit.entry)) : [];
    if (!offered.includes(true)) {
      hide();
      return;
    }
    target = hit;
    offered.forEach((on, i) => (buttons[i].hidden = !on));
    const revert = document.getElementById('row-revert');
    const revertShown = revert && !revert.classList.contains('hidden');
    const box = hit.row.getBoundingClientRect();
    const right = revertShown ? revert.getBoundingClientRect().left - 6 : box.right - 10;
    bar.style.top = box.top + box.height / 2 + 'px';
    bar.style.left = right + 'px';
    bar.classList.remove('hidden');
  };
  list.addEventListener('mouseover', (e) => place(rowOf(e.target)));
  onKeyboardRow(place);
  list.addEventListener('mouseleave', (e) => {
    if (!bar.contains(e.relatedTarget) && e.relatedTarget?.id !== 'row-revert') hide();
  });
  bar.addEventListener('mouseleave', (e) => {
    if (!rowOf(e.relatedTarget) && e.relatedTarget?.id !== 'row-revert') hide();
  });
  list.addEventListener('scroll', hide, { passive: true });
  buttons.forEach((button, i) =>
    button.addEventListener('click', () => {
      const hit = target;
      hide();
      if (hit && model.files[hit.index] === hit.entry && TOOLS[i].offered(hit.entry))
        TOOLS[i].act(hit.entry, hit.index);
    }),
  );
}
