// The window's main area while a full-window view lies over it: out of reach
// (inert, hidden from assistive technology) and without tooltips. A row's
// native tooltip would otherwise stay on top of the view when it opens under a
// still pointer, so every title in the area is kept aside in
// data-covered-title and put back when the view closes; titles the page sets
// meanwhile are kept aside too. Dialogs are not part of the area: one that
// opens over the view stays usable.
const KEPT = 'data-covered-title';

function keepTitle(e) {
  e.setAttribute(KEPT, e.getAttribute('title'));
  e.removeAttribute('title');
}

function keepTitlesIn(e) {
  if (e.nodeType !== 1) return;
  if (e.hasAttribute('title')) keepTitle(e);
  for (const t of e.querySelectorAll('[title]')) keepTitle(t);
}

// Covers `area`; returns the function that uncovers it.
export function cover(area) {
  if (!area) return () => {};
  const wasInert = area.inert;
  const wasHidden = area.getAttribute('aria-hidden');
  area.inert = true;
  area.setAttribute('aria-hidden', 'true');
  keepTitlesIn(area);
  const watch = new MutationObserver((changes) => {
    for (const c of changes) {
      if (c.type === 'attributes') keepTitlesIn(c.target);
      else c.addedNodes.forEach(keepTitlesIn);
    }
  });
  watch.observe(area, { subtree: true, childList: true, attributes: true, attributeFilter: ['title'] });
  return () => {
    watch.disconnect();
    area.inert = wasInert;
    if (wasHidden === null) area.removeAttribute('aria-hidden');
    else area.setAttribute('aria-hidden', wasHidden);
    for (const t of [area, ...area.querySelectorAll(`[${KEPT}]`)]) {
      if (!t.hasAttribute(KEPT)) continue;
      // A title set again meanwhile is the newer one.
      if (!t.hasAttribute('title')) t.setAttribute('title', t.getAttribute(KEPT));
      t.removeAttribute(KEPT);
    }
  };
}
