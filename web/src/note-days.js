// The notes of a day for the widget, from an index built once per change of the notes.
//
// The index sorts the notes by what a date has to match for each of them to fall on it (a solar day,
// a lunar day, a weekday, ...), so a day's notes are a few look-ups in place of a pass over every note:
// a month grid with ten thousand notes costs what it costs with a handful. The answers are those of
// `notesForDate` and `remindersDueOn`, order included.
import { gregorianDayNumber, remindersDueOn, weeklyLunarAnchor } from './note-occurrences.js';
import { solarToLunar } from './lunar.js';

// The store client replaces a note it changes by a new record and never alters one in place, so the
// same records in the same order are the same notes: what is worked out from a list holds as long.
export function sameNotes(list, other) {
  return list.length === other.length && list.every((note, i) => note === other[i]);
}

const weekdayOf = (dayNumber) => ((dayNumber % 7) + 7) % 7;

// Pinned first, then the most recently changed, then the list's own order: the order of
// `notesForDate`, which sorts stably.
function displayOrder(list) {
  return list
    .map((note, position) => ({ note, position }))
    .sort(
      (a, b) =>
        Number(Boolean(b.note.pinned)) - Number(Boolean(a.note.pinned)) ||
        (b.note.updatedAt ?? 0) - (a.note.updatedAt ?? 0) ||
        a.position - b.position,
    )
    .map(({ note }) => note);
}

// The look-up key a date has to give for the note to fall on it, or null when it falls on none.
function keyOf(note) {
  const { day: D, month: M, year: Y } = note.date;
  const leap = note.date.isLeap === true;
  if (note.anchor === 'solar') {
    if (note.repeat === 'none') return `s:${Y}-${M}-${D}`;
    if (note.repeat === 'yearly') return `s:${M}-${D}`;
    if (note.repeat === 'monthly') return `s:${D}`;
    if (note.repeat === 'weekly') return `w:${weekdayOf(gregorianDayNumber(Y, M, D))}`;
    return null;
  }
  if (note.repeat === 'none') return `l:${Y}-${M}-${D}-${leap}`;
  // A yearly note of a leap month also falls on the plain month of that number.
  if (note.repeat === 'yearly') return leap ? `l:${M}-${D}-any` : `l:${M}-${D}-plain`;
  if (note.repeat === 'monthly') return `l:${D}`;
  if (note.repeat === 'weekly') {
    const anchor = weeklyLunarAnchor(D, M, Y, leap);
    return anchor ? `w:${weekdayOf(gregorianDayNumber(anchor.year, anchor.month, anchor.day))}` : null;
  }
  return null;
}

// Every key of a solar date, in no particular order.
function keysOfDate(year, month, day) {
  const lunar = solarToLunar(day, month, year);
  const keys = [
    `s:${year}-${month}-${day}`,
    `s:${month}-${day}`,
    `s:${day}`,
    `w:${weekdayOf(gregorianDayNumber(year, month, day))}`,
    `l:${lunar.year}-${lunar.month}-${lunar.day}-${lunar.isLeap === true}`,
    `l:${lunar.month}-${lunar.day}-any`,
    `l:${lunar.day}`,
  ];
  if (!lunar.isLeap) keys.push(`l:${lunar.month}-${lunar.day}-plain`);
  return keys;
}

// `notes` must not change while the index is in use: a change of the notes makes a new index.
export function indexNotes(notes) {
  const rank = new Map();
  const buckets = new Map();
  for (const note of displayOrder(notes)) {
    rank.set(note, rank.size);
    if (note.archived) continue;
    const key = keyOf(note);
    if (key === null) continue;
    let bucket = buckets.get(key);
    if (!bucket) {
      bucket = { notes: [], firstColored: null };
      buckets.set(key, bucket);
    }
    bucket.notes.push(note);
    if (bucket.firstColored === null && typeof note.color === 'string' && note.color !== '') bucket.firstColored = note;
  }
  const bucketsOf = (year, month, day) =>
    keysOfDate(year, month, day)
      .map((key) => buckets.get(key))
      .filter((bucket) => bucket !== undefined);
  const reminders = new Map();

  return {
    // `notesForDate` of the notes and the date.
    notesOn(year, month, day) {
      const found = bucketsOf(year, month, day).flatMap((bucket) => bucket.notes);
      return found.sort((a, b) => rank.get(a) - rank.get(b));
    },
    // How many notes fall on the date, and the colour of the first of them that has one (null when
    // none has), without listing them.
    marksOn(year, month, day) {
      let count = 0;
      let colored = null;
      for (const bucket of bucketsOf(year, month, day)) {
        count += bucket.notes.length;
        if (bucket.firstColored && (colored === null || rank.get(bucket.firstColored) < rank.get(colored)))
          colored = bucket.firstColored;
      }
      return { count, color: colored?.color ?? null };
    },
    // `remindersDueOn` of the notes and the date, worked out once per date.
    remindersDueOn(year, month, day) {
      const key = `${year}-${month}-${day}`;
      if (!reminders.has(key)) reminders.set(key, remindersDueOn(notes, year, month, day));
      return [...reminders.get(key)];
    },
  };
}
