import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  CATEGORIES,
  CATEGORY_KEYS,
  dateKey,
  firstColor,
  gregorianDayNumber,
  isNotifiedOn,
  newNote,
  normalizeNote,
  notesForDate,
  occursOn,
  parseExportFile,
  remindersDueOn,
} from '../../web/src/note-occurrences.js';
import { solarToLunar } from '../../web/src/lunar.js';
import { isNormalNote } from '../../web/src/note-record.js';
import { installFakeStore } from './fake-store.js';
import { removePageListeners, trackPageListeners } from './page-listeners.js';

const THIS_YEAR = new Date().getFullYear();
const base = { id: 'a1', title: 'T' };

describe('normalizeNote', () => {
  test('a record with only id and title takes every default, and no optional field', () => {
    const note = normalizeNote({ id: '  a1 ', title: ' Giỗ ông ' });
    expect(Object.keys(note)).toEqual([
      'id',
      'title',
      'anchor',
      'date',
      'repeat',
      'category',
      'pinned',
      'archived',
      'createdAt',
      'updatedAt',
    ]);
    expect(note).toMatchObject({
      id: 'a1',
      title: 'Giỗ ông',
      anchor: 'solar',
      date: { day: 1, month: 1, year: THIS_YEAR },
      repeat: 'none',
      category: 'personal',
      pinned: false,
      archived: false,
    });
    expect(note.createdAt).toBe(note.updatedAt);
    expect(JSON.stringify(note)).not.toContain('null');
  });

  test.each([
    ['a blank title', { id: 'a', title: '   ' }],
    ['no id', { title: 'T' }],
    ['a number as id', { id: 5, title: 'T' }],
    ['null', null],
    ['an array', [base]],
    ['a text', 'a1'],
  ])('rejects %s', (_, value) => {
    expect(normalizeNote(value)).toBeNull();
  });

  // [what, input fields, the field checked, expected value (undefined = absent)]
  test.each([
    ['date out of range', { date: { day: 0, month: 13, year: 1899 } }, 'date', { day: 1, month: 1, year: THIS_YEAR }],
    ['day as text', { date: { day: '5', month: 2, year: 2024 } }, 'date', { day: 1, month: 2, year: 2024 }],
    ['year 2200 kept', { date: { day: 3, month: 4, year: 2200 } }, 'date', { day: 3, month: 4, year: 2200 }],
    ['year 2201 refused', { date: { day: 3, month: 4, year: 2201 } }, 'date', { day: 3, month: 4, year: THIS_YEAR }],
    ['fraction kept, isLeap kept', { date: { day: 30.5, month: 2, year: 2025, isLeap: true } }, 'date', { day: 30.5, month: 2, year: 2025, isLeap: true }],
    ['isLeap as text dropped, extra field dropped', { date: { day: 2, month: 2, year: 2025, isLeap: 'true', x: 1 } }, 'date', { day: 2, month: 2, year: 2025 }],
    ['date not an object', { date: 'today' }, 'date', { day: 1, month: 1, year: THIS_YEAR }],
    ['lunar anchor', { anchor: 'lunar' }, 'anchor', 'lunar'],
    ['unknown anchor', { anchor: 'Lunar' }, 'anchor', 'solar'],
    ['weekly repeat', { repeat: 'weekly' }, 'repeat', 'weekly'],
    ['unknown repeat', { repeat: 'daily' }, 'repeat', 'none'],
    ['known category', { category: 'death-anniversary' }, 'category', 'death-anniversary'],
    ['unknown category', { category: 'Birthday' }, 'category', 'personal'],
    ['empty icon', { icon: '' }, 'icon', undefined],
    ['three letters icon', { icon: 'abc' }, 'icon', undefined],
    ['two-unit icon', { icon: '📌' }, 'icon', '📌'],
    ['category icon of three units', { icon: '🕯️' }, 'icon', '🕯️'],
    ['colour case kept', { color: '#aBcDeF' }, 'color', '#aBcDeF'],
    ['colour without #', { color: 'abcdef' }, 'color', undefined],
    ['colour of three digits', { color: '#abc' }, 'color', undefined],
    ['colour of seven digits', { color: '#abcdef0' }, 'color', undefined],
    ['colour with a non-hex digit', { color: '#abcdeg' }, 'color', undefined],
    ['pinned as text', { pinned: 'yes' }, 'pinned', false],
    ['archived kept', { archived: true }, 'archived', true],
    ['createdAt kept', { createdAt: 12 }, 'createdAt', 12],
    ['remind null', { remind: null }, 'remind', undefined],
    ['remind empty', { remind: {} }, 'remind', { enabled: false, daysBefore: 1, timeOfDay: '08:00', notified: {} }],
    ['daysBefore -1', { remind: { daysBefore: -1 } }, 'remind', { enabled: false, daysBefore: 1, timeOfDay: '08:00', notified: {} }],
    ['daysBefore text', { remind: { daysBefore: '3' } }, 'remind', { enabled: false, daysBefore: 1, timeOfDay: '08:00', notified: {} }],
    ['daysBefore 0', { remind: { daysBefore: 0, enabled: true } }, 'remind', { enabled: true, daysBefore: 0, timeOfDay: '08:00', notified: {} }],
    ['daysBefore 45, extra dropped', { remind: { daysBefore: 45, x: 1 } }, 'remind', { enabled: false, daysBefore: 45, timeOfDay: '08:00', notified: {} }],
    ['one-digit hour', { remind: { timeOfDay: '8:00' } }, 'remind', { enabled: false, daysBefore: 1, timeOfDay: '08:00', notified: {} }],
    ['right shape, odd values', { remind: { timeOfDay: '25:99' } }, 'remind', { enabled: false, daysBefore: 1, timeOfDay: '25:99', notified: {} }],
    [
      'notified marks',
      { remind: { notified: { '2025-03-10': true, '2025-3-10': true, '2025-03-1': true, '2025-03-11': 'true', '2025-03-12': 1 } } },
      'remind',
      { enabled: false, daysBefore: 1, timeOfDay: '08:00', notified: { '2025-03-10': true } },
    ],
    ['body with blanks kept', { body: '  text \n' }, 'body', '  text \n'],
    ['number body dropped', { body: 5 }, 'body', undefined],
    ['unknown field dropped', { extra: 1 }, 'extra', undefined],
  ])('%s', (_, fields, key, expected) => {
    const note = normalizeNote({ ...base, ...fields });
    if (expected === undefined) expect(Object.hasOwn(note, key)).toBe(false);
    else expect(note[key]).toEqual(expected);
  });

  test('the input is left as it was', () => {
    const input = { ...base, date: { day: 0 }, remind: { notified: { x: true } } };
    const copy = structuredClone(input);
    normalizeNote(input);
    expect(input).toEqual(copy);
  });
});

describe('categories and newNote', () => {
  test('seven keys in order, each row with its own key', () => {
    expect(CATEGORY_KEYS).toEqual(['death-anniversary', 'birthday', 'anniversary', 'holiday', 'work', 'personal', 'custom']);
    expect(CATEGORY_KEYS.map((key) => CATEGORIES[key].category)).toEqual(CATEGORY_KEYS);
    expect(CATEGORIES['death-anniversary'].icon.length).toBe(3);
    expect(CATEGORIES.holiday).toMatchObject({ color: '#FF9800', defaultRepeat: 'yearly', defaultDaysBefore: 0 });
  });

  test('a new note is today, personal, untitled, with a fresh v4 id', () => {
    const today = new Date();
    const note = newNote();
    expect(note).toMatchObject({
      title: '',
      anchor: 'solar',
      date: { day: today.getDate(), month: today.getMonth() + 1, year: today.getFullYear() },
      repeat: 'none',
      category: 'personal',
      icon: '📝',
      color: '#2196F3',
      remind: { enabled: false, daysBefore: 1, timeOfDay: '08:00', notified: {} },
    });
    expect(note.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(newNote().id).not.toBe(note.id);
    const titled = newNote({ title: 'X', id: note.id, createdAt: note.createdAt, updatedAt: note.updatedAt });
    expect(titled).toEqual({ ...note, title: 'X' });
  });
});

describe('parseExportFile', () => {
  const file = { schemaVersion: 1, app: 'qev-calendar', notes: [] };
  test.each([
    ['app in another case', { ...file, app: 'QEV-calendar' }],
    ['schemaVersion as text', { ...file, schemaVersion: '1' }],
    ['schemaVersion 2', { ...file, schemaVersion: 2 }],
    ['notes as an object', { ...file, notes: {} }],
    ['an array', [file]],
    ['null', null],
  ])('refuses %s', (_, value) => {
    expect(parseExportFile(value)).toBeNull();
  });

  test('accepts an empty list without exportedAt, and keeps only valid notes in order', () => {
    expect(parseExportFile(file)).toEqual({ schemaVersion: 1, app: 'qev-calendar', notes: [], dropped: 0, repeated: 0, changed: 0 });
    const parsed = parseExportFile({ ...file, exportedAt: 99, notes: [{ id: 'b', title: 'B' }, { id: 'x' }, 7, { id: 'c', title: 'C' }] });
    expect(parsed.exportedAt).toBe(99);
    expect(parsed.notes.map((n) => n.id)).toEqual(['b', 'c']);
    expect(parsed.dropped).toBe(2);
    expect(parseExportFile({ ...file, exportedAt: '99' })).not.toHaveProperty('exportedAt');
  });

  test('keeps one note per id, the first of the largest updatedAt, in the place of the first', () => {
    const record = (id, updatedAt, title) => ({ id, title, updatedAt });
    const parsed = parseExportFile({
      ...file,
      notes: [record('a', 5, 'a5'), record(' b ', 1, 'b1'), record('a', 7, 'a7'), record('b', 1, 'b1 again'), record('a', 7, 'a7 again'), record('a', 6, 'a6')],
    });
    expect(parsed.notes.map((n) => [n.id, n.title])).toEqual([['a', 'a7'], ['b', 'b1']]);
    // The id " b " trimmed is the one change the rules made to a note that was kept.
    expect([parsed.repeated, parsed.changed]).toEqual([4, 1]);
  });

  test('of the records of one id without a number updatedAt the first is kept, however the clock ticks between them', () => {
    let clock = 1000;
    const now = vi.spyOn(Date, 'now').mockImplementation(() => (clock += 1));
    const parsed = parseExportFile({ ...file, notes: [{ id: 'c', title: 'c1' }, { id: 'c', title: 'c2', updatedAt: 'late' }, { id: 'c', title: 'c3' }] });
    now.mockRestore();
    expect(parsed.notes.map((n) => n.title)).toEqual(['c1']);
  });

  // A field given and stored otherwise, or dropped, is a change; one left out and given its default is not.
  test.each([
    ['nothing but id and title', {}, false],
    ['every field as the rules keep it', { anchor: 'lunar', date: { day: 30, month: 12, year: 1900, isLeap: true }, repeat: 'weekly', category: 'work', icon: '🎂', color: '#abcdef', pinned: true, archived: true, createdAt: 1, updatedAt: 2, remind: { enabled: true, daysBefore: 40, timeOfDay: '23:59', notified: { '2025-01-01': true } }, body: ' x ' }, false],
    ['a field the rules do not know', { extra: 1, date: { day: 2, week: 3 } }, false],
    ['month 13', { date: { day: 1, month: 13, year: 2024 } }, true],
    ['day 0', { date: { day: 0, month: 1, year: 2024 } }, true],
    ['year 0', { date: { day: 1, month: 1, year: 0 } }, true],
    ['year 10000', { date: { day: 1, month: 1, year: 10000 } }, true],
    ['a date as text', { date: '2024-01-01' }, true],
    ['isLeap as text', { date: { day: 1, month: 1, year: 2024, isLeap: 'yes' } }, true],
    ['an unknown category', { category: 'party' }, true],
    ['an icon that is no icon', { icon: 'three' }, true],
    ['a colour by name', { color: 'red' }, true],
    ['a reminder as text', { remind: 'soon' }, true],
    ['a reminder time out of form', { remind: { timeOfDay: '8:00' } }, true],
    ['a mark that is not a date', { remind: { notified: { soon: true } } }, true],
    ['a body that is a number', { body: 7 }, true],
    ['createdAt as text', { createdAt: '1' }, true],
  ])('%s: changed %s', (_, fields, changed) => {
    expect(parseExportFile({ ...file, notes: [{ id: 'n', title: 'N', ...fields }] }).changed).toBe(changed ? 1 : 0);
  });
});

// A record the rules would store just as it stands is kept itself, not copied (a large backup's notes
// are then in memory once); any other is stored as the rules make it.
describe('a record that is a note as it stands', () => {
  const full = {
    id: 'n', title: 'N', anchor: 'lunar', date: { day: 30, month: 12, year: 1900, isLeap: true }, repeat: 'weekly',
    category: 'work', icon: '🎂', color: '#abcdef', pinned: true, archived: false, createdAt: 1, updatedAt: 2,
    remind: { enabled: true, daysBefore: 0, timeOfDay: '23:59', notified: { '2025-01-01': true } }, body: '',
  };
  const without = (...keys) => Object.fromEntries(Object.entries(full).filter(([key]) => !keys.includes(key)));
  const remind = (fields) => ({ ...full, remind: { ...full.remind, ...fields } });
  test.each([
    ['every field', full, true],
    ['no icon, colour, reminder or body', without('icon', 'color', 'remind', 'body'), true],
    ['a date without isLeap', { ...full, date: { day: 1, month: 1, year: 2200 } }, true],
    ['no reminder marks', remind({ notified: {} }), true],
    ['no pinned', without('pinned'), false],
    ['an id with blanks', { ...full, id: ' n' }, false],
    ['an empty title', { ...full, title: '' }, false],
    ['an unknown anchor', { ...full, anchor: 'moon' }, false],
    ['a date with another field', { ...full, date: { ...full.date, week: 1 } }, false],
    ['isLeap as text', { ...full, date: { ...full.date, isLeap: 'x' } }, false],
    ['day 32', { ...full, date: { ...full.date, day: 32 } }, false],
    ['year 2201', { ...full, date: { ...full.date, year: 2201 } }, false],
    ['an unknown repeat', { ...full, repeat: 'daily' }, false],
    ['an unknown category', { ...full, category: 'party' }, false],
    ['an empty icon', { ...full, icon: '' }, false],
    ['a short colour', { ...full, color: '#abc' }, false],
    ['createdAt as text', { ...full, createdAt: '1' }, false],
    ['a reminder without daysBefore', { ...full, remind: { enabled: true, timeOfDay: '08:00', notified: {} } }, false],
    ['daysBefore below 0', remind({ daysBefore: -1 }), false],
    ['a time out of form', remind({ timeOfDay: '8:00' }), false],
    ['a mark that is false', remind({ notified: { '2025-01-01': false } }), false],
    ['a reminder with another field', remind({ sound: true }), false],
    ['a body that is a number', { ...full, body: 7 }, false],
    ['a field the rules do not know', { ...full, extra: 1 }, false],
  ])('%s: kept itself %s', (_, record, kept) => {
    const value = JSON.parse(JSON.stringify(record));
    expect(isNormalNote(value)).toBe(kept);
    // Kept itself exactly when the rules would make the same of it.
    const normal = normalizeNote(value);
    if (kept) expect(normal).toStrictEqual(value);
    else expect(normal).not.toStrictEqual(value);
    const parsed = parseExportFile({ schemaVersion: 1, app: 'qev-calendar', notes: [value] });
    expect(parsed.notes[0] === value).toBe(kept);
  });
});

const solar = (day, month, year, repeat, extra = {}) =>
  normalizeNote({ id: `s${day}-${month}-${year}-${repeat}`, title: 't', date: { day, month, year }, repeat, ...extra });
const lunar = (day, month, year, repeat, isLeap) =>
  normalizeNote({
    id: `l${day}-${month}-${year}-${repeat}`,
    title: 't',
    anchor: 'lunar',
    date: isLeap === undefined ? { day, month, year } : { day, month, year, isLeap },
    repeat,
  });

describe('occurrence rules', () => {
  // [note, target date, occurs]
  test.each([
    ['solar none on its day', solar(10, 3, 2025, 'none'), [2025, 3, 10], true],
    ['solar none a year later', solar(10, 3, 2025, 'none'), [2026, 3, 10], false],
    ['solar yearly before the anchor', solar(10, 3, 2025, 'yearly'), [2024, 3, 10], true],
    ['solar yearly later', solar(10, 3, 2025, 'yearly'), [2030, 3, 10], true],
    ['solar monthly in another month', solar(10, 3, 2025, 'monthly'), [2031, 11, 10], true],
    ['solar monthly on another day', solar(10, 3, 2025, 'monthly'), [2031, 11, 11], false],
    ['29 February in a leap year', solar(29, 2, 2024, 'yearly'), [2028, 2, 29], true],
    ['29 February not moved to the 28th', solar(29, 2, 2024, 'yearly'), [2025, 2, 28], false],
    ['29 February not moved to 1 March', solar(29, 2, 2024, 'yearly'), [2025, 3, 1], false],
    ['weekly on a later Wednesday', solar(1, 1, 2025, 'weekly'), [2025, 2, 5], true],
    ['weekly on an earlier Wednesday', solar(1, 1, 2025, 'weekly'), [2024, 12, 25], true],
    ['weekly on a Thursday', solar(1, 1, 2025, 'weekly'), [2025, 1, 2], false],
    ['archived never occurs', solar(10, 3, 2025, 'none', { archived: true }), [2025, 3, 10], false],
    ['lunar none on its solar day', lunar(1, 1, 2025, 'none'), [2025, 1, 29], true],
    ['lunar none a year on', lunar(1, 1, 2025, 'none'), [2026, 2, 17], false],
    ['lunar yearly 1/6 ordinary month', lunar(1, 6, 2025, 'yearly'), [2025, 6, 25], true],
    ['lunar yearly 1/6 not in the leap month', lunar(1, 6, 2025, 'yearly'), [2025, 7, 25], false],
    ['lunar yearly leap 1/6 in the ordinary month', lunar(1, 6, 2025, 'yearly', true), [2025, 6, 25], true],
    ['lunar yearly leap 1/6 in the leap month', lunar(1, 6, 2025, 'yearly', true), [2025, 7, 25], true],
    ['lunar yearly leap 1/6 in 2026', lunar(1, 6, 2025, 'yearly', true), [2026, 7, 14], true],
    ['lunar monthly in the leap month', lunar(1, 3, 2025, 'monthly'), [2025, 7, 25], true],
    ['weekly lunar leap 1/6 2025 on a Friday', lunar(1, 6, 2025, 'weekly', true), [2025, 8, 1], true],
    ['weekly lunar leap 1/6 2025 on a Thursday', lunar(1, 6, 2025, 'weekly', true), [2025, 7, 31], false],
    ['weekly lunar leap 1/6 2026 falls back to the ordinary month, a Tuesday', lunar(1, 6, 2026, 'weekly', true), [2026, 7, 21], true],
    ['weekly lunar leap 1/6 2026 not on the Wednesday', lunar(1, 6, 2026, 'weekly', true), [2026, 7, 22], false],
    ['weekly lunar on a date that does not exist', lunar(30, 2, 2025, 'weekly'), [2025, 3, 29], false],
  ])('%s', (_, note, [y, m, d], expected) => {
    expect(occursOn(note, y, m, d)).toBe(expected);
    expect(notesForDate([note], y, m, d).length).toBe(expected ? 1 : 0);
  });

  test('a monthly lunar day 30 occurs only in months of 30 days, never in the leap month 6 of 2025', () => {
    const note = lunar(30, 1, 2025, 'monthly');
    const hits = [];
    for (let d = new Date(2025, 0, 1); d.getFullYear() === 2025; d.setDate(d.getDate() + 1)) {
      const [y, m, day] = [d.getFullYear(), d.getMonth() + 1, d.getDate()];
      if (occursOn(note, y, m, day)) hits.push(solarToLunar(day, m, y));
    }
    expect(hits.length).toBeGreaterThan(3);
    expect(hits.every((l) => l.day === 30 && l.monthLength === 30)).toBe(true);
    expect(hits.some((l) => l.month === 6 && l.isLeap)).toBe(false);
    expect(solarToLunar(22, 8, 2025)).toMatchObject({ day: 29, month: 6, isLeap: true, monthLength: 29 });
  });

  test('notesForDate puts pinned first, then the newest, keeping ties in list order', () => {
    const on = (id, pinned, updatedAt) => ({ ...solar(10, 3, 2025, 'none'), id, pinned, updatedAt });
    const list = [on('old', false, 5), on('tieA', false, 7), on('pin', true, 1), on('new', false, 9), on('tieB', false, 7)];
    const missing = { ...on('none', false, 0) };
    delete missing.updatedAt;
    expect(notesForDate([...list, missing], 2025, 3, 10).map((n) => n.id)).toEqual(['pin', 'new', 'tieA', 'tieB', 'old', 'none']);
    expect(list.map((n) => n.id)[0]).toBe('old');
  });

  test('remindersDueOn looks daysBefore ahead, across month ends', () => {
    const withRemind = (note, remind) => ({ ...note, remind: { enabled: true, daysBefore: 3, timeOfDay: '08:00', notified: {}, ...remind } });
    const march10 = withRemind(solar(10, 3, 2025, 'none'), {});
    const feb2 = withRemind(solar(2, 2, 2025, 'none'), {});
    const sameDay = withRemind(solar(10, 3, 2025, 'none'), { daysBefore: 0 });
    const off = withRemind(solar(10, 3, 2025, 'none'), { enabled: false });
    const archived = { ...march10, archived: true };
    const plain = solar(10, 3, 2025, 'none');
    const list = [march10, feb2, sameDay, off, archived, plain];
    expect(remindersDueOn(list, 2025, 3, 7)).toEqual([march10]);
    expect(remindersDueOn(list, 2025, 3, 10)).toEqual([sameDay]);
    expect(remindersDueOn(list, 2025, 1, 30)).toEqual([feb2]);
  });

  test('dateKey, isNotifiedOn, firstColor and the day number', () => {
    expect(dateKey(2025, 3, 7)).toBe('2025-03-07');
    const note = normalizeNote({ ...base, remind: { notified: { '2025-03-07': true } } });
    expect(isNotifiedOn(note, 2025, 3, 7)).toBe(true);
    expect(isNotifiedOn(note, 2025, 3, 8)).toBe(false);
    expect(isNotifiedOn({ ...note, remind: { notified: { '2025-03-07': 'true' } } }, 2025, 3, 7)).toBe(false);
    expect(isNotifiedOn(normalizeNote(base), 2025, 3, 7)).toBe(false);
    expect(firstColor([])).toBeNull();
    expect(firstColor([normalizeNote(base), { ...normalizeNote(base), color: '' }])).toBeNull();
    expect(firstColor([normalizeNote(base), normalizeNote({ ...base, color: '#112233' })])).toBe('#112233');
    expect(gregorianDayNumber(2000, 1, 1)).toBe(2451545);
    // No switch to the Julian calendar, and impossible dates roll on.
    expect(gregorianDayNumber(1582, 10, 4)).toBe(2299150);
    expect(gregorianDayNumber(2025, 2, 31)).toBe(gregorianDayNumber(2025, 3, 3));
  });
});

// ---------------------------------------------------------------------------------------------
// Store client, against the fake store service. Each `page()` is a fresh copy of the module, as
// each window has its own; they share the one fake store, as windows share the native one.

async function page() {
  vi.resetModules();
  return import('../../web/src/note-occurrences.js');
}

describe('notes store client', () => {
  let log;
  let warn;
  beforeEach(() => {
    log = vi.spyOn(console, 'log').mockImplementation(() => {});
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => {
    delete globalThis.__QEV_BRIDGE__;
    vi.restoreAllMocks();
  });

  test('first start: empty list, logged; the first add writes one note', async () => {
    const { files, calls } = installFakeStore();
    const notes = await page();
    expect(await notes.loadNotes()).toEqual([]);
    expect(log).toHaveBeenCalledWith('[QEV] Notes loaded: 0 notes');
    expect(calls[0]).toEqual({ command: 'plugin:store|load', args: { path: 'notes.json', defaults: { notes: [] }, autoSave: 100 } });
    await notes.addNote({ id: 'n1', title: 'A' });
    expect(files['notes.json'].notes.map((n) => n.id)).toEqual(['n1']);
    expect(log).toHaveBeenLastCalledWith('[QEV] Notes saved: 1 notes');
  });

  test('invalid records are dropped at load with a count; an object as notes gives nothing', async () => {
    installFakeStore({ files: { 'notes.json': { notes: [{ id: 'a', title: 'A' }, { id: 'b' }, { id: 'c', title: 'C' }], other: 1 } } });
    const notes = await page();
    expect((await notes.loadNotes()).map((n) => n.id)).toEqual(['a', 'c']);
    expect(warn).toHaveBeenCalledWith('[QEV] 1 invalid notes dropped during load');
    expect(log).toHaveBeenCalledWith('[QEV] Notes loaded: 2 notes');

    installFakeStore({ files: { 'notes.json': { notes: { a: 1 } } } });
    const other = await page();
    log.mockClear();
    warn.mockClear();
    expect(await other.loadNotes()).toEqual([]);
    expect(log).not.toHaveBeenCalled();
    expect(warn).not.toHaveBeenCalled();
  });

  test('a store that cannot open refuses every change with its reason, and nothing is written', async () => {
    const { files } = installFakeStore({ files: { 'notes.json': [1, 2] } });
    const notes = await page();
    expect(await notes.loadNotes()).toEqual([]);
    expect(warn).toHaveBeenCalledWith('[QEV] Failed to load notes store', expect.anything());
    expect(notes.notesStoreProblem()).toBe('/data/notes.json: the file does not hold a JSON object');
    const refused = notes.addNote({ id: 'x', title: 'X' });
    await expect(refused).rejects.toThrow(notes.NotesStoreError);
    await expect(refused).rejects.toThrow('/data/notes.json: the file does not hold a JSON object');
    expect(notes.getNotes()).toEqual([]);
    expect(files['notes.json']).toEqual([1, 2]);
  });

  test('a store that opens at a reload tells the subscribers once, as a whole list; one that still cannot, not at all', async () => {
    const fake = installFakeStore({ files: { 'notes.json': { notes: [{ id: 'a', title: 'A' }] } }, failing: { load: 'not readable' } });
    const notes = await page();
    expect(await notes.loadNotes()).toEqual([]);
    const seen = [];
    notes.subscribeNotes((list, change) => seen.push([list.map((n) => n.id), change]));
    await notes.reloadNotes();
    expect(seen).toEqual([]);

    delete fake.failing.load;
    expect((await notes.reloadNotes()).map((n) => n.id)).toEqual(['a']);
    expect(notes.notesStoreProblem()).toBeNull();
    await notes.reloadNotes();
    expect(seen).toEqual([[['a'], { op: 'all', revision: expect.any(Number) }]]);
  });

  test('operations, their errors and their subscriber calls', async () => {
    installFakeStore();
    const notes = await page();
    await notes.loadNotes();
    const seen = [];
    const subscriber = (list) => seen.push(list.map((n) => n.id));
    notes.subscribeNotes(subscriber);
    const unsubscribe = notes.subscribeNotes(subscriber);

    await expect(notes.addNote({ id: 'x' })).rejects.toThrow('[QEV] addNote: invalid note');
    await expect(notes.updateNote('nope', {})).rejects.toThrow('[QEV] updateNote: note not found: nope');
    expect(seen).toEqual([]);

    await notes.addNote({ id: 'd', title: 'first' });
    await notes.addNote({ id: 'd', title: 'second' });
    await notes.updateNote('d', { title: 'changed', updatedAt: 1, remind: { enabled: true } });
    const [first, second] = notes.getNotes();
    expect(first.title).toBe('changed');
    expect(first.updatedAt).toBeGreaterThan(1);
    expect(first.remind).toEqual({ enabled: true });
    expect(second.title).toBe('second');

    log.mockClear();
    await notes.deleteNote('unknown');
    expect(log).not.toHaveBeenCalled();
    await notes.deleteNote('d');
    expect(notes.getNotes()).toEqual([]);
    expect(seen).toEqual([['d'], ['d', 'd'], ['d', 'd'], []]);

    unsubscribe();
    await notes.replaceAllNotes([{ id: 'r', title: 'R' }, { title: 'no id' }]);
    expect(notes.getNotes().map((n) => n.id)).toEqual(['r']);
    expect(seen).toHaveLength(4);
  });

  test('a change that cannot be written is refused with the reason and no window shows it, but for a mark', async () => {
    const fake = installFakeStore();
    const notes = await page();
    const other = await page();
    await notes.loadNotes();
    await other.loadNotes();
    await notes.addNote({ id: 'kept', title: 'K', remind: { enabled: true } });
    const subscriber = vi.fn();
    notes.subscribeNotes(subscriber);
    fake.failing.write = 'No space left on device';
    for (const change of [
      () => notes.addNote({ id: 'k', title: 'K' }),
      () => notes.updateNote('kept', { title: 'changed' }),
      () => notes.deleteNote('kept'),
      () => notes.markReminderNotified('kept', '2025-01-01'),
      () => notes.replaceAllNotes([]),
    ]) {
      await expect(change()).rejects.toThrow(new notes.NotesStoreError('No space left on device'));
    }
    expect(warn).toHaveBeenCalledWith('[QEV] Failed to save notes', 'No space left on device');
    for (const window of [notes, other]) expect(window.getNotes().map((n) => [n.id, n.title])).toEqual([['kept', 'K']]);
    expect(fake.files['notes.json'].notes.map((n) => n.title)).toEqual(['K']);
    // The store holds the mark (the reminder was raised) until a write takes it along.
    const marks = (list) => list.map((n) => n.remind.notified);
    for (const window of [notes, other]) expect(marks(window.getNotes())).toEqual([{ '2025-01-01': true }]);
    expect(marks(fake.files['notes.json'].notes)).toEqual([{}]);
    fake.failing.write = null;
    await notes.addNote({ id: 'k', title: 'K' });
    expect(other.getNotes().map((n) => n.id)).toEqual(['kept', 'k']);
    expect(marks(fake.files['notes.json'].notes.slice(0, 1))).toEqual([{ '2025-01-01': true }]);
  });

  test('a change travels as the change, and other windows follow it without reading the list', async () => {
    const fake = installFakeStore({ files: { 'notes.json': { notes: [{ id: 'a', title: 'A', remind: { enabled: true } }] } } });
    const notesWindow = await page();
    const widget = await page();
    await notesWindow.loadNotes();
    await widget.loadNotes();
    const seen = [];
    widget.subscribeNotes((list, change) => seen.push([change.op, list.length]));
    fake.calls.length = 0;

    await notesWindow.addNote({ id: 'b', title: 'B' });
    await notesWindow.updateNote('a', { title: 'A2' });
    await widget.markReminderNotified('a', '2025-03-10');
    await notesWindow.deleteNote('b');
    const sent = fake.calls.filter(({ command }) => command === 'plugin:store|change').map(({ args }) => args);
    expect(sent.map(({ op }) => op)).toEqual(['append', 'update', 'mark', 'remove']);
    expect(sent.some((args) => 'value' in args)).toBe(false);
    expect(fake.calls.some(({ command }) => command === 'plugin:store|get')).toBe(false);
    expect(seen).toEqual([['append', 2], ['update', 2], ['update', 2], ['remove', 1]]);
    for (const window of [notesWindow, widget]) {
      expect(window.getNotes()).toEqual([expect.objectContaining({ id: 'a', title: 'A2' })]);
      expect(window.getNotes()[0].remind.notified).toEqual({ '2025-03-10': true });
    }
  });

  test('a window with an old list keeps what other windows saved since', async () => {
    const { files } = installFakeStore();
    const notesWindow = await page();
    const widget = await page();
    await notesWindow.loadNotes();
    await widget.loadNotes();

    await notesWindow.addNote({ id: 'a', title: 'A', remind: { enabled: true } });
    await widget.reloadNotes();
    await widget.markReminderNotified('a', '2025-03-10');
    await widget.addNote({ id: 'b', title: 'B' });
    // The notes window never reloaded; its edit must not drop the widget's mark or its note.
    await notesWindow.updateNote('a', { title: 'A2' });
    await notesWindow.deleteNote('none');

    const stored = files['notes.json'].notes;
    expect(stored.map((n) => n.id)).toEqual(['a', 'b']);
    expect(stored[0].title).toBe('A2');
    expect(stored[0].remind.notified).toEqual({ '2025-03-10': true });
    expect(notesWindow.getNotes().map((n) => n.id)).toEqual(['a', 'b']);
    await expect(widget.markReminderNotified('gone', '2025-03-10')).rejects.toThrow('[QEV] updateNote: note not found: gone');
  });

  test('two windows changing at the same moment both land', async () => {
    const { files } = installFakeStore();
    const one = await page();
    const two = await page();
    await Promise.all([one.loadNotes(), two.loadNotes()]);
    await Promise.all([one.addNote({ id: '1', title: 'one' }), two.addNote({ id: '2', title: 'two' }), one.addNote({ id: '3', title: 'three' })]);
    expect(files['notes.json'].notes.map((n) => n.id).sort()).toEqual(['1', '2', '3']);
  });

  test('replaceAllNotes alone replaces what others saved', async () => {
    const { files } = installFakeStore();
    const one = await page();
    const two = await page();
    await one.loadNotes();
    await two.loadNotes();
    await one.addNote({ id: '1', title: 'one' });
    await two.replaceAllNotes([{ id: '2', title: 'two' }]);
    expect(files['notes.json'].notes.map((n) => n.id)).toEqual(['2']);
  });

  test('a note as the store holds it: the copy while it is current, the store\'s record once the copy is behind', async () => {
    const fake = installFakeStore({ files: { 'notes.json': { notes: [{ id: 'a', title: 'A' }] } } });
    const one = await page();
    const two = await page();
    await one.loadNotes();
    await two.loadNotes();
    fake.calls.length = 0;
    expect((await two.storedNote('a')).title).toBe('A');
    // A current copy answers for the store: the list does not cross over again.
    expect(fake.calls.map(({ command }) => command)).toEqual(['plugin:store|revision']);

    fake.quiet = true;
    await one.updateNote('a', { title: 'B' });
    fake.quiet = false;
    expect((await two.storedNote('a')).title).toBe('B');
    // Read without being taken into the page.
    expect(two.getNotes()[0].title).toBe('A');
    expect(await two.storedNote('missing')).toBeNull();
  });

  test('a window that missed changes reads the list again once, at reload or at the next change', async () => {
    const fake = installFakeStore();
    const one = await page();
    const two = await page();
    await one.loadNotes();
    await two.loadNotes();
    fake.quiet = true;
    await one.addNote({ id: '1', title: 'one' });
    fake.quiet = false;
    const subscriber = vi.fn();
    two.subscribeNotes(subscriber);
    expect((await two.reloadNotes()).map((n) => n.id)).toEqual(['1']);
    expect(subscriber).toHaveBeenCalledTimes(1);
    // Nothing changed since: no read and no subscriber call.
    fake.calls.length = 0;
    await two.reloadNotes();
    expect(fake.calls.map(({ command }) => command)).toEqual(['plugin:store|revision']);
    expect(subscriber).toHaveBeenCalledTimes(1);

    fake.quiet = true;
    await one.addNote({ id: '2', title: 'two' });
    fake.quiet = false;
    await one.addNote({ id: '3', title: 'three' });
    await two.reloadNotes();
    expect(two.getNotes().map((n) => n.id)).toEqual(['1', '2', '3']);

    fake.failing.revision = 'gone';
    fake.quiet = true;
    await one.deleteNote('1');
    expect((await two.reloadNotes()).map((n) => n.id)).toEqual(['1', '2', '3']);
    expect(warn).toHaveBeenCalledWith('[QEV] Failed to reload notes store', 'gone');
  });

  describe('the reminder schedulers of two windows over it', () => {
    // The web view's lock, shared by every page of the program; the test's DOM has none.
    beforeEach(() => {
      let tail = Promise.resolve();
      const request = (_, task) => {
        const run = tail.then(task);
        tail = run.catch(() => {});
        return run;
      };
      Object.defineProperty(navigator, 'locks', { value: { request }, configurable: true });
      vi.useFakeTimers();
      vi.setSystemTime(new Date(2025, 2, 10, 9, 0));
      trackPageListeners();
    });
    afterEach(() => {
      removePageListeners();
      vi.useRealTimers();
      delete navigator.locks;
    });

    // One window's page: its own copy of the modules.
    async function widgetPage() {
      const notes = await page();
      const scheduler = await import('../../web/src/notification-scheduler.js');
      return { notes, scheduler };
    }

    test('a due reminder whose mark the file cannot take is raised once in all windows and marked by the next change taken', async () => {
      const due = { id: 'due', title: 'Họp lớp', date: { day: 10, month: 3, year: 2025 }, remind: { enabled: true, daysBefore: 0, timeOfDay: '00:00' } };
      const shown = [];
      const fake = installFakeStore({
        files: { 'notes.json': { notes: [due] } },
        commands: {
          // A raising per re-read would never end: past a few, the server answers no more.
          show_reminder_notification: (args) => (shown.push(args) > 3 ? new Promise(() => {}) : null),
        },
      });
      fake.failing.write = 'No space left on device';
      const windows = [await widgetPage(), await widgetPage()];
      for (const { notes } of windows) await notes.loadNotes();
      for (const { scheduler } of windows) await scheduler.startScheduler();
      await vi.advanceTimersByTimeAsync(0);
      for (let turn = 0; turn < 3; turn += 1) {
        window.dispatchEvent(new Event('focus'));
        await vi.advanceTimersByTimeAsync(1000);
      }
      expect(shown.map(({ title }) => title)).toEqual(['QEV Dovuzova - Họp lớp']);
      expect(fake.files['notes.json'].notes[0].remind.notified).toBeUndefined();

      fake.failing.write = null;
      await windows[1].notes.addNote({ id: 'n', title: 'Mới' });
      window.dispatchEvent(new Event('focus'));
      await vi.advanceTimersByTimeAsync(1000);
      expect(fake.files['notes.json'].notes.map((note) => [note.id, note.remind?.notified])).toEqual([
        ['due', { '2025-03-10': true }],
        ['n', undefined],
      ]);
      expect(shown).toHaveLength(1);
    });
  });
});
