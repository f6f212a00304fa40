import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage, backendDefaults, ok } from './harness.mjs';

const openPage = usePage({ before, after });

const chosen = (n) => Array.from({ length: n }, (_, i) => `/img/f${i + 1}.png`);
const processing = (snap) => snap.rows.filter((r) => r.status === '压缩中...').length;

test('with threads 2, every row is sent at once in list order and shows 压缩中 only once the backend starts it', async (t) => {
  const settings = { ...backendDefaults, threads: 2 };
  const app = await openPage(t, {
    answers: { GetSettings: { value: settings }, SelectFiles: { value: chosen(5) } },
  });
  await app.click('#drop-zone');
  let snap = await app.snapshot();
  assert.deepEqual(
    snap.rows.map((r) => r.status),
    ['压缩中...', '压缩中...', '等待中', '等待中', '等待中'],
  );
  assert.deepEqual(snap.rows.map((r) => r.statusCls).slice(1, 3), ['status-processing', 'status-pending']);
  // Nothing finished yet: still the idle wording.
  assert.deepEqual([snap.status, snap.percent, snap.fill], ['就绪', '0%', '0%']);
  const held = await app.held('CompressFile');
  assert.deepEqual(
    held.map((c) => [c.args[0], c.started]),
    chosen(5).map((p, i) => [p, i < 2]),
  );

  const seen = [];
  for (let i = 1; i <= 5; i++) {
    await app.finish(`/img/f${i}.png`, ok(1000, 600));
    snap = await app.snapshot();
    assert.equal(processing(snap), Math.min(2, 5 - i), `after ${i} finished`);
    seen.push([snap.status, snap.percent]);
  }
  assert.deepEqual(seen, [
    ['压缩中 1/5', '20%'],
    ['压缩中 2/5', '40%'],
    ['压缩中 3/5', '60%'],
    ['压缩中 4/5', '80%'],
    ['完成 5/5 · 节省 2.0 KB', '100%'],
  ]);
  const sent = await app.calls('CompressFile');
  assert.deepEqual(
    sent.map((c) => c.args[0]),
    chosen(5),
  );
  assert.deepEqual(sent[0].args[1], settings);
  assert.deepEqual(snap.rows[0], {
    cls: 'file-item done-row',
    name: '✔ f1.png',
    title: 'f1.png',
    marked: true,
    orig: '1000 B',
    comp: '600 B',
    ratio: '-40.0%',
    badge: 'ratio-badge ratio-good',
    status: '✓ 完成',
    statusCls: 'status-done',
  });

  // A start for a row already answered, or for a path not listed, changes nothing.
  await app.page.evaluate(() => {
    window.__bridge.emit('compress-started', '/img/f1.png');
    window.__bridge.emit('compress-started', '/img/other.png');
  });
  assert.deepEqual(await app.snapshot(), snap);
  app.assertNoErrors();
});

test('the page sends every queued row at once, whatever the thread count', async (t) => {
  for (const threads of [-5, 1, 16]) {
    await t.test(`threads ${threads}`, async (t) => {
      const settings = { ...backendDefaults, threads };
      const app = await openPage(t, {
        answers: { GetSettings: { value: settings }, SelectFiles: { value: chosen(6) } },
      });
      await app.click('#drop-zone');
      assert.deepEqual(
        (await app.held('CompressFile')).map((c) => c.args[0]),
        chosen(6),
      );
      // An answer sends nothing more: there is nothing left to send.
      await app.finish('/img/f1.png', { error: 'x' });
      assert.equal((await app.calls('CompressFile')).length, 6);
      app.assertNoErrors();
    });
  }
});

test('one of eight finished shows 13%', async (t) => {
  const app = await openPage(t, { answers: { SelectFiles: { value: chosen(8) } } });
  await app.click('#drop-zone');
  await app.finish('/img/f2.png', ok(5000, 4000));
  const snap = await app.snapshot();
  assert.deepEqual([snap.percent, snap.fill, snap.status], ['13%', '13%', '压缩中 1/8']);
});

test('a failed file stays failed, cannot be queued again until 清空, and shows its reason as text', async (t) => {
  const app = await openPage(t, { answers: { SelectFiles: { value: ['/img/bad.jpg', '/img/good.jpg'] } } });
  await app.click('#drop-zone');
  await app.finish('/img/bad.jpg', { error: '压缩失败: <b>boom</b>' });
  await app.finish('/img/good.jpg', ok(2048, 1024));
  await app.drop(['/img/bad.jpg', '/img/good.jpg']);
  let snap = await app.snapshot();
  assert.deepEqual(
    snap.rows.map((r) => [r.name, r.orig, r.comp, r.ratio, r.status, r.cls]),
    [
      ['bad.jpg', '-', '-', '-', '✗ 失败', 'file-item error-row'],
      ['✔ good.jpg', '2.0 KB', '1.0 KB', '-50.0%', '✓ 完成', 'file-item done-row'],
    ],
  );
  assert.equal(snap.status, '完成 1/2 · 失败 1 · 节省 1.0 KB');
  const reason = await app.page.evaluate(() => {
    const cell = document.querySelector('#file-items .file-reason');
    return [cell.textContent, cell.title, document.querySelectorAll('#file-items b').length];
  });
  assert.deepEqual(reason, ['压缩失败: <b>boom</b>', '压缩失败: <b>boom</b>', 0]);
  assert.equal((await app.calls('CompressFile')).length, 2);

  await app.click('#btn-clear');
  snap = await app.snapshot();
  assert.deepEqual(snap, {
    rows: [],
    status: '就绪',
    percent: '0%',
    fill: '0%',
    zone: true,
    list: false,
    progress: false,
    modal: false,
  });
  await app.drop(['/img/bad.jpg', '/img/good.jpg']);
  snap = await app.snapshot();
  assert.deepEqual(
    snap.rows.map((r) => [r.name, r.status]),
    [
      ['bad.jpg', '压缩中...'],
      ['good.jpg', '压缩中...'],
    ],
  );
  app.assertNoErrors();
});

test('清空 cancels the calls still waiting: they never start, and the running ones answer into nothing', async (t) => {
  const settings = { ...backendDefaults, threads: 2 };
  const app = await openPage(t, {
    answers: { GetSettings: { value: settings }, SelectFiles: { value: chosen(5) } },
  });
  await app.click('#drop-zone');
  await app.click('#btn-clear');
  assert.deepEqual(
    (await app.calls('CancelQueued')).map((c) => c.args),
    [[chosen(5).slice(2)]],
  );
  const sent = await app.calls('CompressFile');
  assert.deepEqual(
    sent.map((c) => [c.args[0], c.started, c.settled]),
    chosen(5).map((p, i) => [p, i < 2, i >= 2]),
  );

  await app.finish('/img/f1.png', ok(1000, 500));
  await app.finish('/img/f2.png', { error: 'x' });
  const snap = await app.snapshot();
  assert.deepEqual([snap.rows, snap.status, snap.percent, snap.zone], [[], '就绪', '0%', true]);
  app.assertNoErrors();
});

test('a long list goes out a slice at a time, and 清空 stops what has not gone out', async (t) => {
  const settings = { ...backendDefaults, threads: 2 };
  const app = await openPage(t, {
    answers: { GetSettings: { value: settings }, SelectFiles: { value: chosen(450) } },
  });
  // Cleared in the first task after the list was taken in, before the next slice.
  await app.page.evaluate(async () => {
    document.getElementById('drop-zone').click();
    await new Promise((resolve) => setTimeout(resolve, 0));
    document.getElementById('btn-clear').click();
  });
  await app.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
  const calls = await app.calls('CompressFile');
  const sent = calls.map((c) => c.args[0]);
  assert.ok(sent.length > 0 && sent.length < 450, `${sent.length} sent`);
  assert.deepEqual(sent, chosen(sent.length));
  // No start had reached the page yet, so it names every call; the two the
  // backend had begun run on.
  assert.deepEqual(
    (await app.calls('CancelQueued')).map((c) => c.args),
    [[sent]],
  );
  assert.deepEqual(
    calls.filter((c) => !c.settled).map((c) => c.args[0]),
    chosen(2),
  );
  assert.deepEqual((await app.snapshot()).rows, []);
  app.assertNoErrors();
});

test('after 清空, late answers show nothing but mark their path', async (t) => {
  const settings = { ...backendDefaults, threads: 2 };
  const app = await openPage(t, {
    answers: { GetSettings: { value: settings }, SelectFiles: { value: ['/img/a.png', '/img/b.png', '/img/c.png'] } },
  });
  const outstanding = async () => (await app.held('CompressFile')).map((c) => c.args[0]);
  await app.click('#drop-zone');
  const [oldA, oldB] = await app.held('CompressFile');
  await app.click('#btn-clear');

  await app.settle(oldA.id, ok(1000, 500));
  let snap = await app.snapshot();
  assert.deepEqual([snap.rows, snap.status, snap.percent, snap.zone], [[], '就绪', '0%', true]);

  // a.png was compressed after all, so it is not queued again; b.png and c.png
  // are, while the earlier call on b.png still runs in the backend.
  await app.drop(['/img/a.png', '/img/b.png', '/img/c.png']);
  snap = await app.snapshot();
  assert.deepEqual(
    snap.rows.map((r) => [r.name, r.status]),
    [
      ['b.png', '压缩中...'],
      ['c.png', '等待中'],
    ],
  );
  assert.deepEqual(await outstanding(), ['/img/b.png', '/img/b.png', '/img/c.png']);

  // The earlier call on b.png answers: its path is marked, the new row gets
  // the check mark, and c.png starts in its place.
  await app.settle(oldB.id, ok(1000, 900));
  snap = await app.snapshot();
  assert.deepEqual(
    snap.rows.map((r) => [r.name, r.status]),
    [
      ['✔ b.png', '压缩中...'],
      ['c.png', '压缩中...'],
    ],
  );
  assert.deepEqual(await outstanding(), ['/img/b.png', '/img/c.png']);
  assert.equal(snap.status, '就绪');

  await app.finish('/img/c.png', ok(100, 50));
  await app.finish('/img/b.png', ok(1000, 800));
  snap = await app.snapshot();
  assert.deepEqual(
    snap.rows.map((r) => [r.name, r.orig, r.comp, r.status]),
    [
      ['✔ b.png', '1000 B', '800 B', '✓ 完成'],
      ['✔ c.png', '100 B', '50 B', '✓ 完成'],
    ],
  );
  assert.equal(snap.status, '完成 2/2 · 节省 250 B');

  // 清空 with nothing waiting cancels nothing.
  await app.click('#btn-clear');
  assert.equal((await app.calls('CancelQueued')).length, 1);
  await app.drop(['/img/d.png', '/img/e.png', '/img/f.png']);
  assert.deepEqual(await outstanding(), ['/img/d.png', '/img/e.png', '/img/f.png']);
  app.assertNoErrors();
});
