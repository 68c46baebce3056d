// The reminder scheduler of a widget page: one timer for the reminder of every occurrence that is due
// within the next eight days, a desktop notification when it fires, and a mark under the occurrence's
// date so that it is never raised again.
//
// Every widget window runs this over its own copy of the notes, so the windows agree through the shared
// store alone: a raising takes one lock that all windows of the program share, reads the store's
// current list, and raises and marks only when no window marked the occurrence before. Two windows
// whose timers fire together thus raise it once.

import { invoke } from './bridge.js';
import { currentNoteIndex } from './note-days.js';
import { dateKey } from './note-occurrences.js';
import { getNotes, markReminderNotified, storedNote, subscribeNotes } from './notes-store.js';
import { getNotesSettings } from './theme.js';
import { pad2 } from './text.js';
import { CLOCK_SLACK_MS, clockLead, onWallClockMove } from './wall-clock.js';

export const WINDOW_DAYS = 8;
export const DEFAULT_TIME_OF_DAY = '08:00';

const RAISE_LOCK = 'qev-reminder-raise';
const TITLE_PREFIX = 'QEV Dovuzova - ';

// Local calendar arithmetic: months and years carry over, and a day of 23 or 25 hours is still one day.
function addDays({ year, month, day }, days) {
  const date = new Date(year, month - 1, day + days);
  return { year: date.getFullYear(), month: date.getMonth() + 1, day: date.getDate() };
}

function localToday() {
  const now = new Date();
  return { year: now.getFullYear(), month: now.getMonth() + 1, day: now.getDate() };
}

export function isSameLocalDay(a, b) {
  const x = new Date(a);
  const y = new Date(b);
  return x.getFullYear() === y.getFullYear() && x.getMonth() === y.getMonth() && x.getDate() === y.getDate();
}

const timeOfDay = (remind) => remind.timeOfDay || DEFAULT_TIME_OF_DAY;
const isMarked = (note, key) => note.remind?.notified?.[key] === true;

export function reminderBody(note, year, month, day) {
  const lines = [`Sự kiện: ${pad2(day)}/${pad2(month)}/${year}`];
  if (note.remind) {
    const { daysBefore } = note.remind;
    lines.push(daysBefore === 0 ? 'Nhắc: đúng ngày' : `Nhắc trước: ${daysBefore} ngày`);
    lines.push(`Giờ nhắc: ${timeOfDay(note.remind)}`);
  }
  const body = typeof note.body === 'string' ? note.body.trim() : '';
  if (body) lines.push(`Nội dung: ${body}`);
  return lines.join('\n');
}

function reminderTitle(note) {
  return `${TITLE_PREFIX}${note.icon ? `${note.icon} ` : ''}${note.title}`;
}

// --- one raising for the whole program ---------------------------------------------------------------

// The lock is shared by every page of the program's web context, one per occurrence: a notification
// server that answers late holds up that occurrence alone. A page without locks (there is none in the
// shell) still keeps its own raisings one after the other.
let localQueue = Promise.resolve();
function underRaiseLock(name, task) {
  const locks = globalThis.navigator?.locks;
  if (locks?.request) return locks.request(`${RAISE_LOCK}:${name}`, task);
  const run = localQueue.then(task);
  localQueue = run.catch(() => {});
  return run;
}

// A raising that waited for the lock behind one of the same occurrence finds the mark that one saved:
// in the page's list when it was this page, in the store when it was another window (the page's list
// may not have followed yet).
async function alreadyMarked(noteId, key) {
  const own = getNotes().find((note) => note.id === noteId);
  if (own !== undefined && isMarked(own, key)) return true;
  const stored = await storedNote(noteId);
  return stored !== null && isMarked(stored, key);
}

async function raiseUnderLock(note, key, year, month, day) {
  if (await alreadyMarked(note.id, key)) return;
  try {
    await invoke('show_reminder_notification', { title: reminderTitle(note), body: reminderBody(note, year, month, day) });
  } catch (error) {
    console.warn('[QEV] Notification failed:', error);
    return;
  }
  if (!note.remind) return;
  try {
    // Joins the marks the store holds now, so a mark that another window saved is not dropped.
    await markReminderNotified(note.id, key);
  } catch {
    // The note was deleted meanwhile, or the store cannot be written: nothing is retried. The store
    // keeps a mark that the file did not take, so no window raises the reminder again.
  }
}

// The occurrences whose raising this page has under way. The command answers only once a server took
// the notification, which may be long after (none is on the bus), and every focus meanwhile would queue
// the occurrence once more.
const raising = new Set();

export async function raiseReminder(note, year, month, day) {
  const key = dateKey(year, month, day);
  const occurrence = `${note.id}:${key}`;
  if (raising.has(occurrence)) return;
  raising.add(occurrence);
  try {
    await underRaiseLock(occurrence, () => raiseUnderLock(note, key, year, month, day));
  } finally {
    raising.delete(occurrence);
  }
}

// --- timers ------------------------------------------------------------------------------------------

// The armed timers, each with the note record and the moment it was armed for.
let pending = [];
// The wall clock's lead over the monotonic one when every timer was last armed anew. Timers run on the
// monotonic clock, which stands still while the machine sleeps, and a reminder's moment is on the wall
// clock: once the two have parted since then, every timer is armed again.
let armedClockLead = null;
const clockMoved = () => Math.abs(clockLead() - armedClockLead) > CLOCK_SLACK_MS;

// Hours and minutes outside their ranges carry over into the next hours and days.
function fireTime(note, year, month, day) {
  const [hours, minutes] = timeOfDay(note.remind).split(':').map(Number);
  return new Date(year, month - 1, day - note.remind.daysBefore, hours, minutes, 0, 0);
}

// `armed`: the timers of the scheduling before, by note record. One armed for this very record,
// occurrence and moment goes on (the moment moves with the time zone).
export function scheduleReminder(note, year, month, day, armed = null) {
  if (!note.remind) return;
  const key = dateKey(year, month, day);
  if (isMarked(note, key)) return;
  const fire = fireTime(note, year, month, day).getTime();
  const earlier = armed?.get(note)?.find((entry) => entry.key === key && entry.fire === fire);
  const delay = fire - Date.now();
  if (delay < 0) {
    // Missed earlier today (the page was asleep, or the note was just made): raised now.
    if (isSameLocalDay(fire, Date.now())) void raiseReminder(note, year, month, day);
    return;
  }
  if (earlier) {
    const entries = armed.get(note);
    entries.splice(entries.indexOf(earlier), 1);
    pending.push(earlier);
    return;
  }
  const entry = { note, key, fire, timerId: null };
  // A timer that fires after the wall clock moved is off by as much: once the clocks have parted every
  // timer is worked out again (a reminder missed earlier today is raised now, one of a day gone by is
  // dropped), and one that fires before its moment waits for what is left.
  const onTime = () => {
    if (clockMoved()) {
      runRescheduling();
      return;
    }
    const left = fire - Date.now();
    if (left > 0) entry.timerId = setTimeout(onTime, left);
    else void raiseReminder(note, year, month, day);
  };
  entry.timerId = setTimeout(onTime, delay);
  pending.push(entry);
}

// How far the eight days of occurrences that a reminder `daysBefore` days ahead is looked at are moved.
// A reminder more than seven days ahead would fall outside today .. today + 7 on every day it is due,
// so its eight days end `daysBefore` days ahead: its reminders are then due from a week ago up to
// today, as those of a reminder seven days ahead.
function windowShift(daysBefore) {
  return Math.max(0, Math.ceil(daysBefore) - (WINDOW_DAYS - 1));
}

// Every timer is worked out again; one that a change leaves as it was is kept rather than armed anew
// (thousands of notes can have hundreds armed).
function runRescheduling() {
  const lead = clockLead();
  const clockKept = armedClockLead !== null && Math.abs(lead - armedClockLead) <= CLOCK_SLACK_MS;
  const armed = new Map();
  for (const entry of pending) {
    if (!clockKept) clearTimeout(entry.timerId);
    else if (armed.has(entry.note)) armed.get(entry.note).push(entry);
    else armed.set(entry.note, [entry]);
  }
  pending = [];
  // Kept timers are as far from the wall clock as when they were armed anew: small steps add up.
  if (!clockKept) armedClockLead = lead;
  if (getNotesSettings().notificationEnabled) armReminders(armed);
  for (const entries of armed.values()) for (const entry of entries) clearTimeout(entry.timerId);
}

function armReminders(armed) {
  // A day's notes come from the index of the notes by day: looking each note up on each of its eight
  // days would cost a pass over every note per day.
  const index = currentNoteIndex();
  // The index holds no archived note.
  const remindsWith = (note, shift) => note.remind?.enabled === true && windowShift(note.remind.daysBefore) === shift;
  const ordered = [...new Set(index.reminderLeads().map(windowShift))].sort((a, b) => a - b);
  const start = localToday();
  for (let k = 0; k < WINDOW_DAYS; k += 1) {
    for (const shift of ordered) {
      const date = addDays(start, k + shift);
      for (const note of index.notesOn(date.year, date.month, date.day)) {
        if (remindsWith(note, shift)) scheduleReminder(note, date.year, date.month, date.day, armed);
      }
    }
  }
}

// Starts a rescheduling and returns at once.
export function reschedule() {
  runRescheduling();
}

export async function startScheduler() {
  runRescheduling();
  subscribeNotes(() => reschedule());
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) reschedule();
  });
  window.addEventListener('focus', () => reschedule());
  // After a resume or a step of the clock, with no event from the user.
  onWallClockMove(() => reschedule());
  console.log('[QEV] Notification scheduler ready');
}
