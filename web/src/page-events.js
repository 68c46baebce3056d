// The names of the events the pages and the shell send each other, and the page storage keys that
// more than one page reads: each is typed here once.

// The shell's store service, to every page, after each stored change.
export const STORE_CHANGED_EVENT = 'store-changed';
// A page that changed the notes or the settings, to every window.
export const NOTES_CHANGED_EVENT = 'notes-changed';
export const SETTINGS_CHANGED_EVENT = 'settings-changed';
// The shell, to every window: settings.json reads otherwise than before, changed by another program
// or by another window's save (the saving window has the settings from its answer). A window takes
// it up by reading the file only, never by writing it.
export const SETTINGS_FILE_CHANGED_EVENT = 'settings-file-changed';
// To one window: draw again from the stored settings (the shell sends them when it shows a window
// that is already open; the widget sends the converter's when its lock changes).
export const NOTES_REFRESH_EVENT = 'notes-refresh';
export const SETTINGS_REFRESH_EVENT = 'settings-refresh';
export const CONVERTER_REFRESH_EVENT = 'converter-refresh';
export const ABOUT_REFRESH_EVENT = 'about-refresh';
// The widget, to the notes window: show this note ({ noteId }).
export const NOTES_OPEN_NOTE_EVENT = 'notes-open-note';
// The shell, to a window: it moved ({ x, y }), or it gained or lost the focus (true or false).
export const WINDOW_MOVED_EVENT = 'qev:window-moved';
export const WINDOW_FOCUS_EVENT = 'qev:window-focus';
// The shell, to every window: the monitors or their work areas changed, and the change has settled.
export const SCREEN_CHANGED_EVENT = 'qev:screen-changed';
// Within a widget page (a DOM event of its window): the lock was switched.
export const LOCK_CHANGE_EVENT = 'qev-lock-change';

// The note a widget asks the notes window to show, left in the pages' shared storage for a notes
// window that is not open yet.
export const OPEN_NOTE_KEY = 'qev-open-note-id';
