// A row with the keyboard's focus shows the tools the pointer shows over it
// ("还原" and the row's tools), and Tab goes from the row through them, then
// on past the list. Only focus the keyboard moved counts: a row a click
// focused shows its tools by the pointer alone, as before.
import { addRowDecorator, focusRow, rowOf } from './file_list.js';
import { tabbables } from './focus.js';

const list = document.getElementById('file-items');
// Each shows its tools for a row (a hit of rowOf), or hides them for null.
const showers = [];

export function onKeyboardRow(fn) {
  showers.push(fn);
}

const isRow = (e) => Boolean(e && e.parentElement === list);

function keyboardRow() {
  const at = document.activeElement;
  return isRow(at) && at.matches(':focus-visible') ? rowOf(at) : null;
}

// Whether the tools shown now were shown for the keyboard.
let byKeys = false;

function show(hit) {
  byKeys = Boolean(hit);
  for (const fn of showers) fn(hit);
}

// The tools shown now, left to right as they stand.
function shownTools() {
  const bar = document.getElementById('row-tools');
  const revert = document.getElementById('row-revert');
  return [...(bar ? bar.children : []), revert].filter((b) => b && b.getClientRects().length > 0);
}

const isTool = (e) => Boolean(e && (e.id === 'row-revert' || e.closest?.('#row-tools')));

// The first stop of the page after the list, past the tools.
function afterList() {
  return tabbables(document.body).find(
    (e) => !isTool(e) && list.compareDocumentPosition(e) & Node.DOCUMENT_POSITION_FOLLOWING && !list.contains(e),
  );
}

let lastRow = -1;

function onTab(e) {
  if (e.key !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey) return;
  const at = document.activeElement;
  if (isRow(at)) {
    if (e.shiftKey) return;
    // The tools of this row, whatever the pointer showed meanwhile.
    const hit = rowOf(at);
    if (!hit) return;
    lastRow = hit.index;
    show(hit);
    const own = shownTools();
    if (own.length === 0) return;
    e.preventDefault();
    own[0].focus();
    return;
  }
  const tools = shownTools();
  const i = tools.indexOf(at);
  if (i < 0) return;
  e.preventDefault();
  const next = e.shiftKey ? (i > 0 ? tools[i - 1] : null) : tools[i + 1] || afterList();
  if (next) next.focus();
  else focusRow(lastRow);
}

// Whether focus moving to `to` keeps the row's tools in use.
const staysWithRow = (to) => isRow(to) || isTool(to);

function inView(row) {
  const box = row.getBoundingClientRect();
  const view = list.getBoundingClientRect();
  return box.top >= view.top && box.bottom <= view.bottom;
}

function redraw(index) {
  const at = document.activeElement;
  const hit = rowOf(isRow(at) ? at : list.querySelector(`:scope > [data-index="${index}"]`));
  if (!byKeys || !hit || hit.index !== index) return;
  show(hit);
  if (isTool(at) && at.getClientRects().length === 0) focusRow(index);
}

export function initRowKeys() {
  list.addEventListener('focusin', () => {
    const hit = keyboardRow();
    if (!hit) return;
    lastRow = hit.index;
    show(hit);
  });
  const leave = (e) => {
    if (byKeys && !staysWithRow(e.relatedTarget)) show(null);
  };
  list.addEventListener('focusout', leave);
  document.addEventListener('keydown', onTab, true);
  for (const tool of [document.getElementById('row-tools'), document.getElementById('row-revert')]) {
    tool.addEventListener('focusout', leave);
    // A tool used from the keyboard hides with the others: the focus goes
    // back to its row, which shows what the row offers now.
    tool.addEventListener('click', (e) => {
      if (e.detail === 0 && lastRow >= 0) focusRow(lastRow);
    });
  }
  // Scrolling hides the tools; the focused row keeps them while it is in view.
  list.addEventListener(
    'scroll',
    () => {
      const hit = keyboardRow();
      if (hit && inView(hit.row)) show(hit);
    },
    { passive: true },
  );
  // The row of the keyboard's tools drawn again (its file finished, stopped,
  // went back) shows what it offers now; a tool in use that went away hands
  // the focus back to the row.
  addRowDecorator((row, entry, index) => {
    if (byKeys && index === lastRow) queueMicrotask(() => redraw(index));
  });
}
