// How a widget page comes to life in its window, and what it keeps doing on its own: re-opening the
// saved widgets (in `main`), following start with the session, re-drawing after midnight and when the
// notes change, and raising the reminders.
//
// Every widget window runs its own copy of this start-up, with its own timers and listeners; none of
// them is ever removed.

import { isEnabled } from './autostart.js';
import { currentLabel, listen } from './bridge.js';
import { loadNotes, reloadNotes, subscribeNotes } from './notes-store.js';
import { reschedule, startScheduler } from './notification-scheduler.js';
import { LOCK_CHANGE_EVENT, NOTES_CHANGED_EVENT, SETTINGS_CHANGED_EVENT, SETTINGS_FILE_CHANGED_EVENT } from './page-events.js';
import { runCommand } from './run-command.js';
import { applyTheme, getSettings, initSettings, reloadSettings, updateSettings } from './theme.js';
import { onWallClockMove } from './wall-clock.js';
import { bindContextMenu, openWidget } from './widget-menu.js';
import {
  getLayout,
  handleMonthNavigation,
  isDrawnToday,
  renderWidget,
  resizeAndSaveLayout,
  setLayout,
  subscribeLayout,
  subscribeViewMonth,
} from './widget-layouts.js';
import { handleNotesClick } from './widget-notes.js';
import {
  applyLock,
  bindLockToggle,
  followScreenChanges,
  initLockState,
  isLockFlagSet,
  restorePosition,
  startPositionPersistence,
} from './widget-position.js';

export const MIDNIGHT_OFFSET_MS = 1000;

const MAIN_LABEL = 'main';
const SAVED_WIDGET_PATTERN = /^widget-(\d+)$/;

const redraw = () => renderWidget(getLayout());

// One change of the notes comes twice, as the store's `store-changed` and as the `notes-changed` of
// the page that made it, in either order: the reload draws, through the notes' subscribers, only what
// the page's copy has not taken yet. A notes list that cannot be registered for changes leaves the
// page with the notes it loaded.
function listenForNotesChanges() {
  listen(NOTES_CHANGED_EVENT, async () => {
    await reloadNotes();
  }).catch(() => {});
}

// --- saved widgets ----------------------------------------------------------------------------------

// The labels of the saved widget windows, by their number: widget-10 comes after widget-9.
export function savedWidgetLabels(widgets) {
  return Object.keys(widgets ?? {})
    .map((label) => ({ label, match: SAVED_WIDGET_PATTERN.exec(label) }))
    .filter(({ match }) => match !== null)
    .sort((a, b) => Number(a.match[1]) - Number(b.match[1]))
    .map(({ label }) => label);
}

// Each request answers at once; a window that already exists is only focused.
export function reopenSavedWidgets() {
  if (currentLabel() !== MAIN_LABEL) return;
  for (const label of savedWidgetLabels(getSettings().widgets)) void openWidget(label);
}

// --- start with the session -------------------------------------------------------------------------

// The system's state wins: `autoStart` in the settings only mirrors it.
export async function syncAutoStart() {
  try {
    const enabled = (await isEnabled()) === true;
    if (enabled !== getSettings().autoStart) await updateSettings({ autoStart: enabled });
  } catch (error) {
    console.warn('[QEV] Failed to read autostart state', error);
  }
}

// --- the daily refresh ------------------------------------------------------------------------------

// Local calendar arithmetic, so that a day of 23 or 25 hours still ends at the local midnight.
export function msUntilDailyRefresh(now = new Date()) {
  const next = new Date(now.getTime());
  next.setHours(24, 0, 0, MIDNIGHT_OFFSET_MS);
  return next.getTime() - now.getTime();
}

let dailyTimer = null;

// A page that was hidden or unfocused across midnight (its timer may have been held back) shows the
// new date as soon as it is seen again, and so does a page whose wall clock jumped (a resume, a step of
// the clock), with no event at all. Only then: a redraw replaces whatever the pointer is on, and the
// focus comes between the press and the release of the click that brought it, so a redraw on every
// focus would swallow the first click on a widget. `isCurrent` tells whether the page already shows
// today; the timer, which runs on the monotonic clock, may fire before midnight once the wall clock
// stepped back, and then only waits for what is left.
export function scheduleDailyRefresh(callback, isCurrent = () => false) {
  const arm = () => {
    clearTimeout(dailyTimer);
    dailyTimer = setTimeout(() => {
      dailyTimer = null;
      refreshNow();
    }, msUntilDailyRefresh());
  };
  const refreshNow = () => {
    if (!isCurrent()) callback();
    arm();
  };
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) refreshNow();
  });
  window.addEventListener('focus', refreshNow);
  onWallClockMove(refreshNow);
  arm();
}

// --- clicks -----------------------------------------------------------------------------------------

// While the widget is locked only the padlock answers a click.
export function handleWidgetClick(click) {
  const target = click.target instanceof Element ? click.target : null;
  if (getSettings().locked && !target?.closest('[data-action="toggle-lock"]')) {
    click.preventDefault();
    click.stopPropagation();
    return;
  }
  if (!target) return;
  if (handleMonthNavigation(target)) return;
  handleNotesClick(target, getLayout(), redraw);
}

// --- the window bridge ------------------------------------------------------------------------------

// Every step is started without waiting for the one before, so this returns at once.
export function initWindowBridge() {
  const settings = getSettings();
  initLockState(settings.locked);
  console.log('[QEV] Window bridge init started');
  void startPositionPersistence();
  void followScreenChanges();
  // The stored place is applied once the window has the size of its layout.
  void runCommand('resize_widget', { layout: getLayout() }).then(() => restorePosition(settings.windowPosition));
  void syncAutoStart();
  if (settings.locked) void applyLock(true);
  subscribeLayout(resizeAndSaveLayout);
  // The page never turns click-through on; a stored one is written back as off.
  if (settings.clickThrough) updateSettings({ clickThrough: false }).catch(() => {});
  console.log('[QEV] Window bridge init completed');
}

// --- the start-up -----------------------------------------------------------------------------------

// What of the settings this widget shows or schedules by.
function shownSettingsKey(settings) {
  return JSON.stringify([settings.theme, settings.layout, settings.locked, settings.notes]);
}

export async function startWidgetPage() {
  const label = currentLabel();
  // The widget is drawn as soon as its settings are in: with many notes their list comes much later
  // (its transfer and its parse alone), and the notes' marks and bells are drawn in the frame that
  // brings it. `#app` is busy until then. With few notes the list is usually in first, and the
  // first drawing holds them.
  let notesIn = false;
  const notesLoaded = loadNotes().then(() => {
    notesIn = true;
  });
  const settings = await initSettings(label);
  applyTheme(settings.theme);
  // Before any layout subscriber exists: this neither draws, resizes nor saves.
  setLayout(settings.layout);
  redraw();
  subscribeLayout(redraw);
  subscribeNotes(redraw);

  const app = document.getElementById('app');
  bindContextMenu(app);
  bindLockToggle(app, redraw);
  window.addEventListener(LOCK_CHANGE_EVENT, redraw);
  scheduleDailyRefresh(redraw, isDrawnToday);
  subscribeViewMonth(redraw);
  listenForNotesChanges();
  // The theme and the lock are not taken again here.
  listen(SETTINGS_CHANGED_EVENT, async () => {
    const fresh = await initSettings(label);
    setLayout(fresh.layout);
    reschedule();
    redraw();
  }).catch(() => {});
  // The file changed (another program's edit, or another window's save): the widget shows the file's
  // layout, theme and lock, and writes nothing (the record already holds the layout, so switching to it
  // is not saved). A file that does not read leaves the widget as it is.
  listen(SETTINGS_FILE_CHANGED_EVENT, async () => {
    const shown = shownSettingsKey(getSettings());
    const fresh = await reloadSettings(label);
    // Other windows' saves (a drag's position, another widget's layout) are told too: a widget whose
    // look and reminders they leave as they were is not drawn again for them.
    if (!fresh || shownSettingsKey(fresh) === shown) return;
    applyTheme(fresh.theme);
    setLayout(fresh.layout);
    if (fresh.locked !== isLockFlagSet()) await applyLock(fresh.locked);
    reschedule();
    redraw();
  }).catch(() => {});
  app.addEventListener('click', handleWidgetClick);

  initWindowBridge();
  reopenSavedWidgets();

  if (!notesIn) {
    await notesLoaded;
    redraw();
  }
  app.removeAttribute('aria-busy');
  // The reminders are armed from the list as loaded; its later changes re-arm them.
  void startScheduler();

  console.log('[QEV] Ready | Layout:', getLayout());
  console.log('[QEV] viewport:', window.innerWidth, window.innerHeight, 'dpr:', window.devicePixelRatio);
  console.log("[QEV] setLayout('month') | setLayout('compact') | setLayout('day')");
}
