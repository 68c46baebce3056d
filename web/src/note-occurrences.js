// Notes: the record and its normaliser, the categories, the notes store client, and the rules by
// which a note falls on a date. Every page that shows or changes notes loads this module.
import { lunarToSolar, solarToLunar } from './lunar.js';
import { listen } from './bridge.js';
import { loadStore } from './store.js';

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
// Notes store client. The shell holds the one list of the program; each page keeps a copy of it.
// A change travels to the shell as the change (append, update by id, remove by id, a reminder
// mark), the shell applies it to its list, writes the file and then tells every page, in the order
// of the store's revisions; each copy follows those and reads the whole list again only when it
// finds it missed one. A page's copy shows only what the file holds, and the reminder marks that
// the shell keeps for the next write the file takes (the reminder was raised).

const STORE_FILE = 'notes.json';
const STORE_KEY = 'notes';
const AUTOSAVE_MS = 100;

let handle = null;
// Why the store could not be opened, as the shell said it (the file's path and the reason).
let openFailure = null;
let notes = [];
let revision = -1;
const subscribers = new Set();
let listening = null;
// Changes are followed one after the other, whether they come from this page's answers or from the
// shell's events, so a whole read never lands between two of them out of order.
let following = Promise.resolve();

function follow(step) {
  const run = following.then(step);
  following = run.catch(() => {});
  return run;
}

function notifySubscribers(change) {
  for (const subscriber of [...subscribers]) subscriber(getNotes(), change);
}

function readWhole(entry) {
  notes = entry.exists && Array.isArray(entry.value) ? normalizeAll(entry.value) : [];
  revision = entry.revision;
}

async function catchUp() {
  if ((await handle.revision()) === revision) return false;
  readWhole(await handle.entry(STORE_KEY));
  return true;
}

// Changes this page sent and has not yet seen come back, by token: the list of a whole replacement,
// or null. The shell's event carries the token, so the page knows its own change in it.
const ownChanges = new Map();
const pageToken = Math.random().toString(36).slice(2);
let nextToken = 1;

// Takes one change the shell stored (its answer to this page or its event to all). This page's own
// records stay as it sent them; other pages' are normalised as a read of the list would.
async function takeChange(message) {
  if (!handle || !message || typeof message.revision !== 'number' || !message.change) return false;
  if (message.revision <= revision) return false;
  const { change } = message;
  const own = ownChanges.has(message.token);
  if (message.revision !== revision + 1 || message.key !== STORE_KEY || (change.op === 'all' && !own)) {
    if (!(await catchUp())) return false;
    notifySubscribers({ op: 'all', revision });
    return true;
  }
  const incoming = change.note === undefined ? null : own ? change.note : normalizeNote(change.note);
  if (change.op === 'all') {
    notes = ownChanges.get(message.token) ?? [];
  } else if (change.op === 'append') {
    if (incoming) notes = [...notes, incoming];
  } else if (change.op === 'update') {
    const index = notes.findIndex((note) => note.id === change.id);
    if (index >= 0) {
      notes = [...notes];
      if (incoming) notes[index] = incoming;
      else notes.splice(index, 1);
    } else if (incoming) {
      notes = [...notes, incoming];
    }
  } else if (change.op === 'remove') {
    notes = notes.filter((note) => note.id !== change.id);
  }
  revision = message.revision;
  notifySubscribers(change.op === 'all' ? { op: 'all', revision } : { ...change, revision });
  return true;
}

function listenForChanges() {
  if (listening) return listening;
  listening = Promise.resolve(
    listen('store-changed', ({ payload }) => {
      follow(() => takeChange(payload)).catch((error) => console.warn('[QEV] Failed to reload notes store', error));
    }),
  ).catch((error) => {
    listening = null;
    console.warn('[QEV] Failed to follow the notes store', error);
  });
  return listening;
}

async function openAndRead() {
  notes = [];
  revision = -1;
  handle = null;
  openFailure = null;
  try {
    await listenForChanges();
    const store = await loadStore(STORE_FILE, { defaults: { [STORE_KEY]: [] }, autoSave: AUTOSAVE_MS });
    handle = store;
    const entry = await store.entry(STORE_KEY);
    revision = entry.revision;
    const stored = entry.exists ? entry.value : undefined;
    if (Array.isArray(stored)) {
      notes = normalizeAll(stored);
      const dropped = stored.length - notes.length;
      if (dropped > 0) console.warn(`[QEV] ${dropped} invalid notes dropped during load`);
      console.log(`[QEV] Notes loaded: ${notes.length} notes`);
    }
  } catch (error) {
    console.warn('[QEV] Failed to load notes store', error);
    if (!handle) openFailure = String(error?.message ?? error);
    notes = [];
  }
  return getNotes();
}

export function loadNotes() {
  return follow(openAndRead);
}

// Brings the page's copy up to the store's; reads the whole list only when the copy is behind, and
// calls the subscribers only when something changed.
export function reloadNotes() {
  return follow(async () => {
    if (!handle) return openAndRead();
    try {
      if (await catchUp()) notifySubscribers({ op: 'all', revision });
    } catch (error) {
      console.warn('[QEV] Failed to reload notes store', error);
    }
    return getNotes();
  });
}

export function getNotes() {
  return [...notes];
}

// The note `id` as the store holds it at this moment, without taking the store's list into the page
// (that would call the subscribers): the page's copy while the store is still at its revision, so
// that thousands of notes need not cross over for one look, else the store's own record. Null when
// neither holds it or the store cannot be read.
export async function storedNote(id) {
  if (!handle) return null;
  try {
    // Looked at once the answer is in: the copy may have followed a change meanwhile.
    if ((await handle.revision()) === revision) return notes.find((note) => note.id === id) ?? null;
    const stored = await handle.get(STORE_KEY);
    if (!Array.isArray(stored)) return null;
    // Only the records of this id are normalised.
    for (const record of stored) {
      if (typeof record?.id !== 'string' || record.id.trim() !== id) continue;
      const current = normalizeNote(record);
      if (current !== null) return current;
    }
    return null;
  } catch {
    return null;
  }
}

// Why the notes cannot be saved (the store file could not be opened: its path and the reason), or
// null while they can.
export function notesStoreProblem() {
  return openFailure;
}

// Subscribers are called with the page's list and the change that made it: {op: 'append', note},
// {op: 'update', id, note}, {op: 'remove', id} or {op: 'all'} (anything else: read the whole list),
// each with the store's `revision`.
export function subscribeNotes(subscriber) {
  subscribers.add(subscriber);
  return () => {
    subscribers.delete(subscriber);
  };
}

// A change that could not be stored: its message is the reason, the page's list is as stored.
export class NotesStoreError extends Error {
  constructor(reason) {
    super(reason);
    this.name = 'NotesStoreError';
  }
}

const storeReason = (error) => String(error?.message ?? error);

// Sends one change; resolves once the file holds it and the page's copy follows it, with the
// shell's answer. Rejects with NotesStoreError when it could not be stored.
async function send(args, wholeList = null) {
  if (!handle) {
    const reason = openFailure ?? 'notes.json was not opened';
    console.warn('[QEV] Failed to save notes', reason);
    throw new NotesStoreError(reason);
  }
  const token = `${pageToken}-${nextToken++}`;
  ownChanges.set(token, wholeList);
  let answer;
  try {
    answer = await handle.change(STORE_KEY, { ...args, token });
    await follow(() => takeChange(answer));
  } catch (error) {
    console.warn('[QEV] Failed to save notes', error);
    // The shell went back to what the file holds; the page's copy follows before the caller hears.
    await follow(async () => {
      if (await catchUp()) notifySubscribers({ op: 'all', revision });
    }).catch(() => {});
    throw new NotesStoreError(storeReason(error));
  } finally {
    ownChanges.delete(token);
  }
  if (answer.change) console.log(`[QEV] Notes saved: ${notes.length} notes`);
  return answer;
}

export async function addNote(value) {
  const note = normalizeNote(value);
  if (!note) throw new Error('[QEV] addNote: invalid note');
  await send({ op: 'append', note });
}

const notFound = (id) => new Error(`[QEV] updateNote: note not found: ${id}`);

// JSON drops a field whose value is undefined; null tells the shell to take the field away.
function patchForWire(patch) {
  const wire = {};
  for (const [field, value] of Object.entries(isObject(patch) ? patch : {})) wire[field] = value === undefined ? null : value;
  return wire;
}

// The patch's top-level fields replace the note's (a nested `date` or `remind` whole); the patch is
// not normalised, and `updatedAt` is always the moment of the change. A reminder in the patch keeps
// the marks the store holds that this page's copy did not have yet (a widget raised it meanwhile).
export async function updateNote(id, patch) {
  const held = notes.find((note) => note.id === id);
  const args = { op: 'update', id, patch: patchForWire(patch) };
  if (isObject(patch) && 'remind' in patch) args.baseMarks = Object.keys(held?.remind?.notified ?? {});
  const answer = await send(args);
  if (answer.found === false) throw notFound(id);
}

export async function deleteNote(id) {
  await send({ op: 'remove', id });
}

export async function replaceAllNotes(values) {
  const next = normalizeAll(Array.isArray(values) ? values : []);
  await send({ op: 'all', value: next }, next);
}

// Records that the reminder of note `id` was raised for the occurrence of `key` (a date key): the
// mark joins the marks the note holds in the store now, so a reminder edited in another window
// meanwhile is not put back. Rejects like `updateNote` when the note is gone; a note whose reminder
// was taken away meanwhile is left as it is.
export async function markReminderNotified(id, key) {
  const answer = await send({ op: 'mark', id, date: key });
  if (answer.found === false) throw notFound(id);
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
