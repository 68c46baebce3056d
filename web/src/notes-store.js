// The notes store client. The shell holds the one list of the program; each page keeps a copy of it.
// A change travels to the shell as the change (append, update by id, remove by id, a reminder
// mark), the shell applies it to its list, writes the file and then tells every page, in the order
// of the store's revisions; each copy follows those and reads the whole list again only when it
// finds it missed one. A page's copy shows only what the file holds, and the reminder marks that
// the shell keeps for the next write the file takes (the reminder was raised).

import { listen } from './bridge.js';
import { isNormalNote, isObject, normalizeAll, normalizeNote } from './note-record.js';
import { mergedFileBytes, STORE_FILE_LIMIT } from './notes-file-size.js';
import { STORE_CHANGED_EVENT } from './page-events.js';
import { loadStore } from './store.js';
import { errorText } from './text.js';

const STORE_FILE = 'notes.json';
const STORE_KEY = 'notes';
const AUTOSAVE_MS = 100;

let handle = null;
// Why the store could not be opened, as the shell said it (the file's path and the reason).
let openFailure = null;
let notes = [];
let revision = -1;
// Whether the page's copy holds the store's list as the store holds it (no record the note rules
// drop or store otherwise), and the store's file: a merge is then counted from the copy, without
// taking the store's list into the page once more.
let copyIsStored = false;
let storePath = null;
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

// The store's list as the page's copy, and whether the copy is that list as it stands. A record the
// note rules keep as it is becomes the page's note itself: the answer was parsed for this page
// alone, and a copy of each of ten thousand notes would be made while the widget waits to be drawn.
function takeList(entry) {
  const stored = entry.exists ? entry.value : undefined;
  const list = stored === undefined ? [] : stored;
  storePath = typeof entry.path === 'string' ? entry.path : null;
  notes = [];
  copyIsStored = Array.isArray(list);
  if (!copyIsStored) return stored;
  for (const record of list) {
    if (isNormalNote(record)) {
      notes.push(record);
      continue;
    }
    copyIsStored = false;
    const note = normalizeNote(record);
    if (note !== null) notes.push(note);
  }
  return stored;
}

function readWhole(entry) {
  takeList(entry);
  revision = entry.revision;
  // A file that reads again is taken up: nothing keeps the notes from being saved any more.
  openFailure = null;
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
  if (typeof change.problem === 'string') {
    // Another program left the file unreadable: shown as a file that did not open, until it reads.
    openFailure = change.problem;
    notes = [];
    copyIsStored = false;
    revision = message.revision;
    notifySubscribers({ op: 'all', revision, problem: change.problem });
    return true;
  }
  const own = ownChanges.has(message.token);
  // A whole list that this page did not make (another page's, or a merge made by the shell) is read.
  const wholeList = ownChanges.get(message.token);
  if (message.revision !== revision + 1 || message.key !== STORE_KEY || (change.op === 'all' && !wholeList)) {
    const wasUnreadable = openFailure !== null;
    if (!(await catchUp())) return false;
    // The notes whose version from another program was replaced, or that replaced this program's.
    const replaced = Array.isArray(change.replaced) ? change.replaced : undefined;
    notifySubscribers({ op: 'all', revision, ...(replaced ? { replaced } : {}), ...(wasUnreadable ? { readable: true } : {}) });
    return true;
  }
  const incoming = change.note === undefined ? null : own ? change.note : normalizeNote(change.note);
  if (incoming && !own && !isNormalNote(change.note)) copyIsStored = false;
  if (change.op === 'all') {
    notes = wholeList;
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
    listen(STORE_CHANGED_EVENT, ({ payload }) => {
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
    const stored = takeList(entry);
    if (Array.isArray(stored)) {
      const dropped = stored.length - notes.length;
      if (dropped > 0) console.warn(`[QEV] ${dropped} invalid notes dropped during load`);
      console.log(`[QEV] Notes loaded: ${notes.length} notes`);
    }
  } catch (error) {
    console.warn('[QEV] Failed to load notes store', error);
    // Opened, but the file another program left cannot be read: shown as one that did not open.
    openFailure = errorText(error);
    notes = [];
    copyIsStored = false;
  }
  return getNotes();
}

export function loadNotes() {
  return follow(openAndRead);
}

// Brings the page's copy up to the store's; reads the whole list only when the copy is behind, and
// calls the subscribers only when something changed. A store that could not be opened before is
// opened and read: the list the subscribers had was none from the store, so they are told once it is.
export function reloadNotes() {
  return follow(async () => {
    if (!handle) {
      await openAndRead();
      if (handle) notifySubscribers({ op: 'all', revision });
      return getNotes();
    }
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

// The page's copy itself, not a copy of it, for a reader that looks at every note often and keeps
// nothing (the notes window's search, at each keystroke). Not to be altered: every change of the
// store replaces the list, so the one handed out stays as it was.
export function heldNotes() {
  return notes;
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
    throw new NotesStoreError(errorText(error));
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
// `version`, the `updatedAt` of the note the change was made on: the answer and every page then hear,
// under `replaced`, that the change replaced a version stored since (another program's).
export async function updateNote(id, patch, version) {
  const held = notes.find((note) => note.id === id);
  const args = { op: 'update', id, patch: patchForWire(patch) };
  if (typeof version === 'number') args.baseUpdatedAt = version;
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

// Merges a backup's notes into the store, all in one change: a note whose id the store does not
// hold is added, one whose id it holds replaces the held note when its `updatedAt` is larger (keeping
// the held body and reminder when it has none). `values` holds one note per id, normalised (as a
// backup's record gives them). Resolves with the counts once the file holds the merge; rejects like
// the other changes, with nothing merged.
export async function mergeBackupNotes(values) {
  const given = Array.isArray(values) ? values : [];
  if (handle) await refuseTooLarge(given);
  const answer = await send({ op: 'merge', notes: normalizeAll(given) });
  return { added: answer.change?.added ?? 0, updated: answer.change?.updated ?? 0 };
}

// A merge whose notes.json would pass the store's limit is refused here, with the store's reason,
// counted from the store's list as it holds it: sent, a large backup's notes would cross to the
// shell, be merged and written out there only to be refused. That list is the page's copy while
// the copy is the store's list as it stands at the store's revision; else it is taken from the
// store, which with many notes costs the shell and the page several times the list once more. The
// backup's notes are counted as given: a backup's notes come normalised, which normalising again
// leaves as they are, and a copy of each made for the count alone would cost as much memory as the
// backup once more.
async function heldAsStored() {
  // Looked at once the answer is in: the copy may have followed a change meanwhile.
  if (copyIsStored && storePath !== null && (await handle.revision()) === revision && copyIsStored)
    return { held: notes, path: storePath };
  const entry = await handle.entry(STORE_KEY);
  return { held: entry.exists ? entry.value : [], path: entry.path };
}

// Resolves with whether the count could be made (not from CountedNotes that would update a held
// note), and rejects as the merge would when it would pass the limit.
async function refuseTooLarge(values) {
  let refusal = null;
  try {
    const { held, path } = await heldAsStored();
    const counted = mergedFileBytes(held, values.filter(isObject));
    if (counted === null) return false;
    const { bytes, added, updated } = counted;
    if ((added > 0 || updated > 0) && bytes > STORE_FILE_LIMIT) {
      refusal =
        `${path}: the notes would make the file larger than ${STORE_FILE_LIMIT / (1024 * 1024)} MiB, ` +
        'which could not be opened again; nothing was written';
    }
  } catch (error) {
    refusal = errorText(error);
  }
  if (refusal === null) return true;
  console.warn('[QEV] Failed to save notes', refusal);
  throw new NotesStoreError(refusal);
}

// The merge of a backup's notes, some of them CountedNotes (notes.json's bytes), refused as
// mergeBackupNotes would refuse it, before the backup's notes are held whole. Resolves with false
// when these cannot tell (a CountedNote would update a held note): the merge of the whole notes
// then tells.
export async function refuseTooLargeMerge(values) {
  if (!handle) return false;
  return refuseTooLarge(Array.isArray(values) ? values : []);
}

// Records that the reminder of note `id` was raised for the occurrence of `key` (a date key): the
// mark joins the marks the note holds in the store now, so a reminder edited in another window
// meanwhile is not put back. Rejects like `updateNote` when the note is gone; a note whose reminder
// was taken away meanwhile is left as it is.
export async function markReminderNotified(id, key) {
  const answer = await send({ op: 'mark', id, date: key });
  if (answer.found === false) throw notFound(id);
}
