// The settings the page sends with every compression, and the dialog that
// edits them. Defaults and the range of each number come from the backend;
// the dialog shows those ranges and saves only numbers within them.
import { call, constants, errorText } from './backend.js';
import { holdFocus } from './focus.js';

const $ = (id) => document.getElementById(id);
const modal = $('settings-modal');
const customDirRow = $('custom-dir-row');
const customDir = $('custom-dir');
const customDirError = $('custom-dir-error');
const formatSelect = $('format-select');
const keepModifiedTime = $('keep-modified-time');
const includeCloudFiles = $('include-cloud-files');
// Only where files can be online-only placeholders: elsewhere the choice would change nothing.
includeCloudFiles.closest('.setting-group').classList.toggle('hidden', constants.cloudFiles !== true);
const defaults = constants.settingDefaults;
const limits = constants.settingLimits;
// [field, key]
const numberFields = [
  [$('jpeg-quality'), 'jpegQuality'],
  [$('png-min'), 'pngQualityMin'],
  [$('png-max'), 'pngQualityMax'],
  [$('gif-lossy'), 'gifLossy'],
  [$('thread-count'), 'threads'],
  [$('max-size-kb'), 'maxSizeKB'],
  [$('min-size-kb'), 'minSizeKB'],
  [$('resize-width'), 'resizeWidth'],
  [$('resize-height'), 'resizeHeight'],
  [$('dpi'), 'dpi'],
];
const resizeWidth = $('resize-width');
const resizeHeight = $('resize-height');
const allowUpscale = $('allow-upscale');
const settingsError = $('settings-error');
const FORMAT_HINTS = [
  '按原格式压缩；结果不比原图小时，原图保持不变。',
  '另存为无损 .webp 文件，原图保留。',
  '另存为有损 .webp 文件，更小，原图保留。',
  '另存为 .jpg 文件，原图保留；PNG 和 GIF（第一帧）也转成 JPEG，透明处填白色。',
];
const RESIZE_HINTS = {
  none: '保持原尺寸。',
  fit: '缩放到宽×高以内，保持比例；可只填一边。',
  exact: '缩放并从中间裁切，正好宽×高；两边都要填。',
};

const TAB_NAMES = ['general', 'limits', 'advanced'];

let settings = { ...defaults };

export function currentSettings() {
  return settings;
}

function selectedOutputMode() {
  const checked = document.querySelector('input[name="outputMode"]:checked');
  return checked ? checked.value : 'replace';
}

function selectedResizeMode() {
  const checked = document.querySelector('input[name="resizeMode"]:checked');
  return checked ? checked.value : 'none';
}

function showCustomRow(show) {
  customDirRow.classList.toggle('hidden', !show);
  customDirError.classList.add('hidden');
}

const hintOf = (key) => modal.querySelector('.setting-hint[data-key="' + key + '"]');

// One tab of the dialog at a time; the others keep their place, so the
// dialog does not change its height from tab to tab.
function showTab(name) {
  for (const tab of TAB_NAMES) {
    const on = tab === name;
    const button = $('tab-' + tab);
    button.setAttribute('aria-selected', String(on));
    button.tabIndex = on ? 0 : -1;
    $('panel-' + tab).classList.toggle('active', on);
  }
}

function showTabOf(field) {
  const panel = field.closest('.tab-panel');
  if (panel) showTab(panel.id.slice('panel-'.length));
}

// A fit may bound one edge only. Where the backend wants a number on both,
// the open edge is sent as the largest it takes, which bounds nothing.
function openEdge(key) {
  const range = limits[key];
  return range && range.min > 0 ? range.max : 0;
}

function isOpenEdge(key, value) {
  const n = Number(value) || 0;
  const edge = openEdge(key);
  return n <= 0 || (edge > 0 && n >= edge);
}

// Whether the form as it stands asks for a limit: its results are new files.
function formHasLimit() {
  const number = (id) => Number($(id).value) || 0;
  return number('max-size-kb') > 0 || number('min-size-kb') > 0 || number('dpi') > 0 || selectedResizeMode() !== 'none';
}

// The first choice says what it does in the chosen format and limits: a
// conversion or a limited result is written beside the original.
function showFormat() {
  const format = parseInt(formatSelect.value, 10) || 0;
  $('replace-label').textContent = format === 0 && !formHasLimit() ? '原目录替换原图' : '保存在原目录';
  $('format-hint').textContent = FORMAT_HINTS[format] || '';
}

// Width and height mean something only with a resize, and enlarging only
// with a fit (an exact size is reached either way); the choice is kept.
function showResize() {
  const mode = selectedResizeMode();
  resizeWidth.disabled = resizeHeight.disabled = mode === 'none';
  allowUpscale.disabled = mode !== 'fit';
  $('resize-hint').textContent = RESIZE_HINTS[mode];
  showFormat();
}

function clearProblems() {
  settingsError.classList.add('hidden');
  settingsError.textContent = '';
  for (const [field, key] of numberFields) {
    field.classList.remove('invalid');
    field.removeAttribute('aria-invalid');
    const hint = hintOf(key);
    if (hint && hint.dataset.text !== undefined) hint.textContent = hint.dataset.text;
    if (hint) hint.classList.remove('invalid');
  }
}

function fillResize(from) {
  const mode = ['fit', 'exact'].includes(from.resizeMode) ? from.resizeMode : 'none';
  document.querySelector('input[name="resizeMode"][value="' + mode + '"]').checked = true;
  allowUpscale.checked = from.allowUpscale === true;
  for (const [field, key] of [
    [resizeWidth, 'resizeWidth'],
    [resizeHeight, 'resizeHeight'],
  ]) {
    const value = Number(from[key]) || 0;
    field.value = value > 0 && !(mode === 'fit' && isOpenEdge(key, value)) ? String(value) : '';
  }
  showResize();
}

function fillForm(from = settings) {
  clearProblems();
  const custom = from.outputMode === 'custom';
  document.querySelector('input[name="outputMode"][value="' + (custom ? 'custom' : 'replace') + '"]').checked = true;
  customDir.value = from.outputDir || '';
  showCustomRow(custom);
  formatSelect.value = String(from.format || 0);
  // Only an explicit false turns it off: settings without the key keep times.
  keepModifiedTime.checked = from.keepModifiedTime !== false;
  includeCloudFiles.checked = from.includeCloudFiles === true;
  // A record without the keys has no limit.
  from = { maxSizeKB: 0, minSizeKB: 0, dpi: 0, ...from };
  for (const [field, key] of numberFields) {
    if (field === resizeWidth || field === resizeHeight) continue;
    let value = from[key];
    if (key === 'threads' && !value) value = defaults.threads;
    field.value = value === undefined || value === null ? '' : String(value);
  }
  fillResize(from);
  showPresets();
}

// A number field's value, its default when left empty, or null when it is
// not a whole number within the backend's range.
function readNumber(field, key) {
  const text = field.value.trim();
  if (text === '') return defaults[key];
  if (!/^-?\d+$/.test(text)) return null;
  const value = Number(text);
  const range = limits[key];
  return range && (value < range.min || value > range.max) ? null : value;
}

function markProblem(field, key, text) {
  field.classList.add('invalid');
  field.setAttribute('aria-invalid', 'true');
  const hint = hintOf(key);
  if (!hint) return;
  if (hint.dataset.text === undefined) hint.dataset.text = hint.textContent;
  hint.textContent = text;
  hint.classList.add('invalid');
}

// The dimensions as settings, or a problem to mark: [field, key, text].
function readResize(read) {
  const mode = selectedResizeMode();
  read.resizeMode = mode;
  read.allowUpscale = allowUpscale.checked;
  const edges = [
    [resizeWidth, 'resizeWidth'],
    [resizeHeight, 'resizeHeight'],
  ];
  if (mode === 'none') {
    // Kept as typed for the next resize, where they are numbers the backend takes.
    for (const [field, key] of edges) {
      const value = field.value.trim() === '' ? null : readNumber(field, key);
      read[key] = value === null ? defaults[key] : value;
    }
    return null;
  }
  for (const [field, key] of edges) {
    if (field.value.trim() === '') {
      read[key] = openEdge(key);
      continue;
    }
    const value = readNumber(field, key);
    const range = limits[key];
    if (value === null || value <= 0)
      return [field, key, '请输入 ' + Math.max(1, range.min) + ' 到 ' + range.max + ' 之间的整数'];
    read[key] = value;
  }
  const missing = edges.find(([field]) => field.value.trim() === '');
  if (mode === 'exact' && missing) return [missing[0], missing[1], '精确尺寸要填宽和高'];
  if (mode === 'fit' && edges.every(([field]) => field.value.trim() === '')) {
    return [resizeWidth, 'resizeWidth', '请至少填写宽或高'];
  }
  return null;
}

// The form as settings, or null after marking what is out of range.
function readForm() {
  clearProblems();
  const mode = selectedOutputMode();
  const read = {
    outputMode: mode,
    outputDir: mode === 'custom' ? customDir.value : '',
    format: parseInt(formatSelect.value, 10) || 0,
    keepModifiedTime: keepModifiedTime.checked,
    includeCloudFiles: includeCloudFiles.checked,
  };
  let first = null;
  for (const [field, key] of numberFields) {
    if (field === resizeWidth || field === resizeHeight) continue;
    const value = readNumber(field, key);
    if (value === null) {
      const range = limits[key];
      markProblem(field, key, '请输入 ' + range.min + ' 到 ' + range.max + ' 之间的整数');
      first = first || field;
    }
    read[key] = value;
  }
  const resizeProblem = readResize(read);
  if (resizeProblem) {
    markProblem(...resizeProblem);
    first = first || resizeProblem[0];
  }
  if (!first && read.pngQualityMin > read.pngQualityMax) {
    const [field] = numberFields[1];
    markProblem(field, 'pngQualityMin', '下限不能高于上限（' + read.pngQualityMax + '）');
    first = field;
  }
  if (!first && read.maxSizeKB > 0 && read.minSizeKB > read.maxSizeKB) {
    const field = $('min-size-kb');
    markProblem(field, 'minSizeKB', '最小不能大于最大（' + read.maxSizeKB + ' KB）');
    first = field;
  }
  if (first) {
    showTabOf(first);
    first.focus();
    return null;
  }
  return read;
}

function isOpen() {
  return !modal.classList.contains('hidden');
}

let letGo = () => {};

// The focus starts on the tab shown, where the arrow keys choose another.
function openSettings(tab = 'general') {
  fillForm();
  showTab(tab);
  if (!isOpen()) letGo = holdFocus(modal);
  modal.classList.remove('hidden');
  $('tab-' + tab).focus();
}

function closeSettings() {
  modal.classList.add('hidden');
  letGo();
}

// Saved only once the backend takes them: settings it refuses would fail
// every compression, so the dialog stays open with its reason.
function saveSettings() {
  const read = readForm();
  if (!read) return;
  // A custom folder that is empty would put the results nowhere the user chose.
  if (read.outputMode === 'custom' && read.outputDir === '') {
    showTab('general');
    customDirError.classList.remove('hidden');
    return;
  }
  call('SaveSettings', read).then(
    () => {
      settings = read;
      showLimit();
      closeSettings();
    },
    (err) => {
      settingsError.textContent = '未保存: ' + errorText(err);
      settingsError.classList.remove('hidden');
    },
  );
}

function sizePart(from) {
  const max = Number(from.maxSizeKB) || 0;
  const min = Number(from.minSizeKB) || 0;
  if (max > 0 && min > 0) return min + '–' + max + ' KB';
  if (max > 0) return '≤ ' + max + ' KB';
  if (min > 0) return '≥ ' + min + ' KB';
  return '';
}

function dimensionsPart(from) {
  const width = Number(from.resizeWidth) || 0;
  const height = Number(from.resizeHeight) || 0;
  if (from.resizeMode === 'exact') return width > 0 && height > 0 ? width + '×' + height : '';
  if (from.resizeMode !== 'fit') return '';
  const openWidth = isOpenEdge('resizeWidth', width);
  const openHeight = isOpenEdge('resizeHeight', height);
  if (openWidth && openHeight) return '';
  if (openHeight) return '宽 ≤ ' + width;
  if (openWidth) return '高 ≤ ' + height;
  return width === height ? '最长边 ' + width : '≤ ' + width + '×' + height;
}

function limitParts(from) {
  const dpi = Number(from.dpi) || 0;
  return [
    dimensionsPart(from),
    sizePart(from),
    dpi > 0 ? dpi + ' dpi' : '',
    Number(from.format) === 3 ? 'JPEG' : '',
  ].filter(Boolean);
}

// While a limit is set the main window says so: "限制: 413×626 · ≤ 200 KB".
export function limitText(from) {
  const parts = limitParts(from);
  return parts.length > 0 ? '限制: ' + parts.join(' · ') : '';
}

// Each preset select shows the preset its fields match, or 自定义.
function showPresets() {
  const number = (id) => Number($(id).value) || 0;
  const matching = (preset, typed) => {
    preset.value = [...preset.options].some((o) => o.value === typed) ? typed : '';
  };
  matching($('size-preset'), number('max-size-kb') + '-' + number('min-size-kb'));
  const mode = selectedResizeMode();
  const dims = mode === 'none' ? 'none-0-0' : mode + '-' + number('resize-width') + '-' + number('resize-height');
  matching($('dims-preset'), dims);
}

function applyDimsPreset(value) {
  const [mode, width, height] = value.split('-');
  document.querySelector('input[name="resizeMode"][value="' + mode + '"]').checked = true;
  if (mode !== 'none') [resizeWidth.value, resizeHeight.value] = [width, height];
  if (mode === 'fit') allowUpscale.checked = false;
  showResize();
}

// The label breaks, where it must, only between two limits.
function showLimit() {
  const parts = limitParts(settings);
  const label = $('size-limit');
  const pieces = parts.map((part, i) => {
    const piece = document.createElement('span');
    piece.className = 'limit-part';
    piece.textContent = (i === 0 ? '限制: ' : '') + part + (i < parts.length - 1 ? ' ·' : '');
    return piece;
  });
  label.replaceChildren(...pieces.flatMap((piece, i) => (i === 0 ? [piece] : [' ', piece])));
  label.title = limitText(settings) + '（点击修改）';
  label.classList.toggle('hidden', parts.length === 0);
}

// The backend's ranges beside each number's label and on its field.
function showRanges() {
  for (const [field, key] of numberFields) {
    const range = limits[key];
    if (!range) continue;
    field.min = String(range.min);
    field.max = String(range.max);
    const label = modal.querySelector('.setting-range[data-key="' + key + '"]');
    if (label) label.textContent = ' (' + range.min + '-' + range.max + ')';
  }
}

function initTabs() {
  for (const name of TAB_NAMES) $('tab-' + name).addEventListener('click', () => showTab(name));
  // Arrow keys move between the tabs, as in any tab list.
  modal.querySelector('.settings-tabs').addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    const at = TAB_NAMES.findIndex((name) => $('tab-' + name).getAttribute('aria-selected') === 'true');
    const next = TAB_NAMES[(at + (e.key === 'ArrowRight' ? 1 : TAB_NAMES.length - 1)) % TAB_NAMES.length];
    e.preventDefault();
    showTab(next);
    $('tab-' + next).focus();
  });
}

// The presets fill the fields ("保存" still decides); typing shows which one they match.
function initPresets() {
  const sizePreset = $('size-preset');
  sizePreset.addEventListener('change', () => {
    if (!sizePreset.value) return;
    [$('max-size-kb').value, $('min-size-kb').value] = sizePreset.value.split('-');
    showFormat();
  });
  const dimsPreset = $('dims-preset');
  dimsPreset.addEventListener('change', () => {
    if (dimsPreset.value) applyDimsPreset(dimsPreset.value);
  });
  for (const id of ['max-size-kb', 'min-size-kb', 'resize-width', 'resize-height', 'dpi']) {
    $(id).addEventListener('input', () => {
      showPresets();
      showFormat();
    });
  }
  for (const radio of document.querySelectorAll('input[name="resizeMode"]')) {
    radio.addEventListener('change', () => {
      showResize();
      showPresets();
    });
  }
}

export function initSettingsForm() {
  showRanges();
  fillForm();
  initTabs();
  initPresets();
  $('btn-settings').addEventListener('click', () => openSettings());
  $('size-limit').addEventListener('click', () => openSettings('limits'));
  $('btn-close-settings').addEventListener('click', closeSettings);
  $('btn-cancel-settings').addEventListener('click', closeSettings);
  // Filled in, not saved: "保存" still decides.
  $('btn-reset-settings').addEventListener('click', () => fillForm({ ...defaults, outputDir: customDir.value }));
  modal.querySelector('.modal-overlay').addEventListener('click', closeSettings);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && isOpen()) {
      e.preventDefault();
      closeSettings();
    }
  });
  for (const radio of document.querySelectorAll('input[name="outputMode"]')) {
    radio.addEventListener('change', () => showCustomRow(selectedOutputMode() === 'custom'));
  }
  formatSelect.addEventListener('change', showFormat);
  $('btn-browse').addEventListener('click', () => {
    call('SelectDirectory').then(
      (dir) => {
        if (typeof dir !== 'string' || dir === '') return;
        customDir.value = dir;
        customDirError.classList.add('hidden');
      },
      () => {},
    );
  });
  $('btn-save-settings').addEventListener('click', saveSettings);
  showLimit();
}

// The backend's settings replace the defaults once they arrive.
export function loadSettings() {
  call('GetSettings').then(
    (loaded) => {
      if (loaded && typeof loaded === 'object') settings = loaded;
      showLimit();
    },
    () => {},
  );
}
