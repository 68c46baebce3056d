// Where the notes stand on the widget: today's badges and reminder bell, the marks of a month cell, the
// notes popup of a day, and the way a click opens the notes window on a note.
//
// Every drawing reads the page's notes, today's date and the reminder-seen entries afresh; which notes
// fall on which day comes from an index kept until the notes change. A note's texts are the user's own
// typing, so every one of them is escaped before it is placed in markup.

import { emitTo } from './bridge.js';
import { currentNoteIndex as noteIndex } from './note-days.js';
import { NOTES_OPEN_NOTE_EVENT, OPEN_NOTE_KEY } from './page-events.js';
import { runCommand } from './run-command.js';
import { escapeHtml, pad2 } from './text.js';

export const NOTES_POPUP_MAX_ITEMS = 3;

const DEFAULT_ICON = '📌';
const BELL_GLYPH = '🔔';
const POPUP_GAP_PX = 4;
const POPUP_EDGE_PX = 8;

// Two escapers the page module hands on for the page tests' escaping table: element text, its
// apostrophes kept, and attribute values, with them escaped. The widget's own markup uses the pages'
// one escaper for both.
export const escapeAttr = (text) => escapeHtml(String(text));
export const escapeText = (text) => escapeAttr(text).replaceAll('&#39;', "'");

function today() {
  const now = new Date();
  return { year: now.getFullYear(), month: now.getMonth() + 1, day: now.getDate() };
}

const iconOf = (note) => note.icon || DEFAULT_ICON;

// --- reminder-seen entries -------------------------------------------------------------------------

export function reminderSeenKey(noteId, year, month, day) {
  return `qev-reminder-seen:${noteId}:${year}-${pad2(month)}-${pad2(day)}`;
}

// Storage that cannot be read makes the bell swing: a missed "seen" is better than a missed reminder.
export function isReminderSeen(noteId, year, month, day) {
  try {
    return window.localStorage.getItem(reminderSeenKey(noteId, year, month, day)) === 'true';
  } catch {
    return false;
  }
}

// --- today's badges and bell -----------------------------------------------------------------------

const notesOfToday = () => {
  const { year, month, day } = today();
  return noteIndex().notesOn(year, month, day);
};

// Under the lunar box of the day card.
export function dayNotesBadge() {
  const notes = notesOfToday();
  if (notes.length === 0) return '';
  const [first] = notes;
  return (
    `<div class="day-notes-badge" data-open-note-id="${escapeHtml(first.id)}">` +
    `<span class="day-notes-count">Hôm nay (${notes.length})</span>` +
    `<span class="day-notes-preview">${escapeHtml(iconOf(first))} ${escapeHtml(first.title)}</span>` +
    '</div>'
  );
}

// After the solar text of the compact bar.
export function compactNotesBadge() {
  const notes = notesOfToday();
  if (notes.length === 0) return '';
  const [first] = notes;
  return (
    `<span class="cc-note-badge" data-open-note-id="${escapeHtml(first.id)}" title="${escapeHtml(first.title)}">` +
    `${notes.length}</span>`
  );
}

// The bell is about the day a reminder is due, not the note's own date. Its state follows the first
// reminder alone: once that one is seen the bell rests, whatever the others are.
export function reminderBell(reminders, date, variant) {
  if (reminders.length === 0) return '';
  const [first] = reminders;
  const { year, month, day } = date;
  const base = variant === 'compact' ? 'cc-reminder-bell' : 'day-reminder-bell';
  const classes = isReminderSeen(first.id, year, month, day) ? base : `${base} ${base}-alert`;
  const count = reminders.length > 1 ? `<em>${reminders.length}</em>` : '';
  return (
    `<button type="button" class="${classes}" data-open-note-id="${escapeHtml(first.id)}" ` +
    `data-reminder-seen-key="${escapeHtml(reminderSeenKey(first.id, year, month, day))}" title="${escapeHtml(first.title)}">` +
    `<span>${BELL_GLYPH}</span>${count}</button>`
  );
}

// Today's bell of a layout; `variant` is "day" (day and month layouts) or "compact".
export function todaysReminderBell(variant) {
  const date = today();
  return reminderBell(noteIndex().remindersDueOn(date.year, date.month, date.day), date, variant);
}

// For one drawing of the grid: the extra class and the trailing dot of a month cell whose day has notes,
// of any month. The notes are read once for all the cells: each reading copies the whole list.
export function monthNoteMarks() {
  const index = noteIndex();
  return (year, month, day) => {
    const marks = index.marksOn(year, month, day);
    if (marks.count === 0) return { className: '', dot: '' };
    // A colour is always "#" and six hex digits, so it goes into the style as it is.
    const color = marks.color ?? 'var(--qev-primary)';
    return { className: 'mc-has-note', dot: `<span class="mc-note-dot" title="Có ghi chú" style="background: ${color}"></span>` };
  };
}

// --- the notes popup -------------------------------------------------------------------------------

// The popup lives outside #app, so a redraw of #app alone would leave it standing.
export function closeNotesPopup() {
  for (const element of document.querySelectorAll('.notes-popup, .notes-popup-backdrop')) element.remove();
}

function popupMarkup(notes, year, month, day) {
  const beyond = notes.length - NOTES_POPUP_MAX_ITEMS;
  const more = beyond > 0 ? ` <span>(+${beyond} ghi chú)</span>` : '';
  const items = notes
    .slice(0, NOTES_POPUP_MAX_ITEMS)
    .map(
      (note) =>
        `<button type="button" class="notes-popup-item" data-popup-note-id="${escapeHtml(note.id)}" title="Mở ghi chú này">` +
        `<span class="notes-popup-icon">${escapeHtml(iconOf(note))}</span>` +
        `<span class="notes-popup-title">${escapeHtml(note.title)}</span></button>`,
    )
    .join('');
  return `<div class="notes-popup-date">${pad2(day)}/${pad2(month)}/${year}${more}</div>${items}`;
}

// Opens beside the cell, below it; once the popup has its size it moves inside the window when it
// would pass the right or the bottom edge.
export function showNotesPopup(year, month, day, cell) {
  closeNotesPopup();
  const notes = noteIndex().notesOn(year, month, day);
  if (notes.length === 0) return;

  const backdrop = document.createElement('div');
  backdrop.className = 'notes-popup-backdrop';
  backdrop.addEventListener('click', closeNotesPopup);
  document.body.append(backdrop);

  const popup = document.createElement('div');
  popup.className = 'notes-popup';
  popup.setAttribute('data-notes-popup', '');
  popup.innerHTML = popupMarkup(notes, year, month, day);
  popup.addEventListener('click', (click) => {
    const item = click.target instanceof Element ? click.target.closest('[data-popup-note-id]') : null;
    if (!item) return;
    closeNotesPopup();
    void openNotes(item.getAttribute('data-popup-note-id'));
  });
  const anchor = cell.getBoundingClientRect();
  popup.style.left = `${anchor.left}px`;
  popup.style.top = `${anchor.bottom + POPUP_GAP_PX}px`;
  document.body.append(popup);

  requestAnimationFrame(() => {
    if (!popup.isConnected) return;
    const placed = popup.getBoundingClientRect();
    if (placed.right > window.innerWidth) popup.style.left = `${window.innerWidth - placed.width - POPUP_EDGE_PX}px`;
    if (placed.bottom > window.innerHeight) popup.style.top = `${anchor.top - placed.height - POPUP_GAP_PX}px`;
  });
}

// --- opening the notes window ----------------------------------------------------------------------

// The id is written before the command, so a notes page that starts after it finds the note; an open
// notes page learns it from the event, which is sent only once the command answered.
export async function openNotes(noteId) {
  const hasId = noteId !== undefined && noteId !== null && noteId !== '';
  if (hasId) {
    try {
      window.localStorage.setItem(OPEN_NOTE_KEY, noteId);
    } catch {
      // The event still carries the note to an open notes page.
    }
  }
  const answered = await runCommand('open_notes_window');
  if (answered && hasId) emitTo('notes', NOTES_OPEN_NOTE_EVENT, { noteId }).catch(() => {});
  return answered;
}

// Reactions of the page's delegated click listener to the notes; true when the click was one of them.
// `redraw` draws the page again in its current layout.
export function handleNotesClick(target, layout, redraw) {
  const opener = target.closest('[data-open-note-id]');
  const noteId = opener?.getAttribute('data-open-note-id');
  if (noteId) {
    const seenKey = opener.getAttribute('data-reminder-seen-key');
    if (seenKey !== null) {
      try {
        window.localStorage.setItem(seenKey, 'true');
      } catch {
        // The bell keeps swinging after the redraw; nothing else depends on the entry.
      }
      redraw();
    }
    void openNotes(noteId);
    return true;
  }
  const cell = layout === 'month' ? target.closest('.mc-cell') : null;
  if (!cell) return false;
  showNotesPopup(Number(cell.dataset.year), Number(cell.dataset.month), Number(cell.dataset.day), cell);
  return true;
}
