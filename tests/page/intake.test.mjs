import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage, backendDefaults } from './harness.mjs';

const openPage = usePage({ before, after });

const names = (snap) => snap.rows.map((r) => r.name);

test('a drop of files that are not images, or are folders, adds and starts nothing', async (t) => {
  const app = await openPage(t, {
    answers: { IsDirectory: { byPath: { '/p/album.png': { value: true } }, otherwise: { value: false } } },
  });
  await app.drop(['/p/notes.txt', '/p/Photos', '/p/archive.jpg.zip', '/p/album.png', '/p.jpg/readme']);
  const snap = await app.snapshot();
  assert.deepEqual(snap.rows, []);
  assert.equal(snap.zone, true);
  assert.equal(snap.list, false);
  // The extension is checked before the backend is asked anything.
  assert.deepEqual(
    (await app.calls('IsDirectory')).map((c) => c.args[0]),
    ['/p/album.png'],
  );
  assert.deepEqual(await app.calls('CompressFile'), []);
  app.assertNoErrors();
});

test('a drop queues images in order, lists marked files as done and drops duplicates', async (t) => {
  const app = await openPage(t, {
    answers: {
      IsDirectory: { byPath: { '/p/dir.gif': { value: true } }, otherwise: { value: false } },
      IsCompressed: { byPath: { '/p/marked.jpg': { value: true } }, otherwise: { value: false } },
      GetFileInfo: { byPath: { '/p/marked.jpg': { value: { size: 2048 } } }, otherwise: { error: 'not found' } },
    },
  });
  await app.drop([
    '/p/readme.txt',
    '/p/B.JPG',
    '/p/dir.gif',
    '/p/c.Jpeg',
    '/p/marked.jpg',
    '/p/B.JPG',
    '/p/d.png',
    '/p/e.gif',
  ]);
  const snap = await app.snapshot();
  assert.deepEqual(names(snap), ['B.JPG', 'c.Jpeg', '✔ marked.jpg', 'd.png', 'e.gif']);
  assert.deepEqual(snap.rows[2], {
    cls: 'file-item done-row',
    name: '✔ marked.jpg',
    title: 'marked.jpg',
    marked: true,
    orig: '2.0 KB',
    comp: '2.0 KB',
    ratio: '-',
    badge: null,
    status: '✔ 已压缩',
    statusCls: 'status-done',
  });
  // Four compress at once by default; the marked file is never sent.
  assert.deepEqual(
    (await app.calls('CompressFile')).map((c) => c.args[0]),
    ['/p/B.JPG', '/p/c.Jpeg', '/p/d.png', '/p/e.gif'],
  );
  assert.equal(snap.zone, false);
  assert.equal(snap.list, true);
  assert.equal(snap.progress, true);
  assert.equal(snap.percent, '20%');
  assert.equal(snap.status, '压缩中 1/5');
  app.assertNoErrors();
});

test('a lone marked file finishes the batch at once, with no saving reported', async (t) => {
  const app = await openPage(t, {
    answers: { IsCompressed: { value: true }, GetFileInfo: { value: { size: 700 } } },
  });
  await app.drop(['/p/old.jpg']);
  const snap = await app.snapshot();
  assert.deepEqual([snap.rows.length, snap.rows[0].orig, snap.rows[0].comp], [1, '700 B', '700 B']);
  assert.deepEqual([snap.percent, snap.fill, snap.status], ['100%', '100%', '完成 1/1']);
  assert.equal(snap.list, true);
  // Dropping it again lists it again: marked files skip the duplicate test.
  await app.drop(['/p/old.jpg']);
  assert.deepEqual((await app.snapshot()).status, '完成 2/2');
  app.assertNoErrors();
});

test('rejected checks let the path through to the queue', async (t) => {
  const app = await openPage(t, {
    answers: {
      IsDirectory: { byPath: { '/p/a.png': { error: 'io error' } }, otherwise: { value: false } },
      IsCompressed: { byPath: { '/p/b.png': { error: 'io error' } }, otherwise: { value: true } },
      GetFileInfo: { error: 'gone' },
    },
  });
  await app.drop(['/p/a.png', '/p/b.png', '/p/c.png']);
  const snap = await app.snapshot();
  // a.png is marked too (IsCompressed answers true) but its size cannot be read.
  assert.deepEqual(
    snap.rows.map((r) => [r.name, r.status]),
    [
      ['a.png', '压缩中...'],
      ['b.png', '压缩中...'],
      ['c.png', '压缩中...'],
    ],
  );
  app.assertNoErrors();
});

// The folder dialog answers its images together with the folder.
const answerOf = {
  SelectFiles: (files) => files,
  SelectDirectoryFiles: (files) => ({ folder: '/x', files }),
};
// A chosen folder's rows name it first.
const listedAs = { SelectFiles: '', SelectDirectoryFiles: 'x/' };
for (const [button, method] of [
  ['#drop-zone', 'SelectFiles'],
  ['#btn-dir', 'SelectDirectoryFiles'],
]) {
  test(`${method} answers are queued without checks; empty, null and failed answers do nothing`, async (t) => {
    const app = await openPage(t, { answers: { [method]: 'defer' } });
    const answerNext = async (outcome) => {
      await app.click(button);
      const [call] = await app.held(method);
      await app.settle(call.id, outcome);
    };
    for (const outcome of [{ value: null }, { value: answerOf[method]([]) }, { error: '对话框错误' }]) {
      await answerNext(outcome);
      assert.equal((await app.snapshot()).zone, true, JSON.stringify(outcome));
    }
    await answerNext({ value: answerOf[method](['/x/a.bmp', '/x/b.png', '/x/b.png', '', '/x/C.GIF']) });
    const snap = await app.snapshot();
    assert.deepEqual(
      names(snap),
      ['a.bmp', 'b.png', 'C.GIF'].map((name) => listedAs[method] + name),
    );
    assert.deepEqual(await app.calls('IsDirectory'), []);
    assert.deepEqual(await app.calls('IsCompressed'), []);
    // A kind the backend refuses is listed and ends as failed.
    await app.finish('/x/a.bmp', { error: '不支持的文件格式: .bmp' });
    const row = (await app.snapshot()).rows[0];
    assert.deepEqual([row.status, row.statusCls, row.cls], ['✗ 失败', 'status-error', 'file-item error-row']);
    app.assertNoErrors();
  });
}

test('files from a dropped or chosen folder are sent with that folder; lone files without', async (t) => {
  const trip = { folder: '/p/旅行', files: ['/p/旅行/2023/1.jpg', '/p/旅行/2024/1.jpg', '/p/旅行/marked.png'] };
  const app = await openPage(t, {
    answers: {
      GetSettings: { value: { ...backendDefaults, threads: 16 } },
      FolderImages: { byPath: { '/p/旅行': { value: trip }, '/p/album.png': { value: null } }, otherwise: 'defer' },
      IsDirectory: { byPath: { '/p/album.png': { value: true } }, otherwise: { value: false } },
      IsCompressed: { byPath: { '/p/旅行/marked.png': { value: true } }, otherwise: { value: false } },
      GetFileInfo: { value: { size: 10 } },
      SelectDirectoryFiles: { value: { folder: '/q', files: ['/q/a/b.gif'] } },
    },
  });
  await app.drop(['/p/旅行', '/p/lone.jpg', '/p/album.png']);
  await app.click('#btn-dir');
  // Dropped files also ask the backend to skip them if marked by then.
  const sent = (await app.calls('CompressFile')).map((c) => [c.args[0], c.args.length, c.args[2], c.args[3]]);
  assert.deepEqual(sent, [
    ['/p/旅行/2023/1.jpg', 4, '/p/旅行', true],
    ['/p/旅行/2024/1.jpg', 4, '/p/旅行', true],
    ['/p/lone.jpg', 4, '', true],
    ['/q/a/b.gif', 3, '/q', undefined],
  ]);
  // A marked file in a dropped folder is listed as done, as a dropped file is;
  // a folder's rows name the folders down to them.
  assert.deepEqual(names(await app.snapshot()), [
    '旅行/2023/1.jpg',
    '旅行/2024/1.jpg',
    '✔ 旅行/marked.png',
    'lone.jpg',
    'q/a/b.gif',
  ]);
  assert.deepEqual(
    (await app.calls('FolderImages')).map((c) => c.args[0]),
    ['/p/旅行', '/p/album.png'],
  );
  app.assertNoErrors();
});

test('a dropped file marked after the page looked ends as already compressed; a chosen one is sent to be compressed', async (t) => {
  const app = await openPage(t, {
    answers: {
      GetSettings: { value: { ...backendDefaults, threads: 16 } },
      SelectFiles: { value: ['/c/chosen.jpg'] },
    },
  });
  await app.click('#drop-zone');
  await app.drop(['/p/late.jpg', '/p/fresh.jpg']);
  const sent = (await app.calls('CompressFile')).map((c) => [c.args[0], c.args.slice(2)]);
  assert.deepEqual(sent, [
    ['/c/chosen.jpg', []],
    ['/p/late.jpg', ['', true]],
    ['/p/fresh.jpg', ['', true]],
  ]);
  const marked = {
    OriginalSize: 5000,
    CompressedSize: 5000,
    Ratio: 0,
    OutputPath: '/p/late.jpg',
    Undo: 'none',
    Id: '',
    Marked: true,
  };
  await app.finish('/p/late.jpg', { value: marked });
  await app.finish('/p/fresh.jpg', {
    value: {
      OriginalSize: 4000,
      CompressedSize: 1000,
      Ratio: 75,
      OutputPath: '/p/fresh.jpg',
      Undo: 'available',
      Id: 'f1',
    },
  });
  await app.finish('/c/chosen.jpg', {
    value: {
      OriginalSize: 2000,
      CompressedSize: 1000,
      Ratio: 50,
      OutputPath: '/c/chosen.jpg',
      Undo: 'available',
      Id: 'c1',
    },
  });
  const snap = await app.snapshot();
  assert.deepEqual(snap.rows[1], {
    cls: 'file-item done-row',
    name: '✔ late.jpg',
    title: 'late.jpg',
    marked: true,
    orig: '4.9 KB',
    comp: '4.9 KB',
    ratio: '-',
    badge: null,
    status: '✔ 已压缩',
    statusCls: 'status-done',
  });
  assert.deepEqual(
    snap.rows.map((r) => r.status),
    ['✓ 完成', '✔ 已压缩', '✓ 完成'],
  );
  // Only the two compressed files count towards the saving: 3000 + 1000 bytes.
  assert.equal(snap.status, '完成 3/3 · 节省 3.9 KB');
  app.assertNoErrors();
});
