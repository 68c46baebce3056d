// The widget's three layouts (day card, month grid, compact bar), the layout state and the month shown.
//
// Every drawing rebuilds the whole layout from the clock, the lunar engine, the settings and the month
// shown, so nothing here caches: after midnight the next drawing shows the new day by itself.

import { canChiOfYear, solarToLunar } from './lunar.js';
import { runCommand } from './run-command.js';
import { pad2 } from './text.js';
import { getSettings, updateSettings } from './theme.js';
import { tellUnstoredSettings } from './widget-notice.js';
import { closeNotesPopup, compactNotesBadge, dayNotesBadge, monthNoteMarks, todaysReminderBell } from './widget-notes.js';

export const WEEKDAY_NAMES = Object.freeze(['Chủ Nhật', 'Thứ Hai', 'Thứ Ba', 'Thứ Tư', 'Thứ Năm', 'Thứ Sáu', 'Thứ Bảy']);
export const MONTH_GRID_HEADS = Object.freeze(['T2', 'T3', 'T4', 'T5', 'T6', 'T7', 'CN']);

const SUNDAY = 0;
const SATURDAY = 6;
const GRID_CELLS = 42;

function monthYearLabel(year, month) {
  return `THÁNG ${pad2(month)} / ${year}`;
}

function localDateNow() {
  const now = new Date();
  return { year: now.getFullYear(), month: now.getMonth() + 1, day: now.getDate() };
}

// --- layout state ---------------------------------------------------------------------------------

const layoutState = { currentLayout: 'day' };
const layoutSubscribers = new Set();

export function getLayout() {
  return layoutState.currentLayout;
}

// Choosing the layout already shown must not redraw, resize or save anything.
export function setLayout(layout) {
  if (layout === layoutState.currentLayout) return;
  layoutState.currentLayout = layout;
  for (const subscriber of [...layoutSubscribers]) subscriber({ ...layoutState });
}

export function subscribeLayout(subscriber) {
  layoutSubscribers.add(subscriber);
  return () => layoutSubscribers.delete(subscriber);
}

// Layout saves sent and not yet answered. The stored settings follow a save only once it is answered,
// so while one is out the stored layout is not the one the file will hold, and every switch is saved.
let layoutSavesInFlight = 0;

// The window follows a layout switch: the new layout is drawn in the old size first, and neither the
// resize nor the save is waited for. A layout the settings file does not take is told, and the widget
// goes back to the stored one, the layout the next start shows; the stored layout is not saved again,
// so going back cannot fail and tell once more.
export function resizeAndSaveLayout({ currentLayout }) {
  void runCommand('resize_widget', { layout: currentLayout });
  if (layoutSavesInFlight === 0 && currentLayout === getSettings().layout) return;
  layoutSavesInFlight += 1;
  updateSettings({ layout: currentLayout }).then(
    () => {
      layoutSavesInFlight -= 1;
    },
    (error) => {
      layoutSavesInFlight -= 1;
      tellUnstoredSettings(error);
      // A layout chosen meanwhile is saved, and told of, on its own; so is this one chosen again, by a
      // save still out. With none out, the stored layout is the one the file holds.
      if (layoutSavesInFlight === 0 && getLayout() === currentLayout) setLayout(getSettings().layout);
    },
  );
}

// --- today and the month grid ---------------------------------------------------------------------

export function getTodayInfo() {
  const now = new Date();
  const day = now.getDate();
  const month = now.getMonth() + 1;
  const year = now.getFullYear();
  const dayOfWeek = now.getDay();
  return { day, month, year, dayOfWeek, dayName: WEEKDAY_NAMES[dayOfWeek], monthYearLabel: monthYearLabel(year, month) };
}

const daysInMonth = (year, month) => new Date(year, month, 0).getDate();

// Six Monday-first weeks, so the grid's height never changes from one month to the next.
export function buildMonthGrid(year, month) {
  const today = localDateNow();
  const first = new Date(year, month - 1, 1).getDay();
  const leading = first === SUNDAY ? 6 : first - 1;
  const previous = month === 1 ? { year: year - 1, month: 12 } : { year, month: month - 1 };
  const next = month === 12 ? { year: year + 1, month: 1 } : { year, month: month + 1 };
  const previousDays = daysInMonth(previous.year, previous.month);

  const dates = [];
  for (let day = previousDays - leading + 1; day <= previousDays; day += 1) dates.push({ ...previous, day, isCurrentMonth: false });
  const days = daysInMonth(year, month);
  for (let day = 1; day <= days; day += 1) dates.push({ year, month, day, isCurrentMonth: true });
  for (let day = 1; dates.length < GRID_CELLS; day += 1) dates.push({ ...next, day, isCurrentMonth: false });

  // The first cell is always a Monday, so the weekday follows from the column.
  return dates.map((date, index) => ({
    day: date.day,
    month: date.month,
    year: date.year,
    dayOfWeek: (index + 1) % 7,
    isToday: date.year === today.year && date.month === today.month && date.day === today.day,
    isCurrentMonth: date.isCurrentMonth,
  }));
}

// --- the month shown ------------------------------------------------------------------------------

// Set once when the page loads; midnight does not move it, only the arrows and "Hôm nay" do.
let viewMonth = (({ year, month }) => ({ year, month }))(localDateNow());
const viewMonthSubscribers = new Set();

function notifyViewMonth() {
  for (const subscriber of [...viewMonthSubscribers]) subscriber(getViewMonth());
}

export function getViewMonth() {
  return { ...viewMonth };
}

export function shiftViewMonth(delta) {
  const index = viewMonth.year * 12 + (viewMonth.month - 1) + delta;
  viewMonth = { year: Math.floor(index / 12), month: (((index % 12) + 12) % 12) + 1 };
  notifyViewMonth();
}

// Always notifies, so "Hôm nay" redraws even when the current month is already shown.
export function resetViewMonth() {
  const { year, month } = localDateNow();
  viewMonth = { year, month };
  notifyViewMonth();
}

export function subscribeViewMonth(subscriber) {
  viewMonthSubscribers.add(subscriber);
  return () => viewMonthSubscribers.delete(subscriber);
}

// Reactions of the page's delegated click listener to the month navigation; true when the click was one.
export function handleMonthNavigation(target) {
  if (!(target instanceof Element)) return false;
  if (target.closest('[data-month-prev]')) shiftViewMonth(-1);
  else if (target.closest('[data-month-next]')) shiftViewMonth(+1);
  else if (target.closest('[data-month-today]')) resetViewMonth();
  else return false;
  return true;
}

// --- lunar special days ---------------------------------------------------------------------------

// In table order; a date may match several rows.
const LUNAR_SPECIAL_DAYS = [
  [(d) => d.day === 1, 'Mùng 1 ÂL'],
  [(d) => d.day === 15, 'Rằm ÂL'],
  [(d) => d.month === 1 && d.day >= 1 && d.day <= 3, 'Tết Nguyên đán'],
  [(d) => d.month === 1 && d.day === 15, 'Rằm tháng Giêng'],
  [(d) => d.month === 3 && d.day === 10, 'Giỗ Tổ Hùng Vương'],
  [(d) => d.month === 4 && d.day === 15, 'Phật Đản'],
  [(d) => d.month === 5 && d.day === 5, 'Tết Đoan Ngọ'],
  [(d) => d.month === 7 && d.day === 15, 'Vu Lan'],
  [(d) => d.month === 8 && d.day === 15, 'Tết Trung Thu'],
  [(d) => d.month === 12 && d.day === 23, 'Ông Công Ông Táo'],
  [(d) => d.month === 12 && d.day === d.monthLength, 'Giao thừa ÂL'],
];

// A leap month repeats the number of the month before it but none of its feasts.
export function lunarSpecialLabel(lunar) {
  if (lunar.isLeap) return '';
  return LUNAR_SPECIAL_DAYS.filter(([matches]) => matches(lunar))
    .map(([, text]) => text)
    .join(' · ');
}

// --- pieces shared by the layouts -----------------------------------------------------------------

const CLOSED_PADLOCK =
  'M7 10V7a5 5 0 0 1 10 0v3h-2V7a3 3 0 0 0-6 0v3z' +
  'M6 10h12a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2v-8a2 2 0 0 1 2-2z' +
  'M12 13.5a1.5 1.5 0 0 0-.75 2.8V18h1.5v-1.7a1.5 1.5 0 0 0-.75-2.8z';
// The same lock with its shackle swung free of the body on the right.
const OPEN_PADLOCK =
  'M7 10V7a5 5 0 0 1 9.64-1.87l-1.86.75A3 3 0 0 0 9 7v3z' +
  'M6 10h12a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2v-8a2 2 0 0 1 2-2z' +
  'M12 13.5a1.5 1.5 0 0 0-.75 2.8V18h1.5v-1.7a1.5 1.5 0 0 0-.75-2.8z';

function padlockIcon(locked) {
  return (
    '<svg class="lock-toggle-icon" viewBox="0 0 24 24" aria-hidden="true" focusable="false">' +
    `<path fill-rule="evenodd" d="${locked ? CLOSED_PADLOCK : OPEN_PADLOCK}"/></svg>`
  );
}

export function lockToggleButton(variant = 'default') {
  const { locked } = getSettings();
  const classes = ['lock-toggle'];
  if (variant === 'middle') classes.push('lock-toggle-middle');
  classes.push('no-drag');
  if (locked) classes.push('lock-toggle-active');
  const title = locked ? 'Mở khóa widget' : 'Khóa widget';
  return (
    `<button type="button" data-action="toggle-lock" class="${classes.join(' ')}" title="${title}" aria-label="${title}">` +
    `${padlockIcon(locked)}</button>`
  );
}

// `data-qev-drag-region` is the marker by which the shell lets a press on the element move the window.
const DRAG_HANDLE = '<span class="drag-handle drag-region" data-qev-drag-region></span>';

function weekendClass(prefix, dayOfWeek) {
  if (dayOfWeek === SUNDAY) return ` ${prefix}-sun`;
  if (dayOfWeek === SATURDAY) return ` ${prefix}-sat`;
  return '';
}

// --- the three layouts ----------------------------------------------------------------------------

// The lunar date is taken from the same clock reading as the solar one, so a drawing that straddles
// midnight cannot pair two different days.
export function renderDayCard() {
  const today = getTodayInfo();
  const lunar = solarToLunar(today.day, today.month, today.year);
  return (
    '<div class="day-card">' +
    lockToggleButton('default') +
    DRAG_HANDLE +
    `<span class="day-weekday${weekendClass('day', today.dayOfWeek)}">${today.dayName}</span>` +
    `<span class="day-number">${pad2(today.day)}</span>` +
    `<span class="day-header">${today.monthYearLabel}</span>` +
    '<div class="day-lunar-box">' +
    '<span class="day-lunar-label">Âm lịch</span>' +
    `<span class="day-lunar-date">${lunar.dayName}</span>` +
    `<span class="day-lunar-canchi">${lunar.fullCanChi}</span>` +
    '</div>' +
    dayNotesBadge() +
    todaysReminderBell('day') +
    '</div>'
  );
}

// The year's name is that of the lunar year of the 1st, also when the lunar new year falls later in
// the month.
function monthTitle({ year, month }) {
  return `${monthYearLabel(year, month)} - Năm ${canChiOfYear(solarToLunar(1, month, year).year)}`;
}

function monthCell(cell, noteMarks) {
  const lunar = solarToLunar(cell.day, cell.month, cell.year);
  const special = lunarSpecialLabel(lunar);
  const notes = noteMarks(cell.year, cell.month, cell.day);
  const classes =
    'mc-cell' + (cell.isCurrentMonth ? '' : ' mc-other') + weekendClass('mc', cell.dayOfWeek) + (notes.className ? ` ${notes.className}` : '');
  const lunarSpan = special
    ? `<span class="mc-lunar mc-lunar-special" title="${special}">${lunar.day}/${lunar.month}</span>`
    : `<span class="mc-lunar">${lunar.day}/${lunar.month}</span>`;
  return (
    `<div class="${classes}" data-day="${cell.day}" data-month="${cell.month}" data-year="${cell.year}">` +
    `<span class="${cell.isToday ? 'mc-day-today' : 'mc-day'}">${cell.day}</span>` +
    lunarSpan +
    notes.dot +
    '</div>'
  );
}

export function renderMonthCard() {
  const view = getViewMonth();
  const noteMarks = monthNoteMarks();
  const disabled = getSettings().locked ? ' disabled' : '';
  const heads = MONTH_GRID_HEADS.map((head, index) =>
    index === 6 ? `<span class="mc-colhead mc-ch-sun">${head}</span>` : `<span class="mc-colhead">${head}</span>`,
  ).join('');
  return (
    '<div class="month-card">' +
    lockToggleButton('default') +
    DRAG_HANDLE +
    '<div class="mc-header">' +
    `<button class="mc-arrow no-drag" data-month-prev${disabled}>‹</button>` +
    `<span class="mc-title">${monthTitle(view)}</span>` +
    `<button class="mc-arrow no-drag" data-month-next${disabled}>›</button>` +
    '</div>' +
    `<div class="mc-row-header">${heads}</div>` +
    `<div class="mc-grid">${buildMonthGrid(view.year, view.month)
      .map((cell) => monthCell(cell, noteMarks))
      .join('')}</div>` +
    '<div class="mc-footer-actions">' +
    '<button class="mc-today no-drag" data-month-today>Hôm nay</button>' +
    todaysReminderBell('day') +
    '</div>' +
    '</div>'
  );
}

export function renderCompactCard() {
  const today = getTodayInfo();
  const lunar = solarToLunar(today.day, today.month, today.year);
  return (
    '<div class="compact-card">' +
    lockToggleButton('middle') +
    DRAG_HANDLE +
    `<div class="cc-badge"><span class="cc-badge-day">${pad2(today.day)}</span></div>` +
    '<div class="cc-main">' +
    `<span class="cc-solar${weekendClass('cc', today.dayOfWeek)}">${today.dayName}, ${pad2(today.day)}/${pad2(today.month)}</span>` +
    compactNotesBadge() +
    '<span class="cc-divider">|</span>' +
    `<span class="cc-lunar">${lunar.day}/${lunar.month} - ${lunar.canChiYear}</span>` +
    todaysReminderBell('compact') +
    '</div>' +
    '</div>'
  );
}

const RENDERERS = { day: renderDayCard, month: renderMonthCard, compact: renderCompactCard };

const dayKey = ({ year, month, day }) => `${year}-${pad2(month)}-${pad2(day)}`;
let drawnDay = null;

// Whether the last drawing was made on today's local date: a page that has not seen midnight pass
// has nothing new to show.
export function isDrawnToday() {
  return drawnDay === dayKey(localDateNow());
}

// The markup each #app was last given: nothing but a drawing changes what is in it.
const drawnMarkup = new WeakMap();

// No partial update: every drawing replaces the whole of #app, unless it would put the same markup
// back. A change of a note that the widget does not show then costs no layout and no painting.
export function renderWidget(layout) {
  closeNotesPopup();
  const app = document.getElementById('app');
  if (!app) return;
  // Taken before the drawing reads the clock, so one that straddles midnight counts as yesterday's.
  drawnDay = dayKey(localDateNow());
  const markup = (RENDERERS[layout] ?? renderDayCard)();
  if (drawnMarkup.get(app) === markup) return;
  app.innerHTML = markup;
  drawnMarkup.set(app, markup);
}
