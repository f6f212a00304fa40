// The settings the page sends with every compression, and the dialog that
// edits them. Defaults and the range of each number come from the backend.
import { call, constants } from './backend.js';

const $ = (id) => document.getElementById(id);
const modal = $('settings-modal');
const customDirRow = $('custom-dir-row');
const customDir = $('custom-dir');
const customDirError = $('custom-dir-error');
const formatSelect = $('format-select');
const keepModifiedTime = $('keep-modified-time');
const defaults = constants.settingDefaults;
const limits = constants.settingLimits;
// [field, key]; 0 is a valid entry where the range allows it.
const numberFields = [
  [$('jpeg-quality'), 'jpegQuality'],
  [$('png-min'), 'pngQualityMin'],
  [$('png-max'), 'pngQualityMax'],
  [$('gif-lossy'), 'gifLossy'],
  [$('thread-count'), 'threads'],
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

function fillForm() {
  const custom = settings.outputMode === 'custom';
  document.querySelector('input[name="outputMode"][value="' + (custom ? 'custom' : 'replace') + '"]').checked = true;
  customDir.value = settings.outputDir || '';
  showCustomRow(custom);
  formatSelect.value = String(settings.format);
  // Only an explicit false turns it off: settings without the key keep times.
  keepModifiedTime.checked = settings.keepModifiedTime !== false;
  for (const [field, key] of numberFields) {
    let value = settings[key];
    if (key === 'threads' && !value) value = defaults.threads;
    field.value = value === undefined || value === null ? '' : String(value);
  }
}

// The page does not clamp: the backend does, but the page keeps its own
// unclamped copy and sends it with every compression.
function readForm() {
  const mode = selectedOutputMode();
  const read = {
    outputMode: mode,
    outputDir: mode === 'custom' ? customDir.value : '',
    format: parseInt(formatSelect.value, 10) || 0,
    keepModifiedTime: keepModifiedTime.checked,
  };
  for (const [field, key] of numberFields) {
    const value = parseInt(field.value, 10);
    const zeroAllowed = limits[key] !== undefined && limits[key].min <= 0;
    read[key] = Number.isNaN(value) || (value === 0 && !zeroAllowed) ? defaults[key] : value;
  }
  return read;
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
  // A custom folder that is empty would put the results nowhere the user chose.
  if (read.outputMode === 'custom' && read.outputDir === '') {
    customDirError.classList.remove('hidden');
    return;
  }
  settings = read;
  call('SaveSettings', settings)
    .catch(() => {})
    .then(closeSettings);
}

export function initSettingsForm() {
  for (const [field, key] of numberFields) {
    if (!limits[key]) continue;
    field.min = String(limits[key].min);
    field.max = String(limits[key].max);
  }
  fillForm();
  $('btn-settings').addEventListener('click', openSettings);
  $('btn-close-settings').addEventListener('click', closeSettings);
  $('btn-cancel-settings').addEventListener('click', closeSettings);
  modal.querySelector('.modal-overlay').addEventListener('click', closeSettings);
  for (const radio of document.querySelectorAll('input[name="outputMode"]')) {
    radio.addEventListener('change', () => showCustomRow(selectedOutputMode() === 'custom'));
  }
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
}

// The backend's settings replace the defaults once they arrive.
export function loadSettings() {
  call('GetSettings').then(
    (loaded) => {
      if (loaded && typeof loaded === 'object') settings = loaded;
    },
    () => {},
  );
}
