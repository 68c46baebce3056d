// The widget page: one copy runs in every widget window (`main`, `widget-<n>`), each with its own
// layout and month shown.

import { startWidgetPage } from './widget-startup.js';

export { runCommand } from './run-command.js';
export {
  MONTH_GRID_HEADS,
  WEEKDAY_NAMES,
  buildMonthGrid,
  getLayout,
  getTodayInfo,
  getViewMonth,
  handleMonthNavigation,
  lockToggleButton,
  lunarSpecialLabel,
  renderCompactCard,
  renderDayCard,
  renderMonthCard,
  renderWidget,
  resetViewMonth,
  resizeAndSaveLayout,
  setLayout,
  shiftViewMonth,
  subscribeLayout,
  subscribeViewMonth,
} from './widget-layouts.js';

export {
  LAYOUT_LABELS,
  THEME_CYCLE,
  THEME_LABELS,
  bindContextMenu,
  checkLabel,
  closeThisWidget,
  contextMenuEntries,
  cycleTheme,
  openWidget,
  setAutoStart,
} from './widget-menu.js';
export {
  MOVE_SAVE_DELAY_MS,
  applyLock,
  applyWindowClasses,
  bindLockToggle,
  clampToMonitors,
  restorePosition,
  savePositionIfChanged,
  startPositionPersistence,
  toggleLock,
} from './widget-position.js';
export {
  NOTES_POPUP_MAX_ITEMS,
  closeNotesPopup,
  escapeAttr,
  escapeText,
  isReminderSeen,
  openNotes,
  reminderBell,
  reminderSeenKey,
  showNotesPopup,
} from './widget-notes.js';
export {
  MIDNIGHT_OFFSET_MS,
  initWindowBridge,
  reopenSavedWidgets,
  scheduleDailyRefresh,
  startWidgetPage,
  syncAutoStart,
} from './widget-startup.js';

// Only the shell's window carries the bridge; a test that imports this module must not start a page.
if (globalThis.__QEV_BRIDGE__) void startWidgetPage();
