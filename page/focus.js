// Keyboard focus shared by the list and the dialogs: what Tab can reach, and
// a dialog that keeps the focus while it is open.
const TABBABLE = 'button, input, select, textarea, a[href], [tabindex]';

// The elements of `root` that Tab stops at, in document order.
export function tabbables(root) {
  return [...root.querySelectorAll(TABBABLE)].filter(
    (e) =>
      e.tabIndex >= 0 &&
      !e.disabled &&
      !e.closest('[inert]') &&
      e.getClientRects().length > 0 &&
      getComputedStyle(e).visibility !== 'hidden',
  );
}

// Open dialogs, the topmost last: only that one answers Tab.
const held = [];

function onTab(e) {
  const top = held.at(-1);
  if (e.key !== 'Tab' || !top) return;
  const all = tabbables(top.dialog);
  if (all.length === 0) return;
  const at = document.activeElement;
  const inside = top.dialog.contains(at);
  const atEnd = e.shiftKey ? at === all[0] : at === all.at(-1);
  if (inside && !atEnd) return;
  e.preventDefault();
  (e.shiftKey ? all.at(-1) : all[0]).focus();
}

// While `dialog` is open everything else in the page is out of reach (inert)
// and Tab goes round inside it. Returns the function that lets go, which puts
// the focus back where it was. What was inert already is left so.
export function holdFocus(dialog) {
  const before = document.activeElement;
  const madeInert = [];
  for (const e of document.body.children) {
    if (e === dialog || e.inert || e.tagName === 'SCRIPT') continue;
    e.inert = true;
    madeInert.push(e);
  }
  // A dialog over another was made inert with the rest of the page.
  const wasInert = dialog.inert;
  dialog.inert = false;
  const entry = { dialog };
  held.push(entry);
  if (held.length === 1) document.addEventListener('keydown', onTab, true);
  let released = false;
  return () => {
    if (released) return;
    released = true;
    held.splice(held.indexOf(entry), 1);
    if (held.length === 0) document.removeEventListener('keydown', onTab, true);
    for (const e of madeInert) e.inert = false;
    dialog.inert = wasInert;
    if (before && before !== document.body && before.isConnected && before.focus) before.focus();
  };
}
