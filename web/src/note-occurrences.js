// Notes: the record and its normaliser, the categories, the notes store client, and the rules by
// which a note falls on a date. Every page that shows or changes notes loads this module.
import { lunarToSolar, solarToLunar } from './lunar.js';
import { isStoreChanged, loadStore } from './store.js';

// ---------------------------------------------------------------------------------------------
// Note record and categories

export const CATEGORY_KEYS = Object.freeze([
  'death-anniversary',
  'birthday',
  'anniversary',
  'holiday',
  'work',
  'personal',
  'custom',
]);

const category = (key, icon, color, defaultRepeat, defaultDaysBefore) =>
  Object.freeze({ category: key, icon, color, defaultRepeat, defaultDaysBefore });

export const CATEGORIES = Object.freeze({
  'death-anniversary': category('death-anniversary', '\u{1F56F}\u{FE0F}', '#8B4513', 'yearly', 3),
  birthday: category('birthday', '\u{1F382}', '#E91E63', 'yearly', 1),
  anniversary: category('anniversary', '\u{1F495}', '#9C27B0', 'yearly', 1),
  holiday: category('holiday', '\u{1F389}', '#FF9800', 'yearly', 0),
  work: category('work', '\u{1F4BC}', '#607D8B', 'none', 1),
  personal: category('personal', '\u{1F4DD}', '#2196F3', 'none', 1),
  custom: category('custom', '\u{1F4CC}', '#9E9E9E', 'none', 1),
});

const REPEATS = ['none', 'yearly', 'monthly', 'weekly'];
const CATEGORY_ICONS = new Set(CATEGORY_KEYS.map((key) => CATEGORIES[key].icon));
const COLOR_PATTERN = /^#[0-9a-fA-F]{6}$/;
const TIME_PATTERN = /^[0-9]{2}:[0-9]{2}$/;
const DATE_KEY_PATTERN = /^[0-9]{4}-[0-9]{2}-[0-9]{2}$/;
const EXPORT_APP = 'qev-calendar';

const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);
const isNumber = (value) => typeof value === 'number' && Number.isFinite(value);
const isBoolean = (value) => typeof value === 'boolean';
const inRange = (value, low, high) => isNumber(value) && value >= low && value <= high;
const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');

function normalizeDate(date) {
  const source = isObject(date) ? date : {};
  const result = {
    day: inRange(source.day, 1, 31) ? source.day : 1,
    month: inRange(source.month, 1, 12) ? source.month : 1,
    year: inRange(source.year, 1900, 2200) ? source.year : new Date().getFullYear(),
  };
  if (isBoolean(source.isLeap)) result.isLeap = source.isLeap;
  return result;
}

function normalizeRemind(remind) {
  const notified = {};
  if (isObject(remind.notified)) {
    for (const [key, value] of Object.entries(remind.notified)) {
      if (DATE_KEY_PATTERN.test(key) && value === true) notified[key] = true;
    }
  }
  return {
    enabled: isBoolean(remind.enabled) ? remind.enabled : false,
    daysBefore: isNumber(remind.daysBefore) && remind.daysBefore >= 0 ? remind.daysBefore : 1,
    timeOfDay: typeof remind.timeOfDay === 'string' && TIME_PATTERN.test(remind.timeOfDay) ? remind.timeOfDay : '08:00',
    notified,
  };
}

const isIcon = (icon) => typeof icon === 'string' && (icon.length === 1 || icon.length === 2 || CATEGORY_ICONS.has(icon));

// A valid note built from any value, or null when the value cannot be one. The value is not changed.
export function normalizeNote(value) {
  if (!isObject(value)) return null;
  const id = trimmed(value.id);
  const title = trimmed(value.title);
  if (!id || !title) return null;
  const now = Date.now();
  const note = {
    id,
    title,
    anchor: value.anchor === 'lunar' ? 'lunar' : 'solar',
    date: normalizeDate(value.date),
    repeat: REPEATS.includes(value.repeat) ? value.repeat : 'none',
    category: typeof value.category === 'string' && CATEGORY_KEYS.includes(value.category) ? value.category : 'personal',
  };
  if (isIcon(value.icon)) note.icon = value.icon;
  if (typeof value.color === 'string' && COLOR_PATTERN.test(value.color)) note.color = value.color;
  note.pinned = isBoolean(value.pinned) ? value.pinned : false;
  note.archived = isBoolean(value.archived) ? value.archived : false;
  note.createdAt = isNumber(value.createdAt) ? value.createdAt : now;
  note.updatedAt = isNumber(value.updatedAt) ? value.updatedAt : now;
  if (isObject(value.remind)) note.remind = normalizeRemind(value.remind);
  if (typeof value.body === 'string') note.body = value.body;
  return note;
}

// A version 4 UUID from the web view's random source.
function randomUuid() {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// The unsaved note that the note form starts from; it has no title, so it is not yet a valid note.
export function newNote(overrides = {}) {
  const row = CATEGORIES.personal;
  const now = new Date();
  const time = now.getTime();
  return {
    id: randomUuid(),
    title: '',
    anchor: 'solar',
    date: { day: now.getDate(), month: now.getMonth() + 1, year: now.getFullYear() },
    repeat: row.defaultRepeat,
    category: row.category,
    icon: row.icon,
    color: row.color,
    pinned: false,
    archived: false,
    createdAt: time,
    updatedAt: time,
    remind: { enabled: false, daysBefore: row.defaultDaysBefore, timeOfDay: '08:00', notified: {} },
    ...overrides,
  };
}

const normalizeAll = (values) => values.map(normalizeNote).filter((note) => note !== null);

// The backup file's record, or null when the file is not one of this program's backups.
export function parseExportFile(value) {
  if (!isObject(value) || value.app !== EXPORT_APP || value.schemaVersion !== 1 || !Array.isArray(value.notes)) {
    return null;
  }
  const result = { schemaVersion: 1, app: EXPORT_APP };
  if (isNumber(value.exportedAt)) result.exportedAt = value.exportedAt;
  result.notes = normalizeAll(value.notes);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Notes store client. Each page keeps its own list; every change is applied to the list that the
// shared store holds at that moment (not to the page's possibly older copy), so a window never
// drops what another window saved since it last read the notes.

const STORE_FILE = 'notes.json';
const STORE_KEY = 'notes';
const AUTOSAVE_MS = 100;
// A change that keeps meeting newer versions of the list gives up after this many reads.
const CHANGE_ATTEMPTS = 8;

let handle = null;
let notes = [];
const subscribers = new Set();
// The page's operations run one after the other, so each starts from the list the last one left.
let queue = Promise.resolve();

function serially(operation) {
  const run = queue.then(operation);
  queue = run.catch(() => {});
  return run;
}

function notifySubscribers() {
  for (const subscriber of [...subscribers]) subscriber(getNotes());
}

async function openAndRead() {
  notes = [];
  try {
    handle = null;
    const store = await loadStore(STORE_FILE, { defaults: { [STORE_KEY]: [] }, autoSave: AUTOSAVE_MS });
    handle = store;
    const stored = await store.get(STORE_KEY);
    if (Array.isArray(stored)) {
      notes = normalizeAll(stored);
      const dropped = stored.length - notes.length;
      if (dropped > 0) console.warn(`[QEV] ${dropped} invalid notes dropped during load`);
      console.log(`[QEV] Notes loaded: ${notes.length} notes`);
    }
  } catch (error) {
    console.warn('[QEV] Failed to load notes store', error);
    notes = [];
  }
  return getNotes();
}

export function loadNotes() {
  return serially(openAndRead);
}

export function reloadNotes() {
  return serially(async () => {
    if (!handle) return openAndRead();
    try {
      const stored = await handle.get(STORE_KEY);
      notes = Array.isArray(stored) ? normalizeAll(stored) : [];
    } catch (error) {
      console.warn('[QEV] Failed to reload notes store', error);
      return getNotes();
    }
    notifySubscribers();
    return getNotes();
  });
}

export function getNotes() {
  return [...notes];
}

export function subscribeNotes(subscriber) {
  subscribers.add(subscriber);
  return () => {
    subscribers.delete(subscriber);
  };
}

// Applies `change` (a function from a list to the changed list, or to null for "nothing to do"; it
// may throw to refuse) to the store's current list, writes the result and calls the subscribers.
async function commit(change) {
  if (!handle) {
    const next = change(notes);
    if (next === null) return;
    notes = next;
    notifySubscribers();
    return;
  }
  for (let attempt = 1; ; attempt += 1) {
    let entry;
    try {
      entry = await handle.entry(STORE_KEY);
    } catch (error) {
      const next = change(notes);
      if (next === null) return;
      notes = next;
      console.warn('[QEV] Failed to save notes', error);
      break;
    }
    const current = entry.exists && Array.isArray(entry.value) ? normalizeAll(entry.value) : [];
    const next = change(current);
    if (next === null) return;
    try {
      await handle.set(STORE_KEY, next, entry.revision);
    } catch (error) {
      if (isStoreChanged(error) && attempt < CHANGE_ATTEMPTS) continue;
      notes = next;
      console.warn('[QEV] Failed to save notes', error);
      break;
    }
    notes = next;
    try {
      await handle.save();
      console.log(`[QEV] Notes saved: ${next.length} notes`);
    } catch (error) {
      console.warn('[QEV] Failed to save notes', error);
    }
    break;
  }
  notifySubscribers();
}

export function addNote(value) {
  return serially(async () => {
    const note = normalizeNote(value);
    if (!note) throw new Error('[QEV] addNote: invalid note');
    await commit((list) => [...list, note]);
  });
}

function replaceFirst(list, id, rebuild) {
  const index = list.findIndex((note) => note.id === id);
  if (index < 0) throw new Error(`[QEV] updateNote: note not found: ${id}`);
  const next = [...list];
  next[index] = rebuild(list[index]);
  return next;
}

// The patch's top-level fields replace the note's (a nested `date` or `remind` whole); the patch is
// not normalised, and `updatedAt` is always the moment of the change.
export function updateNote(id, patch) {
  return serially(() => commit((list) => replaceFirst(list, id, (old) => ({ ...old, ...patch, updatedAt: Date.now() }))));
}

export function deleteNote(id) {
  return serially(() =>
    commit((list) => {
      const next = list.filter((note) => note.id !== id);
      return next.length === list.length ? null : next;
    }),
  );
}

export function replaceAllNotes(values) {
  return serially(() => {
    const next = normalizeAll(Array.isArray(values) ? values : []);
    return commit(() => next);
  });
}

// Records that the reminder of note `id` was raised for the occurrence of `key` (a date key): the
// mark joins the marks the note holds in the store now, so a reminder edited in another window
// meanwhile is not put back. Rejects like `updateNote` when the note is gone; a note whose reminder
// was taken away meanwhile is left as it is.
export function markReminderNotified(id, key) {
  return serially(() =>
    commit((list) => {
      const index = list.findIndex((note) => note.id === id);
      if (index < 0) throw new Error(`[QEV] updateNote: note not found: ${id}`);
      const old = list[index];
      if (!isObject(old.remind)) return null;
      const next = [...list];
      next[index] = {
        ...old,
        remind: { ...old.remind, notified: { ...(old.remind.notified ?? {}), [key]: true } },
        updatedAt: Date.now(),
      };
      return next;
    }),
  );
}

// ---------------------------------------------------------------------------------------------
// Occurrence rules. Pure: a list of notes and a local Gregorian date in, answers out.

const pad2 = (n) => String(n).padStart(2, '0');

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
