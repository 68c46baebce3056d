// The bytes of notes.json in the one text form the store writes it in (two-space indent, LF, keys in
// byte order, UTF-8 as it is, no final line end), counted without writing the text. A merge that
// would make the file too large to open again is refused by this count before its notes cross to
// the shell, which would read, merge and write out every one of them only to refuse them.

// The store refuses to write a file larger than this, which it could not open again.
export const STORE_FILE_LIMIT = 32 * 1024 * 1024;

// A page's number as the shell reads it from the page's JSON: digits within 64 bits stay an integer.
const INTEGER_LOW = -(2 ** 63);
const INTEGER_HIGH = 2 ** 64;

// 10 ** n, exact as doubles, up to the first one past the largest integer above.
const POWERS_OF_TEN = Array.from({ length: 21 }, (_, n) => 10 ** n);

const ASCII_PLAIN = /^[\x20\x21\x23-\x5b\x5d-\x7f]*$/;
const SHORT_ESCAPES = new Set([0x08, 0x09, 0x0a, 0x0c, 0x0d]);

function stringBytes(text) {
  if (ASCII_PLAIN.test(text)) return text.length + 2;
  let bytes = 2;
  for (let at = 0; at < text.length; at += 1) {
    const code = text.charCodeAt(at);
    if (code < 0x20) bytes += SHORT_ESCAPES.has(code) ? 2 : 6;
    else if (code === 0x22 || code === 0x5c) bytes += 2;
    else if (code < 0x80) bytes += 1;
    else if (code < 0x800) bytes += 2;
    else if (code >= 0xd800 && code < 0xdc00 && (text.charCodeAt(at + 1) & 0xfc00) === 0xdc00) {
      bytes += 4;
      at += 1;
    } else bytes += 3;
  }
  return bytes;
}

// A floating number as the store writes it: the shortest digits that read back as the number, in
// fixed or exponent form, whichever is shorter (fixed on a tie), the exponent of at least two
// digits ("1e-07"), and no ".0" after a whole number.
export function floatBytes(number) {
  if (!Number.isFinite(number)) return 4;
  const [mantissa, exponentText] = Math.abs(number).toExponential().split('e');
  const digits = mantissa.length - (mantissa.includes('.') ? 1 : 0);
  const exponent = Number(exponentText);
  let fixed;
  if (exponent >= digits - 1) fixed = exponent + 1;
  else if (exponent >= 0) fixed = digits + 1;
  else fixed = digits + 1 - exponent;
  const scientific = digits + (digits > 1 ? 1 : 0) + 2 + Math.max(2, String(Math.abs(exponent)).length);
  return (number < 0 ? 1 : 0) + Math.min(fixed, scientific);
}

// A number as the shell reads it from a page's JSON: digits within 64 bits stay an integer. A whole
// number the shell itself made is a floating one (the time of a change), which the count cannot
// tell from the store's answer; written the shorter way, it is shorter than its digits only when
// it ends in five zeros or more, and the count may then say a few bytes more than the file holds.
function numberBytes(number) {
  if (!Number.isInteger(number) || number < INTEGER_LOW || number >= INTEGER_HIGH) return floatBytes(number);
  // Counted, not written out: a backup of many notes holds several numbers each, and a text made
  // for each would be that much garbage in the page at the moment its memory is the tightest.
  const size = Math.abs(number);
  let digits = 1;
  while (digits < POWERS_OF_TEN.length && size >= POWERS_OF_TEN[digits]) digits += 1;
  return (number < 0 ? 1 : 0) + digits;
}

function valueBytes(value, depth) {
  if (value === null) return 4;
  switch (typeof value) {
    case 'string':
      return stringBytes(value);
    case 'number':
      return numberBytes(value);
    case 'boolean':
      return value ? 4 : 5;
    case 'object':
      break;
    default:
      return 4;
  }
  // Each member or element on a line of its own, one level in, parted by ",\n"; the closing bracket
  // on a line at the value's own level.
  const inner = 2 * (depth + 1);
  let count = 0;
  let bytes = 0;
  if (Array.isArray(value)) {
    for (const element of value) {
      count += 1;
      bytes += inner + valueBytes(element === undefined ? null : element, depth + 1);
    }
  } else {
    // Own keys as Object.keys gives them, without a list made of them for every note.
    for (const key in value) {
      if (!Object.hasOwn(value, key)) continue;
      const member = value[key];
      // JSON leaves these out.
      if (member === undefined || typeof member === 'function') continue;
      count += 1;
      bytes += inner + stringBytes(key) + 2 + valueBytes(member, depth + 1);
    }
  }
  if (count === 0) return 2;
  return bytes + 2 * (count - 1) + 2 + 2 + 2 * depth;
}

// A note of the file's list, which stands two levels in.
const noteBytes = (note) => valueBytes(note, 2);

// A backup's note that the page holds only as what the merge's count needs of a note it would add:
// its id, its time and its bytes in notes.json. A large backup is counted from these before its
// notes are held whole.
export class CountedNote {
  constructor(note) {
    this.id = note.id;
    this.updatedAt = note.updatedAt;
    this.bytes = noteBytes(note);
  }
}

// notes.json holding only the list `notes` whose elements take these bytes.
function fileBytes(count, elementBytes) {
  // {\n  "notes": [\n ... \n  ]\n}
  if (count === 0) return 17;
  return 16 + 4 + elementBytes + 4 * count + 2 * (count - 1) + 1;
}

// notes.json holding `notes` as this page would send them.
export function notesFileBytes(notes) {
  let bytes = 0;
  for (const note of notes) bytes += noteBytes(note);
  return fileBytes(notes.length, bytes);
}

const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);
const changedLater = (note, held) =>
  typeof note.updatedAt === 'number' && typeof held.updatedAt === 'number' && note.updatedAt > held.updatedAt;

// The held note as the shell's merge leaves it when `note` replaces it: the backup's note, with the
// held body and reminder when it has none, the held reminder's marks, and `now` as its change.
function mergedNote(held, note, now) {
  const merged = { ...note };
  const marks = isObject(held.remind) ? held.remind.notified : undefined;
  if (isObject(marks) && isObject(merged.remind)) {
    const notified = isObject(merged.remind.notified) ? { ...merged.remind.notified } : {};
    for (const [key, mark] of Object.entries(marks)) if (mark === true && !Object.hasOwn(notified, key)) notified[key] = true;
    merged.remind = { ...merged.remind, notified };
  }
  for (const kept of ['body', 'remind']) if (!Object.hasOwn(merged, kept) && Object.hasOwn(held, kept)) merged[kept] = held[kept];
  merged.updatedAt = now;
  return merged;
}

// What the shell's merge of `incoming` (notes, one per id) into the store's list `stored` (as the
// store holds it) would make of notes.json: its bytes, and how many notes it would add and update;
// null when a CountedNote among them would update a held note, whose merge needs the whole note.
// The store's file holds nothing but its list; were there more, the count would say less than the
// file, never more. `now` is the moment the updated notes take, a time the shell keeps as a
// floating number.
export function mergedFileBytes(stored, incoming, now = Date.now()) {
  const held = Array.isArray(stored) ? stored : [];
  const index = new Map();
  held.forEach((note, at) => {
    if (isObject(note) && typeof note.id === 'string' && !index.has(note.id)) index.set(note.id, at);
  });
  const replaced = new Map();
  let added = 0;
  let addedBytes = 0;
  for (const note of incoming) {
    const at = index.get(note.id);
    const counted = note instanceof CountedNote;
    if (at === undefined) {
      added += 1;
      addedBytes += counted ? note.bytes : noteBytes(note);
      continue;
    }
    if (counted) return null;
    const old = replaced.get(at) ?? held[at];
    if (changedLater(note, old)) replaced.set(at, mergedNote(old, note, now));
  }
  // An updated note's time is the shell's, a floating number.
  let bytes = addedBytes + replaced.size * (floatBytes(now) - numberBytes(now));
  held.forEach((note, at) => {
    bytes += noteBytes(replaced.get(at) ?? (note === undefined ? null : note));
  });
  return { bytes: fileBytes(held.length + added, bytes), added, updated: replaced.size };
}
