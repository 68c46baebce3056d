import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeStore } from './fake-store.js';
import { storeFileBytes as fileBytes } from './store-file-bytes.js';
import { normalizeNote } from '../../web/src/note-record.js';
import { BackupTextReader } from '../../web/src/notes-backup-text.js';

// The shell's answer to a read from `from` on, in parts of a few characters (never half of one; a
// large file in fifty parts), so that a file's parts break at every kind of place in it. Its stamp stands
// for the size and time of the file: another text of the file has another one.
function textPart(text, from) {
  let next = Math.min(text.length, from + Math.max(5, Math.ceil(text.length / 50)));
  if (next < text.length && (text.charCodeAt(next) & 0xfc00) === 0xdc00) next += 1;
  return { text: text.slice(from, next), next, size: text.length, stamp: `${text.length}:${text.slice(0, 200)}` };
}

// A fresh notes page: its own copy of the store client, over the fake store service, with the file
// dialogs and text files of the shell answered by `shell`.
async function page({ held = [], dialogAnswer = '/home/u/backup.json', files = {}, failing = {} } = {}) {
  const store = installFakeStore({ files: { 'notes.json': { notes: held } } });
  const storeInvoke = globalThis.__QEV_BRIDGE__.invoke;
  const shell = { dialogs: [], files, written: {}, store };
  globalThis.__QEV_BRIDGE__.invoke = (command, args) => {
    if (failing[command]) return Promise.reject(failing[command]);
    if (command.startsWith('plugin:dialog|')) {
      shell.dialogs.push({ command, args });
      return Promise.resolve(dialogAnswer);
    }
    if (command === 'plugin:fs|read_text_file') {
      if (!(args.path in files)) return Promise.reject(`cannot read ${args.path}: No such file or directory`);
      const part = textPart(files[args.path], args.from);
      if (args.stamp !== undefined && args.stamp !== part.stamp) {
        return Promise.reject(`cannot read ${args.path}: the file changed while it was read`);
      }
      return Promise.resolve(part);
    }
    if (command === 'plugin:fs|write_text_file') {
      shell.written[args.path] = args.contents;
      return Promise.resolve(null);
    }
    return storeInvoke(command, args);
  };
  vi.resetModules();
  const notes = await import('../../web/src/note-occurrences.js');
  const backup = await import('../../web/src/notes-backup.js');
  await notes.loadNotes();
  return { notes, backup, shell, stored: () => store.files['notes.json'].notes };
}

const note = (id, updatedAt, extra = {}) => ({ id, title: `Note ${id}`, createdAt: 1, updatedAt, ...extra });
const backupFile = (notes, extra = {}) => JSON.stringify({ schemaVersion: 1, exportedAt: 5, app: 'qev-calendar', notes, ...extra });

let alerts;
let warn;
beforeEach(() => {
  alerts = [];
  globalThis.alert = (message) => alerts.push(message);
  vi.spyOn(console, 'log').mockImplementation(() => {});
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  document.body.innerHTML = '<main id="app"></main>';
});
afterEach(() => {
  delete globalThis.__QEV_BRIDGE__;
  delete globalThis.alert;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// Answers the mode dialog once it is up.
async function answerMode(mode) {
  const button = await vi.waitFor(() => {
    const found = document.querySelector(`.notes-modal [data-mode="${mode}"]`);
    if (!found) throw new Error('no mode dialog yet');
    return found;
  });
  button.click();
}

describe('backup', () => {
  test('the file text: keys in order, two-space indent, no final line end, text as it is', async () => {
    const { backup } = await page();
    const text = backup.backupText([{ id: 'a', title: 'Giỗ ông "Tư"', date: { day: 1 }, icon: '🕯️' }], 1741563000000);
    expect(text).toBe(`{
  "schemaVersion": 1,
  "exportedAt": 1741563000000,
  "app": "qev-calendar",
  "notes": [
    {
      "id": "a",
      "title": "Giỗ ông \\"Tư\\"",
      "date": {
        "day": 1
      },
      "icon": "🕯️"
    }
  ]
}`);
    expect(text.charCodeAt(0)).not.toBe(0xfeff);
  });

  test('the proposed name carries the UTC date: 06:30 on 10 March in UTC+7 is 9 March', async () => {
    const { backup } = await page();
    const zone = process.env.TZ;
    process.env.TZ = 'Asia/Ho_Chi_Minh';
    try {
      const morning = new Date(2025, 2, 10, 6, 30);
      expect(morning.getDate()).toBe(10);
      expect(backup.proposedBackupName(morning)).toBe('qev-notes-2025-03-09.json');
    } finally {
      process.env.TZ = zone;
    }
  });

  test('writes every note held through the save dialog and reports how many', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2025-03-09T23:30:00Z'));
    const held = [note('n1', 10, { body: 'x' }), note('n2', 20)];
    const { backup, shell, notes } = await page({ held });
    await backup.exportNotes();
    expect(shell.dialogs).toEqual([
      {
        command: 'plugin:dialog|save',
        args: { defaultPath: 'qev-notes-2025-03-09.json', filters: [{ name: 'JSON', extensions: ['json'] }], title: 'Sao lưu ghi chú' },
      },
    ]);
    expect(shell.written['/home/u/backup.json']).toBe(backup.backupText(notes.getNotes(), Date.now()));
    expect(JSON.parse(shell.written['/home/u/backup.json']).notes.map((n) => n.id)).toEqual(['n1', 'n2']);
    expect(alerts).toEqual(['Đã xuất 2 ghi chú.']);
  });

  test('a second click while the dialog is up opens no second dialog', async () => {
    const { backup, shell } = await page({ held: [note('n1', 1)] });
    await Promise.all([backup.exportNotes(), backup.exportNotes(), backup.importNotes()]);
    expect(shell.dialogs.map((d) => d.command)).toEqual(['plugin:dialog|save']);
    expect(alerts).toEqual(['Đã xuất 1 ghi chú.']);
    await backup.exportNotes();
    expect(shell.dialogs).toHaveLength(2);
  });

  test.each([
    ['no note held', { held: [] }, ['Chưa có ghi chú nào để xuất.'], 0],
    ['the dialog cancelled', { dialogAnswer: null }, [], 1],
    ['the dialog failing', { failing: { 'plugin:dialog|save': 'no display' } }, ['Không mở được hộp thoại lưu file.\nno display'], 0],
    [
      'the write failing',
      { failing: { 'plugin:fs|write_text_file': 'cannot write /ro/b.json: Permission denied' } },
      ['Không ghi được file sao lưu.\ncannot write /ro/b.json: Permission denied'],
      1,
    ],
  ])('%s: nothing written, and the right message or none', async (_, options, expected, dialogs) => {
    const { backup, shell } = await page({ held: [note('n1', 1)], ...options });
    await backup.exportNotes();
    expect(shell.written).toEqual({});
    expect(alerts).toEqual(expected);
    expect(shell.dialogs).toHaveLength(dialogs);
  });
});

describe('restore', () => {
  const restore = async (options, mode) => {
    const opened = await page({ files: { '/home/u/backup.json': options.file }, ...options });
    if (options.storeFails) opened.shell.store.failing.write = options.storeFails;
    const events = [];
    const done = opened.backup.importNotes({
      emitNotesChanged: () => events.push('notes-changed'),
      refreshNotesList: () => events.push('refresh'),
    });
    if (mode) await answerMode(mode);
    await done;
    return { ...opened, events };
  };

  test.each([
    {
      name: 'a backup restored right after it was written: equal updatedAt values update nothing',
      held: [note('a', 100), note('b', 200)],
      file: [note('a', 100, { title: 'changed' }), note('b', 200)],
      message: 'Merge hoàn tất: 0 thêm mới, 0 cập nhật.',
      ids: ['a', 'b'],
      titles: ['Note a', 'Note b'],
    },
    {
      name: 'an older file note is skipped, a newer one updates, an id the file repeats gives its newest note',
      held: [note('a', 100), note('b', 200)],
      file: [
        note('b', 150, { title: 'older' }),
        note('c', 1, { title: 'first c' }),
        note('a', 300, { title: 'newer' }),
        note('c', 3, { title: 'newest c' }),
        note('c', 2, { title: 'later c' }),
        note('a', 300, { title: 'as new a' }),
      ],
      message: 'Merge hoàn tất: 1 thêm mới, 1 cập nhật. Trong file: 3 bản ghi trùng id bị bỏ qua (giữ bản mới nhất).',
      ids: ['a', 'b', 'c'],
      titles: ['newer', 'Note b', 'newest c'],
    },
    {
      name: 'records that the note rules drop are not added, and are told',
      held: [],
      file: [{ id: 'x' }, { title: 'no id' }, note('d', 1)],
      message: 'Merge hoàn tất: 1 thêm mới, 0 cập nhật. Trong file: 2 bản ghi không hợp lệ bị bỏ qua.',
      ids: ['d'],
      titles: ['Note d'],
    },
    {
      name: 'an empty list changes nothing',
      held: [note('a', 100)],
      file: [],
      message: 'Merge hoàn tất: 0 thêm mới, 0 cập nhật.',
      ids: ['a'],
      titles: ['Note a'],
    },
  ])('merge: $name', async ({ held, file, message, ids, titles }) => {
    const { notes, events, stored, shell } = await restore({ held, file: backupFile(file) }, 'merge');
    expect(alerts).toEqual([message]);
    expect(notes.getNotes().map((n) => n.id)).toEqual(ids);
    expect(notes.getNotes().map((n) => n.title)).toEqual(titles);
    expect(stored().map((n) => n.id)).toEqual(ids);
    expect(events).toEqual(['notes-changed', 'refresh']);
    expect(shell.dialogs).toEqual([
      {
        command: 'plugin:dialog|open',
        args: { filters: [{ name: 'JSON', extensions: ['json'] }], title: 'Phục hồi ghi chú', multiple: false, directory: false },
      },
    ]);
    expect(document.querySelector('.notes-modal-overlay')).toBeNull();
  });

  test('a merged update takes the file note whole, but keeps a body and a reminder the file note lacks', async () => {
    const remind = { enabled: true, daysBefore: 2, timeOfDay: '07:00', notified: {} };
    const held = [note('a', 100, { icon: '🎂', color: '#123456', body: 'kept', remind, createdAt: 50, pinned: true })];
    const before = Date.now();
    const { notes, stored } = await restore({ held, file: backupFile([note('a', 300, { createdAt: 7, category: 'work' })]) }, 'merge');
    const merged = notes.getNotes()[0];
    expect(merged).toMatchObject({ createdAt: 7, category: 'work', pinned: false, body: 'kept', remind });
    expect(merged.icon).toBeUndefined();
    expect(merged.color).toBeUndefined();
    expect(merged.updatedAt).toBeGreaterThanOrEqual(before);
    expect(stored()[0].body).toBe('kept');
    expect(Object.keys(stored()[0])).not.toContain('icon');
    expect(Object.keys(stored()[0])).not.toContain('color');
  });

  test('replace: the file notes in their order, the newest of an id, and the count of the kept ones', async () => {
    const file = backupFile([note('c', 1), { title: 'dropped' }, note('c', 2), note('a', 3)]);
    const { notes, stored, events } = await restore({ held: [note('a', 100), note('b', 1)], file }, 'replace');
    expect(alerts).toEqual([
      'Đã thay thế bằng 2 ghi chú. Trong file: 1 bản ghi không hợp lệ bị bỏ qua, 1 bản ghi trùng id bị bỏ qua (giữ bản mới nhất).',
    ]);
    expect(notes.getNotes().map((n) => [n.id, n.updatedAt])).toEqual([['c', 2], ['a', 3]]);
    expect(stored().map((n) => n.id)).toEqual(['c', 'a']);
    expect(events).toEqual(['notes-changed', 'refresh']);
  });

  // A store that cannot keep what the file brings (too large to open again, a full disk): the user is
  // told why, nothing of the file is kept, the page shows what is stored, and no success is announced.
  test.each(['replace', 'merge'])('%s that the store refuses is told and changes nothing', async (mode) => {
    const held = [note('a', 1)];
    const file = backupFile([note('a', 5, { title: 'newer' }), note('b', 1)]);
    const { notes, stored, events } = await restore({ held, file, storeFails: 'notes.json: larger than 32 MiB' }, mode);
    expect(alerts).toEqual(['Không phục hồi được ghi chú, dữ liệu hiện tại được giữ nguyên.\nnotes.json: larger than 32 MiB']);
    expect(notes.getNotes().map((n) => n.title)).toEqual(['Note a']);
    expect(stored().map((n) => n.title)).toEqual(['Note a']);
    expect(events).toEqual(['refresh']);
  });

  // The store could not open again a notes.json past 32 MiB: a merge that would make one is refused
  // before any of its notes goes to the store, with the store's own reason; one that makes the file
  // exactly that large is merged. Counted from the page's copy while that is the store's list as the
  // store holds it, else from the store's list taken anew.
  const exactly = 'Merge hoàn tất: 1 thêm mới, 1 cập nhật.';
  const refused =
    'Không phục hồi được ghi chú, dữ liệu hiện tại được giữ nguyên.\n/data/notes.json: the notes would make the file ' +
    'larger than 32 MiB, which could not be opened again; nothing was written';
  test.each([
    ['exactly as large as the store takes is merged', 0, exactly, true],
    ['a byte larger is refused with nothing sent or written', 1, refused, true],
    ['exactly as large, the copy being the store list, is merged', 0, exactly, false],
    ['a byte larger, the copy being the store list, is refused', 1, refused, false],
  ])('a merge whose notes.json would be %s', async (_, over, message, odd) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1767225600123);
    const limit = 32 * 1024 * 1024;
    const kept = normalizeNote(note('a', 1, { body: 'giữ lại', remind: { enabled: true, notified: { '2025-01-01': true } } }));
    // A record the page's copy leaves out.
    const held = odd ? [kept, { id: 'odd', n: 1.5 }] : [kept];
    const newer = normalizeNote(note('a', 5, { title: 'Ghi chú mới' }));
    const merged = { ...newer, body: 'giữ lại', remind: kept.remind, updatedAt: Date.now() };
    const big = normalizeNote(note('big', 1, { title: 'Lớn 🎂', body: '' }));
    const missing = limit - fileBytes({ notes: [merged, ...held.slice(1), big] }) + over;
    big.body = 'ư'.repeat(Math.floor(missing / 2)) + 'x'.repeat(missing % 2);
    const opened = await page({ held, files: { '/home/u/backup.json': backupFile([newer, big]) } });
    const { stored, shell, backup } = opened;
    const reads = () => shell.store.calls.filter((call) => call.command === 'plugin:store|get').length;
    const readsBefore = reads();
    const events = [];
    const done = backup.importNotes({ refreshNotesList: () => events.push('refresh') });
    await answerMode('merge');
    await done;
    expect(alerts).toEqual([message]);
    const changes = shell.store.calls.filter((call) => call.command === 'plugin:store|change');
    if (over) {
      expect(changes).toEqual([]);
      expect(stored()).toEqual(held);
      expect(events).toEqual(['refresh']);
    } else {
      expect(changes).toHaveLength(1);
      expect(stored().map((n) => n.id)).toEqual(odd ? ['a', 'odd', 'big'] : ['a', 'big']);
      expect(fileBytes(shell.store.files['notes.json'])).toBe(limit);
    }
    // The store's list is taken into the page again only when the page's copy is not that list.
    if (!odd && over) expect(reads()).toBe(readsBefore);
  });

  // A large backup is read again once the mode is chosen: a file changed since the dialog is not taken.
  test.each(['merge', 'replace'])('%s of a large backup changed after it was read changes nothing', async (mode) => {
    const body = 'ư'.repeat(5 * 1024 * 1024);
    const opened = await page({ held: [note('a', 1)], files: { '/home/u/backup.json': backupFile([note('b', 1, { body })]) } });
    const done = opened.backup.importNotes();
    await vi.waitFor(() => {
      if (!document.querySelector('.notes-modal')) throw new Error('no mode dialog yet');
    });
    opened.shell.files['/home/u/backup.json'] = backupFile([note('c', 1, { body })]);
    await answerMode(mode);
    await done;
    expect(alerts).toEqual(['File JSON không hợp lệ.\ncannot read /home/u/backup.json: the file changed while it was read']);
    expect(opened.stored().map((n) => n.id)).toEqual(['a']);
  });

  // What the rules changed counts once per record, whatever they changed in it; what a record left
  // out and took a default for is no change.
  test.each(['merge', 'replace'])('%s tells the records the note rules left out or changed', async (mode) => {
    const year = new Date().getFullYear();
    const file = backupFile([
      { id: 'no title' },
      { title: 'no id' },
      note('month', 1, { date: { day: 5, month: 13, year: 2024 } }),
      note('day', 1, { date: { day: 0, month: 2, year: 2024 } }),
      note('years', 1, { date: { day: 1, month: 1, year: 0 }, repeat: 'daily', color: 'red' }),
      note('far', 1, { date: { day: 1, month: 1, year: 10000 } }),
      note('blank', 1, { title: '  Blank  ', remind: { enabled: true, notified: { soon: true } } }),
      note('as given', 1, { date: { day: 31, month: 12, year: 2200 }, remind: { enabled: true } }),
      note('defaults', 1),
    ]);
    const { notes } = await restore({ file }, mode);
    const told = ' Trong file: 2 bản ghi không hợp lệ bị bỏ qua, 5 bản ghi được sửa lại cho hợp lệ.';
    expect(alerts).toEqual([mode === 'merge' ? `Merge hoàn tất: 7 thêm mới, 0 cập nhật.${told}` : `Đã thay thế bằng 7 ghi chú.${told}`]);
    expect(notes.getNotes().map((n) => [n.id, n.date?.day, n.date?.month, n.date?.year])).toEqual([
      ['month', 5, 1, 2024],
      ['day', 1, 2, 2024],
      ['years', 1, 1, year],
      ['far', 1, 1, year],
      ['blank', 1, 1, year],
      ['as given', 31, 12, 2200],
      ['defaults', 1, 1, year],
    ]);
  });

  test('replace with an empty list leaves no note', async () => {
    const { notes } = await restore({ held: [note('a', 1)], file: backupFile([]) }, 'replace');
    expect(notes.getNotes()).toEqual([]);
    expect(alerts).toEqual(['Đã thay thế bằng 0 ghi chú.']);
  });

  test.each([
    ['text that is not JSON', { file: '{"schemaVersion": 1,' }, ['File JSON không hợp lệ.']],
    ['a file that cannot be read', { file: undefined, files: {} }, ['File JSON không hợp lệ.\ncannot read /home/u/backup.json: No such file or directory']],
    ['another app', { file: backupFile([note('a', 1)], { app: 'QEV-calendar' }) }, ['File không hợp lệ hoặc không phải file QEV Dovuzova.']],
    ['schemaVersion as text', { file: backupFile([], { schemaVersion: '1' }) }, ['File không hợp lệ hoặc không phải file QEV Dovuzova.']],
    ['notes as an object', { file: backupFile({}) }, ['File không hợp lệ hoặc không phải file QEV Dovuzova.']],
    ['the dialog cancelled', { file: backupFile([note('b', 1)]), dialogAnswer: null }, []],
    ['the dialog answering a list', { file: backupFile([note('b', 1)]), dialogAnswer: ['/home/u/backup.json'] }, []],
    ['the dialog failing', { file: '', failing: { 'plugin:dialog|open': 'no display' } }, ['Không mở được hộp thoại chọn file.\nno display']],
  ])('%s: nothing changes', async (_, options, expected) => {
    const { notes, events, stored } = await restore({ held: [note('a', 1)], ...options });
    expect(alerts).toEqual(expected);
    expect(notes.getNotes().map((n) => n.id)).toEqual(['a']);
    expect(stored().map((n) => n.id)).toEqual(['a']);
    expect(events).toEqual([]);
    expect(document.querySelector('.notes-modal-overlay')).toBeNull();
  });

  test('a file that is not JSON is logged as a warning', async () => {
    await restore({ file: 'nope' });
    expect(warn).toHaveBeenCalledWith('[QEV] Failed to parse imported JSON', expect.any(SyntaxError));
  });

  test('cancel in the mode dialog changes nothing and says nothing', async () => {
    const { notes, events } = await restore({ held: [note('a', 1)], file: backupFile([note('b', 1)]) }, 'cancel');
    expect(notes.getNotes().map((n) => n.id)).toEqual(['a']);
    expect(alerts).toEqual([]);
    expect(events).toEqual([]);
  });
});

// The reader must take the text as JSON.parse of the whole takes it, wherever its parts break, and
// hand on the records of a backup's list as they come rather than keep the text.
describe("a backup's text read in parts", () => {
  const whole = (text) => {
    try {
      return JSON.parse(text);
    } catch {
      return 'not JSON';
    }
  };
  const inParts = (text, size) => {
    const records = [];
    const reader = new BackupTextReader((record) => records.push(record));
    try {
      for (let at = 0; at < text.length; at += size) reader.push(text.slice(at, at + size));
      const { value, listTaken } = reader.finish();
      return [listTaken ? { ...value, notes: records } : value, listTaken];
    } catch (error) {
      if (!(error instanceof SyntaxError)) throw error;
      return ['not JSON', false];
    }
  };

  test.each([
    ['a backup as written', JSON.stringify(JSON.parse(backupFile([note('a', 1, { body: 'Giỗ "ông" 🎂 [x], {y}' }), note('b', 2)])), null, 2), true],
    ['a compact one', backupFile([note('a', 1), note('b', 2)]), true],
    ['an empty list', '{ "notes" : [ ] }', true],
    ['records of every kind', '{"notes":[{"a":"],\\"[{"},[1,[2,{}]],"x,y",null,-1.5e3,true]}', true],
    ['"notes" as a value and deeper in', '{"app":"notes","x":{"notes":[1]},"y":["notes",[2]],"notes":[3]}', true],
    ['strings that look like the list', '{"a":"\\":[","b":"\\"notes\\":[", "notes":[4]}', true],
    ['the key written with an escape', '{"n\\u006ftes":[5]}', true],
    ['a later list of the same key', '{"notes":[1],"notes":[2]}', false],
    ['a later value of the same key', '{"notes":[1],"notes":5}', false],
    ['the list as an object', '{"notes":{"a":1}}', false],
    ['a list at the top', '[{"notes":[1]}]', false],
    ['a string at the top', '"notes"', false],
    ['a trailing comma in the list', '{"notes":[1,]}', false],
    ['a leading comma in the list', '{"notes":[,1]}', false],
    ['two commas', '{"notes":[1,,2]}', false],
    ['no comma', '{"notes":[1 2]}', false],
    ['a brace closing the list', '{"notes":[1}]}', false],
    ['a trailing comma after the list', '{"notes":[1],}', false],
    ['text after the object', '{"notes":[1]} x', false],
    ['a cut list', '{"notes":[1,2', false],
    ['a cut string in the list', '{"notes":["a', false],
    ['no text', '  ', false],
  ])('%s', (_, text, listed) => {
    const expected = whole(text);
    for (let size = 1; size <= text.length; size += size < 8 ? 1 : 7) {
      expect(inParts(text, size), `parts of ${size}`).toEqual([expected, listed]);
    }
  });
});

describe('the mode dialog', () => {
  test('its markup at the end of the document, outside #app', async () => {
    const { backup } = await page();
    const answer = backup.chooseImportMode();
    const overlay = document.body.lastElementChild;
    expect(overlay.className).toBe('notes-modal-overlay');
    expect(document.querySelector('#app').contains(overlay)).toBe(false);
    const box = overlay.querySelector(':scope > .notes-modal');
    expect([...box.children].map((child) => [child.className, child.textContent.trim().split('\n')[0]])).toEqual([
      ['notes-modal-title', 'Nhập ghi chú'],
      ['notes-modal-desc', 'Bạn muốn xử lý thế nào với dữ liệu hiện tại?'],
      ['notes-modal-actions', 'Merge - Giữ note cũ, thêm/cập nhật note mới'],
    ]);
    expect([...box.querySelectorAll('.notes-modal-actions > button')].map((b) => [b.dataset.mode, b.className, b.textContent])).toEqual([
      ['merge', 'notes-btn notes-btn-primary', 'Merge - Giữ note cũ, thêm/cập nhật note mới'],
      ['replace', 'notes-btn notes-form-delete', 'Replace - Xoá hết, nhập file mới'],
      ['cancel', 'notes-btn', 'Huỷ'],
    ]);
    overlay.querySelector('[data-mode="replace"]').click();
    expect(await answer).toBe('replace');
    expect(document.querySelector('.notes-modal-overlay')).toBeNull();
  });

  test('a click inside the box or a key does nothing; a click on the overlay beside it cancels', async () => {
    const { backup } = await page();
    let answered = null;
    const answer = backup.chooseImportMode().then((mode) => (answered = mode));
    const overlay = document.querySelector('.notes-modal-overlay');
    overlay.querySelector('.notes-modal-title').click();
    overlay.querySelector('.notes-modal').click();
    for (const key of ['Escape', 'Enter']) document.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    await Promise.resolve();
    expect(answered).toBeNull();
    expect(overlay.isConnected).toBe(true);
    overlay.click();
    expect(await answer).toBe('cancel');
    expect(overlay.isConnected).toBe(false);
  });
});
