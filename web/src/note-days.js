// The notes of a day for the widget, from an index that follows the notes' changes.
//
// The index sorts the notes by what a date has to match for each of them to fall on it (a solar day,
// a lunar day, a weekday, ...), so a day's notes are a few look-ups in place of a pass over every note:
// a month grid with ten thousand notes costs what it costs with a handful. The answers are those of
// `notesForDate` and `remindersDueOn`, order included.
import { gregorianDayNumber, weeklyLunarAnchor } from './note-occurrences.js';
import { getNotes } from './notes-store.js';
import { solarToLunar } from './lunar.js';
import { followNotes } from './note-follower.js';

const weekdayOf = (dayNumber) => ((dayNumber % 7) + 7) % 7;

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

// An index over `notes`: `previous` brought up to them when they differ from its notes by one change,
// else a new one. `notes` must not change while the index is in use.
export function indexNotes(notes, previous = null) {
  return previous?.follow(notes) ? previous : buildIndex(notes);
}

// The page's one index, brought up to the page's notes as they are now: the widget's drawings and
// the reminder scheduler share it.
let pageIndex = null;
export function currentNoteIndex() {
  pageIndex = indexNotes(getNotes(), pageIndex);
  return pageIndex;
}

function buildIndex(initial) {
  const buckets = new Map();
  // How many indexed notes have a reminder this many days ahead of their day: a day's due reminders
  // are the notes of the few days those leads point at.
  const leads = new Map();

  // Pinned first, then the most recently changed, then the list's own order: the order of
  // `notesForDate`, which sorts stably.
  const displayOrder = (a, b) =>
    Number(Boolean(b.pinned)) - Number(Boolean(a.pinned)) ||
    (b.updatedAt ?? 0) - (a.updatedAt ?? 0) ||
    followed.place(a) - followed.place(b);
  const colored = (note) => typeof note.color === 'string' && note.color !== '';
  const leadOf = (note) => (note.remind?.enabled === true ? note.remind.daysBefore : undefined);
  const countLead = (note, step) => {
    const lead = leadOf(note);
    if (lead === undefined) return;
    const count = (leads.get(lead) ?? 0) + step;
    if (count === 0) leads.delete(lead);
    else leads.set(lead, count);
  };

  const enter = (note) => {
    if (note.archived) return;
    const key = keyOf(note);
    if (key === null) return;
    let bucket = buckets.get(key);
    if (!bucket) {
      bucket = { notes: [], firstColored: undefined };
      buckets.set(key, bucket);
    }
    bucket.notes.push(note);
    bucket.firstColored = undefined;
    countLead(note, 1);
  };
  const leave = (note) => {
    const key = note.archived ? null : keyOf(note);
    const bucket = key === null ? undefined : buckets.get(key);
    if (!bucket) return;
    const at = bucket.notes.indexOf(note);
    if (at < 0) return;
    bucket.notes.splice(at, 1);
    countLead(note, -1);
    if (bucket.notes.length === 0) buckets.delete(key);
    else bucket.firstColored = undefined;
  };
  // Worked out when first asked after the bucket changed.
  const firstColoredOf = (bucket) => {
    if (bucket.firstColored === undefined) {
      bucket.firstColored = null;
      for (const note of bucket.notes)
        if (colored(note) && (bucket.firstColored === null || displayOrder(note, bucket.firstColored) < 0))
          bucket.firstColored = note;
    }
    return bucket.firstColored;
  };

  // Ties of pinning and `updatedAt` go by the place in the list.
  const followed = followNotes(initial, { enter, leave });
  for (const note of initial) enter(note);

  const bucketsOf = (year, month, day) =>
    keysOfDate(year, month, day)
      .map((key) => buckets.get(key))
      .filter((bucket) => bucket !== undefined);

  return {
    // Brings the index up to `next` when it is one change away; false when not (nothing is done).
    follow: followed.follow,
    // `notesForDate` of the notes and the date.
    notesOn(year, month, day) {
      return bucketsOf(year, month, day)
        .flatMap((bucket) => bucket.notes)
        .sort(displayOrder);
    },
    // How many notes fall on the date, and the colour of the first of them that has one (null when
    // none has), without listing them.
    marksOn(year, month, day) {
      let count = 0;
      let first = null;
      for (const bucket of bucketsOf(year, month, day)) {
        count += bucket.notes.length;
        const candidate = firstColoredOf(bucket);
        if (candidate && (first === null || displayOrder(candidate, first) < 0)) first = candidate;
      }
      return { count, color: first?.color ?? null };
    },
    // The leads (`daysBefore`) of the reminders that are on, each once.
    reminderLeads() {
      return [...leads.keys()];
    },
    // `remindersDueOn` of the notes and the date: at each lead, the notes of the day that far ahead
    // whose reminder has that lead.
    remindersDueOn(year, month, day) {
      const due = [];
      for (const lead of leads.keys()) {
        const later = new Date(year, month - 1, day + lead);
        for (const bucket of bucketsOf(later.getFullYear(), later.getMonth() + 1, later.getDate()))
          for (const note of bucket.notes) if (leadOf(note) === lead) due.push(note);
      }
      return due.sort(displayOrder);
    },
  };
}
