// A failed row's reason: what is wrong and what to do, as the backend explains
// the failure, with the error's own text as the detail on hover. A failure
// that comes without an explanation shows its text as it is.

// The explanation a rejection carries, or null.
export function failureOf(err) {
  if (!err || typeof err !== 'object' || typeof err.Cause !== 'string' || !err.Cause) return null;
  return {
    cause: err.Cause,
    advice: typeof err.Advice === 'string' ? err.Advice : '',
    detail: typeof err.Detail === 'string' ? err.Detail : String(err.message || ''),
  };
}

// A failure's text on one line: its lines joined, blank ones left out.
export function oneLine(text) {
  return String(text || '')
    .split('\n')
    .map((line) => line.trim())
    .filter(Boolean)
    .join(' ');
}

export function fillReasonCell(cell, entry) {
  const failure = entry.status === 'error' ? entry.failure : null;
  if (!failure) {
    // A finished conversion says what it did ("HEIC → JPEG") and what it left out.
    const done = entry.status === 'done' ? String(entry.note || '') : '';
    const text = entry.status === 'error' ? String(entry.error || '') : done;
    cell.textContent = oneLine(text);
    cell.title = text;
    return;
  }
  const cause = document.createElement('span');
  cause.className = 'failure-cause';
  cause.textContent = failure.cause;
  const advice = document.createElement('span');
  advice.className = 'failure-advice';
  advice.textContent = failure.advice ? '：' + failure.advice : '';
  cell.replaceChildren(cause, advice);
  cell.title = [failure.cause + advice.textContent, failure.detail].filter(Boolean).join('\n');
}
