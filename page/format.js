// How the page reads paths and shows names and sizes.
import { constants } from './backend.js';

export function baseName(path) {
  const afterBackslash = path.slice(path.lastIndexOf('\\') + 1);
  return afterBackslash.slice(afterBackslash.lastIndexOf('/') + 1);
}

// The folders from `folder` (its own name first) down to `path`, each ending
// in "/": "旅行相册/2023 春节/". '' when the path is not below the folder.
export function folderPart(path, folder) {
  const top = String(folder || '').replace(/[\\/]+$/, '');
  if (!top || !path.startsWith(top) || !/^[\\/]/.test(path.slice(top.length))) return '';
  const below = path
    .slice(top.length)
    .split(/[\\/]+/)
    .filter(Boolean);
  return [baseName(top), ...below.slice(0, -1)].map((part) => readableName(part) + '/').join('');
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
// path goes back to the backend unchanged. For the eye, such a name's bytes are
// read as GBK (names unpacked from old archives) where they decode, otherwise
// as UTF-8 with U+FFFD for what does not.
const ESCAPED = /[\uF780-\uF7FF]/;
const ESCAPE_BASE = 0xf700;

export function readableName(name) {
  if (!ESCAPED.test(name)) return name;
  const encoder = new TextEncoder();
  const bytes = [];
  for (const ch of name) {
    const code = ch.codePointAt(0);
    if (code >= 0xf780 && code <= 0xf7ff) bytes.push(code - ESCAPE_BASE);
    else bytes.push(...encoder.encode(ch));
  }
  const raw = new Uint8Array(bytes);
  // UTF-8 first: a name that really holds one of those characters.
  for (const label of ['utf-8', 'gbk']) {
    try {
      return new TextDecoder(label, { fatal: true, ignoreBOM: true }).decode(raw);
    } catch (err) {
      // not in this encoding
    }
  }
  return new TextDecoder('utf-8', { ignoreBOM: true }).decode(raw);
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
