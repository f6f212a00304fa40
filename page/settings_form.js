// The settings the page sends with every compression, and the dialog that
// edits them. Defaults and the range of each number come from the backend;
// the dialog shows those ranges and saves only numbers within them.
import { call, constants } from './backend.js';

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
];
const FORMAT_HINTS = [
  '按原格式压缩；结果不比原图小时，原图保持不变。',
  '另存为无损 .webp 文件，原图保留。',
  '另存为有损 .webp 文件，更小，原图保留。',
];

let settings = { ...defaults };

export function currentSettings() {
  return settings;
}

function selectedOutputMode() {
  const checked = document.querySelector('input[name="outputMode"]:checked');
  return checked ? checked.value : 'replace';
}

function showCustomRow(show) {
  customDirRow.classList.toggle('hidden', !show);
  customDirError.classList.add('hidden');
}

const hintOf = (key) => modal.querySelector('.setting-hint[data-key="' + key + '"]');

// The first choice says what it does in the chosen format: a conversion
// writes beside the original and replaces nothing.
function showFormat() {
  const format = parseInt(formatSelect.value, 10) || 0;
  $('replace-label').textContent = format === 0 ? '原目录替换原图' : '保存在原目录';
  $('format-hint').textContent = FORMAT_HINTS[format] || '';
}

function clearProblems() {
  for (const [field, key] of numberFields) {
    field.classList.remove('invalid');
    field.removeAttribute('aria-invalid');
    const hint = hintOf(key);
    if (hint && hint.dataset.text !== undefined) hint.textContent = hint.dataset.text;
    if (hint) hint.classList.remove('invalid');
  }
}

function fillForm(from = settings) {
  clearProblems();
  const custom = from.outputMode === 'custom';
  document.querySelector('input[name="outputMode"][value="' + (custom ? 'custom' : 'replace') + '"]').checked = true;
  customDir.value = from.outputDir || '';
  showCustomRow(custom);
  formatSelect.value = String(from.format || 0);
  showFormat();
  // Only an explicit false turns it off: settings without the key keep times.
  keepModifiedTime.checked = from.keepModifiedTime !== false;
  includeCloudFiles.checked = from.includeCloudFiles === true;
  // A record without the keys has no limit.
  from = { maxSizeKB: 0, minSizeKB: 0, ...from };
  for (const [field, key] of numberFields) {
    let value = from[key];
    if (key === 'threads' && !value) value = defaults.threads;
    field.value = value === undefined || value === null ? '' : String(value);
  }
  showPreset();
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
    const value = readNumber(field, key);
    if (value === null) {
      const range = limits[key];
      markProblem(field, key, '请输入 ' + range.min + ' 到 ' + range.max + ' 之间的整数');
      first = first || field;
    }
    read[key] = value;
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
    first.focus();
    return null;
  }
  return read;
}

function isOpen() {
  return !modal.classList.contains('hidden');
}

function openSettings() {
  fillForm();
  modal.classList.remove('hidden');
}

function closeSettings() {
  modal.classList.add('hidden');
}

function saveSettings() {
  const read = readForm();
  if (!read) return;
  // A custom folder that is empty would put the results nowhere the user chose.
  if (read.outputMode === 'custom' && read.outputDir === '') {
    customDirError.classList.remove('hidden');
    return;
  }
  settings = read;
  showSizeLimit();
  call('SaveSettings', settings)
    .catch(() => {})
    .then(closeSettings);
}

// While a size limit is set the main window says so: "限制: ≤ 200 KB".
export function sizeLimitText(from) {
  const max = Number(from.maxSizeKB) || 0;
  const min = Number(from.minSizeKB) || 0;
  if (max > 0 && min > 0) return '限制: ' + min + '–' + max + ' KB';
  if (max > 0) return '限制: ≤ ' + max + ' KB';
  if (min > 0) return '限制: ≥ ' + min + ' KB';
  return '';
}

function showPreset() {
  const typed = (Number($('max-size-kb').value) || 0) + '-' + (Number($('min-size-kb').value) || 0);
  const preset = $('size-preset');
  preset.value = [...preset.options].some((o) => o.value === typed) ? typed : '';
}

function showSizeLimit() {
  const text = sizeLimitText(settings);
  $('size-limit').textContent = text;
  $('size-limit').classList.toggle('hidden', text === '');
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

export function initSettingsForm() {
  showRanges();
  fillForm();
  $('btn-settings').addEventListener('click', openSettings);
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
  // A preset fills the fields ("保存" still decides); typing shows which one they match.
  const preset = $('size-preset');
  preset.addEventListener('change', () => {
    if (!preset.value) return;
    [$('max-size-kb').value, $('min-size-kb').value] = preset.value.split('-');
  });
  for (const id of ['max-size-kb', 'min-size-kb']) $(id).addEventListener('input', showPreset);
  showSizeLimit();
}

// The backend's settings replace the defaults once they arrive.
export function loadSettings() {
  call('GetSettings').then(
    (loaded) => {
      if (loaded && typeof loaded === 'object') settings = loaded;
      showSizeLimit();
    },
    () => {},
  );
}
