// Where the notes stand on the widget: today's badges and reminder bell, the marks of a month cell and
// the notes popup. The layouts call these at every drawing; until the widget shows notes every place
// stays empty.

// Markup of today's notes badge under the lunar box of the day card.
export function dayNotesBadge() {
  return '';
}

// Markup of today's notes count after the solar text of the compact bar.
export function compactNotesBadge() {
  return '';
}

// Markup of today's reminder bell; `variant` is "day" (day and month layouts) or "compact".
export function reminderBell(_variant) {
  return '';
}

// The extra class (`mc-has-note`) and the trailing dot of a month cell whose day has notes.
export function monthCellNoteMarks(_year, _month, _day) {
  return { className: '', dot: '' };
}

// The popup lives outside #app, so a redraw of #app alone would leave it standing.
export function closeNotesPopup() {
  for (const element of document.querySelectorAll('.notes-popup, .notes-popup-backdrop')) element.remove();
}
