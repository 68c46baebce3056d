import { describe, expect, test } from 'vitest';
import { indexNotes } from '../../web/src/note-days.js';
import { firstColor, normalizeNote, notesForDate, remindersDueOn } from '../../web/src/note-occurrences.js';

// A fixed pseudo-random sequence, so every run checks the same notes.
function generator(seed) {
  let state = seed;
  return (n) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    // The high bits: the low ones of this generator repeat with short periods.
    return Math.floor((state / 2 ** 32) * n);
  };
}

// Every kind of note the rules tell apart: both calendars, every repeat, leap months (2020 has a leap
// 4th month, 2023 a leap 2nd, 2025 a leap 6th; a leap flag on a month that is not leap that year),
// days past a month's end, archived and pinned notes, equal `updatedAt` (the list's order decides),
// notes with and without a colour, reminders on and off at leads from none to more than a month.
function mixedNotes(count) {
  const next = generator(count);
  const repeats = ['none', 'yearly', 'monthly', 'weekly'];
  const leapMonths = [
    [4, 2020],
    [2, 2023],
    [6, 2025],
  ];
  return Array.from({ length: count }, (_, i) => {
    const lunar = next(2) === 0;
    const [leapMonth, leapYear] = leapMonths[next(3)];
    const leap = lunar && next(4) === 0;
    const date = leap
      ? { day: 1 + next(30), month: leapMonth, year: leapYear, isLeap: true }
      : { day: 1 + next(31), month: 1 + next(12), year: 2020 + next(6), isLeap: lunar && next(8) === 0 };
    return normalizeNote({
      id: `n${i}`,
      title: `Ghi chú ${i}`,
      anchor: lunar ? 'lunar' : 'solar',
      date,
      repeat: repeats[next(4)],
      pinned: next(6) === 0,
      archived: next(9) === 0,
      updatedAt: 1000 + next(40),
      ...(next(3) === 0 ? { color: `#00${String(10 + next(89))}00` } : {}),
      ...(next(2) === 0 ? { remind: { enabled: next(4) !== 0, daysBefore: [0, 1, 3, 7, 40][next(5)] } } : {}),
    });
  });
}

// Every date from `from` to `to`, both [year, month, day].
function* days(from, to) {
  const end = new Date(to[0], to[1] - 1, to[2]);
  for (let date = new Date(from[0], from[1] - 1, from[2]); date <= end; date.setDate(date.getDate() + 1)) {
    yield [date.getFullYear(), date.getMonth() + 1, date.getDate()];
  }
}

// The index's answers for every day of the span against the occurrence rules'; how many notes fell
// (reminders due counted too).
function expectRulesAnswers(index, notes, from, to) {
  let matched = 0;
  const ids = (list) => list.map((note) => note.id);
  for (const [year, month, day] of days(from, to)) {
    const expected = notesForDate(notes, year, month, day);
    matched += expected.length;
    expect(ids(index.notesOn(year, month, day)), `${day}/${month}/${year}`).toEqual(ids(expected));
    expect(index.marksOn(year, month, day), `${day}/${month}/${year}`).toEqual({
      count: expected.length,
      color: firstColor(expected),
    });
    const due = remindersDueOn(notes, year, month, day);
    matched += due.length;
    expect(ids(index.remindersDueOn(year, month, day)), `reminders of ${day}/${month}/${year}`).toEqual(ids(due));
  }
  return matched;
}

describe('the index of the notes by day', () => {
  test('gives every day the notes, the reminders, the order, the count and the colour that the occurrence rules give', () => {
    const notes = mixedNotes(400);
    // The fixture is no fixture of empty days.
    expect(expectRulesAnswers(indexNotes(notes), notes, [2019, 11, 1], [2026, 1, 31])).toBeGreaterThan(10000);
  });

  test('follows one change at a time as the store client makes them, and starts over on anything else', () => {
    let notes = mixedNotes(300);
    let index = indexNotes(notes);
    const sameDay = (id, color, pinned) =>
      normalizeNote({ id, title: id, anchor: 'solar', date: { day: 15, month: 6, year: 2024 }, color, pinned });
    const replaced = (at, fields) =>
      notes.map((note, i) => (i === at ? normalizeNote({ ...note, ...fields }) : note));
    const colourless = { ...notes[7] };
    delete colourless.color;
    const steps = [
      ['a title changed', () => replaced(3, { title: 'Khác' })],
      ['pinned, and the newest', () => replaced(10, { pinned: true, updatedAt: 5000 })],
      ['archived', () => replaced(20, { archived: true })],
      ['taken out of the archive', () => replaced(20, { archived: false })],
      ['a coloured note on a fixed day appended', () => [...notes, sameDay('red', '#ff0000', true)]],
      ['another coloured one on that day appended', () => [...notes, sameDay('blue', '#0000ff', false)]],
      [
        'the one whose colour the day shows archived',
        () => replaced(notes.findIndex((note) => note.id === 'red'), { archived: true }),
      ],
      ['moved to another day, weekly', () => replaced(30, { date: { day: 9, month: 3, year: 2024 }, repeat: 'weekly' })],
      ['its colour taken away', () => notes.map((note, i) => (i === 7 ? normalizeNote(colourless) : note))],
      ['a reminder put on', () => replaced(40, { remind: { enabled: true, daysBefore: 2 } })],
      ['its lead changed', () => replaced(40, { remind: { enabled: true, daysBefore: 12 } })],
      ['turned off', () => replaced(40, { remind: { enabled: false, daysBefore: 12 } })],
      ['same updatedAt as others: the list order decides', () => replaced(0, { updatedAt: 1001 })],
      ['appended', () => [...notes, normalizeNote({ ...notes[5], id: 'new', updatedAt: 1001 })]],
      ['the first removed', () => notes.slice(1)],
      ['one in the middle removed', () => notes.filter((_, i) => i !== 100)],
      ['the last removed', () => notes.slice(0, -1)],
      [
        'two changed at once',
        () => replaced(1, { pinned: true }).map((note, i) => (i === 2 ? { ...note, pinned: true } : note)),
      ],
      ['reversed', () => [...notes].reverse()],
    ];
    const startsOver = new Set(['two changed at once', 'reversed']);
    for (const [what, make] of steps) {
      const next = make();
      const following = indexNotes(next, index);
      // Following a change reuses the index: rebuilding it for each change is what it is there to spare.
      expect(following === index, what).toBe(!startsOver.has(what));
      index = following;
      notes = next;
      expect(expectRulesAnswers(index, notes, [2023, 12, 1], [2025, 2, 28]), what).toBeGreaterThan(1000);
    }
  });
});
