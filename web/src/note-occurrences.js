// Notes: the rules by which a note falls on a date. Pure: a list of notes and a local Gregorian date in,
// answers out. The module also hands on the note record and the notes store client, which live in
// their own modules: every page that shows or changes notes loads this one whole, and a window can
// reach all of the notes through it.
import { lunarToSolar, solarToLunar } from './lunar.js';
import { isObject } from './note-record.js';
import { pad2 } from './text.js';

export { CATEGORIES, CATEGORY_KEYS, newNote, normalizeNote, parseExportFile } from './note-record.js';
export {
  NotesStoreError,
  addNote,
  deleteNote,
  getNotes,
  loadNotes,
  markReminderNotified,
  notesStoreProblem,
  reloadNotes,
  replaceAllNotes,
  storedNote,
  subscribeNotes,
  updateNote,
} from './notes-store.js';

export function dateKey(year, month, day) {
  return `${year}-${pad2(month)}-${pad2(day)}`;
}

// Julian day number by the proleptic Gregorian formula, for the numbers as given.
export function gregorianDayNumber(year, month, day) {
  const a = Math.floor((14 - month) / 12);
  const y = year + 4800 - a;
  const m = month + 12 * a - 3;
  return (
    day +
    Math.floor((153 * m + 2) / 5) +
    365 * y +
    Math.floor(y / 4) -
    Math.floor(y / 100) +
    Math.floor(y / 400) -
    32045
  );
}

const sameWeekday = (dayNumber, otherDayNumber) => Math.abs(dayNumber - otherDayNumber) % 7 === 0;

function occursOnSolar(note, year, month, day) {
  const { day: D, month: M, year: Y } = note.date;
  switch (note.repeat) {
    case 'none':
      return D === day && M === month && Y === year;
    case 'yearly':
      return D === day && M === month;
    case 'monthly':
      return D === day;
    case 'weekly':
      return sameWeekday(gregorianDayNumber(year, month, day), gregorianDayNumber(Y, M, D));
    default:
      return false;
  }
}

// The solar first day of a weekly lunar note (of the plain month when its leap month does not exist).
// Worked out once per lunar date: a month grid, the date filter and the reminder scheduler ask it of
// every weekly lunar note for every day they look at, and each answer is a search of new moons.
const weeklyAnchors = new Map();
export function weeklyLunarAnchor(day, month, year, isLeap) {
  const key = `${year}-${month}-${day}-${isLeap}`;
  if (!weeklyAnchors.has(key)) {
    weeklyAnchors.set(key, lunarToSolar(day, month, year, isLeap) ?? lunarToSolar(day, month, year, false));
  }
  return weeklyAnchors.get(key);
}

// `lunar` is the target date's lunar date; `notesForDate` converts it once for all its notes.
function occursOnLunar(note, year, month, day, lunar = solarToLunar(day, month, year)) {
  const { day: D, month: M, year: Y } = note.date;
  const N = note.date.isLeap === true;
  switch (note.repeat) {
    case 'none':
      return lunar.day === D && lunar.month === M && lunar.year === Y && lunar.isLeap === N;
    case 'yearly':
      return lunar.day === D && lunar.month === M && (lunar.isLeap === N || (N && !lunar.isLeap));
    case 'monthly':
      return lunar.day === D;
    case 'weekly': {
      const anchor = weeklyLunarAnchor(D, M, Y, N);
      if (!anchor) return false;
      return sameWeekday(gregorianDayNumber(year, month, day), gregorianDayNumber(anchor.year, anchor.month, anchor.day));
    }
    default:
      return false;
  }
}

function occursOnWith(note, year, month, day, lunarOf) {
  if (note.archived) return false;
  if (note.anchor === 'solar') return occursOnSolar(note, year, month, day);
  return note.repeat === 'weekly'
    ? occursOnLunar(note, year, month, day, null)
    : occursOnLunar(note, year, month, day, lunarOf());
}

export function occursOn(note, year, month, day) {
  return occursOnWith(note, year, month, day, () => solarToLunar(day, month, year));
}

// Converts the target date to the lunar calendar at most once, and only if a lunar note asks.
function lunarOnce(year, month, day) {
  let lunar = null;
  return () => {
    lunar ??= solarToLunar(day, month, year);
    return lunar;
  };
}

// Pinned first, then the most recently changed; ties keep the list's order (Array sort is stable).
function byDisplayOrder(a, b) {
  if (Boolean(a.pinned) !== Boolean(b.pinned)) return a.pinned ? -1 : 1;
  return (b.updatedAt ?? 0) - (a.updatedAt ?? 0);
}

export function notesForDate(list, year, month, day) {
  const lunarOf = lunarOnce(year, month, day);
  return list.filter((note) => occursOnWith(note, year, month, day, lunarOf)).sort(byDisplayOrder);
}

export function remindersDueOn(list, year, month, day) {
  const due = [];
  // The date `daysBefore` ahead, once per distinct `daysBefore` in the list.
  const ahead = new Map();
  for (const note of list) {
    if (note.archived || !isObject(note.remind) || note.remind.enabled !== true) continue;
    const daysBefore = note.remind.daysBefore;
    let target = ahead.get(daysBefore);
    if (!target) {
      const later = new Date(year, month - 1, day + daysBefore);
      const [y, m, d] = [later.getFullYear(), later.getMonth() + 1, later.getDate()];
      target = { y, m, d, lunarOf: lunarOnce(y, m, d) };
      ahead.set(daysBefore, target);
    }
    if (occursOnWith(note, target.y, target.m, target.d, target.lunarOf)) due.push(note);
  }
  return due.sort(byDisplayOrder);
}

export function firstColor(list) {
  for (const note of list) {
    if (typeof note.color === 'string' && note.color !== '') return note.color;
  }
  return null;
}

export function isNotifiedOn(note, year, month, day) {
  const notified = note?.remind?.notified;
  if (!isObject(notified)) return false;
  return notified[dateKey(year, month, day)] === true;
}
