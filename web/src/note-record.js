// The note record: its categories, the normaliser that makes a valid note of any value, the unsaved
// note the form starts from, and the backup file's record.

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

export const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);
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

const DATE_FIELDS = new Set(['day', 'month', 'year', 'isLeap']);
const REMIND_FIELDS = new Set(['enabled', 'daysBefore', 'timeOfDay', 'notified']);
const NOTE_KEYS = new Set(['id', 'title', 'anchor', 'date', 'repeat', 'category', 'icon', 'color', 'pinned', 'archived',
  'createdAt', 'updatedAt', 'remind', 'body']);
const hasOnly = (value, keys) => {
  for (const key in value) if (Object.hasOwn(value, key) && !keys.has(key)) return false;
  return true;
};
const isKeptText = (text) => typeof text === 'string' && text !== '' && text.trim() === text;

function isNormalDate(date) {
  return isObject(date) && hasOnly(date, DATE_FIELDS) && inRange(date.day, 1, 31) && inRange(date.month, 1, 12) &&
    inRange(date.year, 1900, 2200) && (!Object.hasOwn(date, 'isLeap') || isBoolean(date.isLeap));
}

function isNormalRemind(remind) {
  if (!isObject(remind) || !hasOnly(remind, REMIND_FIELDS) || !isBoolean(remind.enabled)) return false;
  if (!isNumber(remind.daysBefore) || remind.daysBefore < 0) return false;
  if (typeof remind.timeOfDay !== 'string' || !TIME_PATTERN.test(remind.timeOfDay) || !isObject(remind.notified)) return false;
  for (const key in remind.notified) {
    if (Object.hasOwn(remind.notified, key) && (!DATE_KEY_PATTERN.test(key) || remind.notified[key] !== true)) return false;
  }
  return true;
}

// Whether normalizeNote would give a note that holds just what the value holds, found without
// making that note: a backup's notes are looked at by the thousand, and a note made for each only
// to be thrown away is that much garbage.
export function isNormalNote(value) {
  if (!isObject(value) || !hasOnly(value, NOTE_KEYS) || !isKeptText(value.id) || !isKeptText(value.title)) return false;
  if ((value.anchor !== 'solar' && value.anchor !== 'lunar') || !isNormalDate(value.date)) return false;
  if (!REPEATS.includes(value.repeat) || typeof value.category !== 'string' || !CATEGORY_KEYS.includes(value.category)) {
    return false;
  }
  if (Object.hasOwn(value, 'icon') && !isIcon(value.icon)) return false;
  if (Object.hasOwn(value, 'color') && !(typeof value.color === 'string' && COLOR_PATTERN.test(value.color))) return false;
  if (!isBoolean(value.pinned) || !isBoolean(value.archived) || !isNumber(value.createdAt) || !isNumber(value.updatedAt)) {
    return false;
  }
  if (Object.hasOwn(value, 'remind') && !isNormalRemind(value.remind)) return false;
  return !Object.hasOwn(value, 'body') || typeof value.body === 'string';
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

export const normalizeAll = (values) => values.map(normalizeNote).filter((note) => note !== null);

// The fields of a note, and of its date and reminder, that a record of a file may give.
const NOTE_FIELDS = ['id', 'title', 'anchor', 'date', 'repeat', 'category', 'icon', 'color', 'pinned', 'archived',
  'createdAt', 'updatedAt', 'remind', 'body'];
const PART_FIELDS = { date: ['day', 'month', 'year', 'isLeap'], remind: ['enabled', 'daysBefore', 'timeOfDay', 'notified'] };

// Whether the note keeps every field the record gave as the record gave it: a field the record
// left out and the note took a default for counts as kept, one the rules dropped or set otherwise
// (a month 13 stored as January, an icon that is no icon left out) does not.
function keepsWhatWasGiven(record, note, fields = NOTE_FIELDS) {
  return fields.every((field) => {
    if (!Object.hasOwn(record, field)) return true;
    const given = record[field];
    const kept = note[field];
    if (field === 'notified') return isObject(given) && Object.entries(given).every(([key, mark]) => kept[key] === mark);
    if (PART_FIELDS[field]) return isObject(given) && isObject(kept) && keepsWhatWasGiven(given, kept, PART_FIELDS[field]);
    return given === kept;
  });
}

const isExportHeader = (value) => isObject(value) && value.app === EXPORT_APP && value.schemaVersion === 1;

// The backup file's record built from its notes one at a time, as they are read: `take` each
// record of the file's `notes`, in the file's order, then `finish` with the file's value (whose
// `notes` it does not look at), which gives what parseExportFile gives, or null when the value is
// not one of this program's backups. A record that is a note as it stands (any backup this
// program wrote holds only such) is kept as it is, not copied: a large backup's notes are then in
// memory once. `keep`, given, gives what is kept of each note instead (the note, or something that
// has its `id` and `updatedAt`).
export function exportFileReader(keep = (note) => note) {
  // The note kept for each id, and, by id, those the rules changed and those whose record had no
  // time of its own.
  const byId = new Map();
  const changed = new Set();
  const unstamped = new Set();
  let records = 0;
  let dropped = 0;
  // A record without a number `updatedAt` counts as changed at the moment of the parse, as its note
  // says, but at one moment for the whole file: the clock ticking between two records of one id must
  // not choose between them.
  const now = Date.now();
  return {
    take(record) {
      records += 1;
      const same = isNormalNote(record);
      const normal = same ? record : normalizeNote(record);
      if (!normal) {
        dropped += 1;
        return;
      }
      const { id } = normal;
      const stamp = isNumber(record.updatedAt) ? record.updatedAt : now;
      const first = byId.get(id);
      if (first && stamp <= (unstamped.has(id) ? now : first.updatedAt)) return;
      byId.set(id, keep(normal));
      if (same || keepsWhatWasGiven(record, normal)) changed.delete(id);
      else changed.add(id);
      if (isNumber(record.updatedAt)) unstamped.delete(id);
      else unstamped.add(id);
    },
    finish(value) {
      if (!isExportHeader(value)) return null;
      const result = { schemaVersion: 1, app: EXPORT_APP };
      if (isNumber(value.exportedAt)) result.exportedAt = value.exportedAt;
      result.notes = [...byId.values()];
      byId.clear();
      result.dropped = dropped;
      result.repeated = records - dropped - result.notes.length;
      result.changed = changed.size;
      return result;
    },
  };
}

// The backup file's record, or null when the file is not one of this program's backups. It holds
// one note per id: of the records of one id, the one with the largest `updatedAt` (the first of
// those), in the place of the first. `dropped` counts the records that are no note, `repeated` the
// records of an id the file gives again, and `changed` the notes kept that the rules stored
// otherwise than the file gave them.
export function parseExportFile(value) {
  if (!isExportHeader(value) || !Array.isArray(value.notes)) return null;
  const reader = exportFileReader();
  for (const record of value.notes) reader.take(record);
  return reader.finish(value);
}
