// The page follows the system's light or dark preference: same layout and
// accent, every text at WCAG AA contrast (4.5:1) in both, row states and badges
// included. Screenshots of both themes in every row state are kept in
// test-artifacts/page/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { usePage, backendDefaults, ok } from './harness.mjs';

const openPage = usePage({ before, after });
const artifacts = fileURLToPath(new URL('../../test-artifacts/page/', import.meta.url));
mkdirSync(artifacts, { recursive: true });

// Rows in every state: three grades of badge, a failure with a long reason,
// one compressing, two waiting and one found already compressed.
const results = {
  '/home/me/旅行/2023/海边日落.jpg': ok(4_812_345, 1_633_002),
  '/home/me/旅行/2023/screenshot.png': ok(356_120, 251_300),
  '/home/me/旅行/logo.gif': ok(48_200, 45_100),
  // Made for a limit: its dimensions and quality in a smaller line.
  '/home/me/旅行/证件照.jpg': { value: { ...ok(2_400_000, 190_000).value, Width: 413, Height: 626, Quality: 81 } },
  '/home/me/旅行/banner.png': {
    error: 'pngquant 压缩失败: /home/me/旅行/banner.png: 不是 PNG 文件，或文件已损坏\nexit status 15',
  },
  '/home/me/旅行/photo-raw.jpeg': 'defer',
  '/home/me/旅行/waiting-1.jpg': 'defer',
  '/home/me/旅行/waiting-2.jpg': 'defer',
};

async function allRowStates(t, colorScheme) {
  const app = await openPage(t, {
    answers: {
      GetSettings: { value: { ...backendDefaults, threads: 2 } },
      SelectFiles: { value: Object.keys(results) },
      CompressFile: { byPath: results, otherwise: 'defer' },
      IsCompressed: { byPath: { '/home/me/旅行/old.jpg': { value: true } }, otherwise: { value: false } },
      GetFileInfo: { value: { size: 120_000 } },
    },
  });
  await app.page.emulateMedia({ colorScheme });
  await app.click('#drop-zone');
  await app.drop(['/home/me/旅行/old.jpg']);
  await app.page.waitForTimeout(400); // the progress fill comes to rest
  return app;
}

// Every visible text on the page, with its colour and the colour behind it
// (semi-transparent layers composited down to the first opaque one).
function textContrasts() {
  const parse = (c) => {
    const m = c.match(/rgba?\(([^)]+)\)/);
    if (!m) return [0, 0, 0, 0];
    const [r, g, b, a = 1] = m[1].split(',').map(Number);
    return [r, g, b, a];
  };
  const backgroundOf = (el) => {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const c = parse(getComputedStyle(e).backgroundColor);
      if (c[3] > 0) layers.push(c);
      if (c[3] >= 1) break;
    }
    let out = [255, 255, 255];
    for (const [r, g, b, a] of layers.reverse())
      out = [r * a + out[0] * (1 - a), g * a + out[1] * (1 - a), b * a + out[2] * (1 - a)];
    return out;
  };
  const lum = ([r, g, b]) => {
    const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const ratio = (a, b) => {
    const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const out = [];
  for (const el of document.querySelectorAll('body *')) {
    const style = getComputedStyle(el);
    const rect = el.getBoundingClientRect();
    if (rect.width === 0 || rect.height === 0 || style.visibility === 'hidden') continue;
    const ownText = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
    const field = el.matches('input[type=text], input[type=number], select') && el.value;
    if (!ownText && !field) continue;
    const text = field ? el.value : el.textContent.trim();
    out.push({ text: text.slice(0, 30), cls: el.className, ratio: ratio(parse(style.color), backgroundOf(el)) });
  }
  return out;
}

function assertReadable(found, what) {
  assert.ok(found.length > 0, `${what}: texts found`);
  const poor = found.filter((f) => f.ratio < 4.5).map((f) => `${f.text} (${f.cls}): ${f.ratio.toFixed(2)}`);
  assert.deepEqual(poor, [], `${what}: texts below 4.5:1`);
}

const layoutOf = (page) =>
  page.evaluate(() =>
    [
      '.header',
      '#drop-zone',
      '#file-list',
      '.file-item',
      '.ratio-badge',
      '.file-reason',
      '#progress-bar',
      '.footer',
      '#status-text',
    ].map((s) => {
      const el = document.querySelector(s);
      if (!el) return [s, null];
      const r = el.getBoundingClientRect();
      return [s, [r.left, r.top, r.width, r.height]];
    }),
  );

const themeFacts = (page) =>
  page.evaluate(() => ({
    background: getComputedStyle(document.body).backgroundColor,
    accent: getComputedStyle(document.getElementById('progress-fill')).backgroundColor,
    primaryButton: getComputedStyle(document.getElementById('btn-save-settings')).backgroundColor,
  }));

test('both themes: every row state readable at 4.5:1, same layout and accent, screenshots kept', async (t) => {
  const facts = {};
  const layouts = {};
  for (const scheme of ['light', 'dark']) {
    const app = await allRowStates(t, scheme);
    const snap = await app.snapshot();
    assert.deepEqual(
      new Set(snap.rows.map((r) => r.statusCls)),
      new Set(['status-done', 'status-error', 'status-processing', 'status-pending']),
    );
    assert.deepEqual(
      new Set(snap.rows.map((r) => r.badge).filter(Boolean)),
      new Set(['ratio-badge ratio-good', 'ratio-badge ratio-ok', 'ratio-badge ratio-bad']),
    );
    await app.page.screenshot({ path: `${artifacts}theme-${scheme}-rows.png` });
    assertReadable(await app.page.evaluate(textContrasts), `${scheme} rows`);
    layouts[scheme] = await layoutOf(app.page);
    facts[scheme] = await themeFacts(app.page);

    await app.click('#btn-settings');
    await app.page.check('input[value=custom]');
    await app.page.screenshot({ path: `${artifacts}theme-${scheme}-settings.png` });
    assertReadable(await app.page.evaluate(textContrasts), `${scheme} settings`);
    await app.click('#tab-limits');
    await app.page.selectOption('#dims-preset', { label: '最长边 1920' });
    await app.page.screenshot({ path: `${artifacts}theme-${scheme}-settings-limits.png` });
    assertReadable(await app.page.evaluate(textContrasts), `${scheme} settings, limits`);

    await app.page.reload();
    await app.settleDown();
    await app.page.screenshot({ path: `${artifacts}theme-${scheme}-load.png` });
    assertReadable(await app.page.evaluate(textContrasts), `${scheme} at load`);
    app.assertNoErrors();
  }
  assert.deepEqual(layouts.dark, layouts.light);
  assert.equal(facts.light.accent, 'rgb(232, 133, 61)');
  assert.equal(facts.dark.accent, facts.light.accent);
  assert.equal(facts.dark.primaryButton, facts.light.primaryButton);
  assert.equal(facts.light.background, 'rgb(247, 247, 248)');
  assert.equal(facts.dark.background, 'rgb(23, 23, 26)');
});

// The focus ring of the focused element against what lies behind the row
// (non-text contrast: 3:1), and the ring's width.
function ringContrast() {
  const parse = (c) =>
    (
      c
        .match(/rgba?\(([^)]+)\)/)?.[1]
        .split(',')
        .map(Number) ?? [0, 0, 0]
    )
      .concat(1)
      .slice(0, 4);
  let behind = [255, 255, 255];
  const layers = [];
  for (let e = document.activeElement; e; e = e.parentElement) {
    const c = parse(getComputedStyle(e).backgroundColor);
    if (c[3] > 0) layers.push(c);
    if (c[3] >= 1) break;
  }
  for (const [r, g, b, a] of layers.reverse())
    behind = [r * a + behind[0] * (1 - a), g * a + behind[1] * (1 - a), b * a + behind[2] * (1 - a)];
  const lum = ([r, g, b]) => {
    const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const style = getComputedStyle(document.activeElement);
  const [hi, lo] = [lum(parse(style.outlineColor)), lum(behind)].sort((x, y) => y - x);
  return { row: document.activeElement.className, ratio: (hi + 0.05) / (lo + 0.05), width: style.outlineWidth };
}

test('both themes: the keyboard focus ring shows on every row state at 3:1 and moves nothing', async (t) => {
  for (const scheme of ['light', 'dark']) {
    const app = await allRowStates(t, scheme);
    const layout = await layoutOf(app.page);
    await app.page.focus('#btn-settings');
    await app.page.keyboard.press('Tab');
    const rings = [];
    for (let i = 0; i < Object.keys(results).length; i++) {
      rings.push(await app.page.evaluate(ringContrast));
      if (i === 0) await app.page.screenshot({ path: `${artifacts}theme-${scheme}-row-focus.png` });
      await app.page.keyboard.press('ArrowDown');
    }
    const poor = rings.filter((r) => r.ratio < 3 || r.width !== '2px');
    assert.deepEqual(poor, [], `${scheme}: rings below 3:1`);
    assert.ok(new Set(rings.map((r) => r.row)).size > 2, 'several row states seen');
    assert.deepEqual(await layoutOf(app.page), layout);
    app.assertNoErrors();
  }
});
