// How the page reads paths and shows names and sizes.
import { constants } from './backend.js';

export function baseName(path) {
  const afterBackslash = path.slice(path.lastIndexOf('\\') + 1);
  return afterBackslash.slice(afterBackslash.lastIndexOf('/') + 1);
}

export function hasImageExtension(path) {
  const lower = path.toLowerCase();
  return constants.imageExtensions.includes('.' + lower.slice(lower.lastIndexOf('.') + 1));
}

export function isAbsolutePath(path) {
  return typeof path === 'string' && (path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('\\\\'));
}

// A file name's bytes that are not UTF-8 reach the page as the characters
// U+F780..U+F7FF (U+F700 + byte; see src/desktop/path_escape.hpp), so that the
// path goes back to the backend unchanged. For the eye, a name that is ASCII
// apart from such bytes is read as GBK (names from old archives) when it
// decodes; otherwise each run of such bytes shows as U+FFFD.
const ESCAPED = /[\uF780-\uF7FF]/;
const ESCAPED_RUNS = /[\uF780-\uF7FF]+/g;
const ESCAPE_BASE = 0xF700;

export function readableName(name) {
  if (!ESCAPED.test(name)) return name;
  const bytes = [];
  for (const ch of name) {
    const code = ch.codePointAt(0);
    if (code >= 0xF780 && code <= 0xF7FF) bytes.push(code - ESCAPE_BASE);
    else if (code < 0x80) bytes.push(code);
    else return name.replace(ESCAPED_RUNS, '\uFFFD');
  }
  try {
    return new TextDecoder('gbk', { fatal: true }).decode(new Uint8Array(bytes));
  } catch (err) {
    return name.replace(ESCAPED_RUNS, '\uFFFD');
  }
}

export function formatSize(bytes) {
  if (!bytes || bytes < 1024) return (bytes || 0) + ' B';
  const units = ['KB', 'MB', 'GB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return value.toFixed(1) + ' ' + units[unit];
}
