// The note form of the notes window, and the texts that the form shares with the note's view: the
// category labels, the converted date and the escaping of note values.
//
// Everything here works on the form's markup and values; what is stored and when is the notes page's.

import { lunarToSolar, solarToLunar } from './lunar.js';
import { CATEGORIES, CATEGORY_KEYS } from './note-record.js';
import { escapeHtml, pad2 } from './text.js';

export const CATEGORY_LABELS = Object.freeze({
  'death-anniversary': 'Giỗ / tưởng niệm',
  birthday: 'Sinh nhật',
  anniversary: 'Kỷ niệm',
  holiday: 'Ngày lễ',
  work: 'Công việc',
  personal: 'Cá nhân',
  custom: 'Tuỳ chỉnh',
});

export const ANCHOR_MARKS = Object.freeze({ solar: 'DL', lunar: 'ÂL' });
export const ANCHOR_NAMES = Object.freeze({ solar: 'Dương lịch', lunar: 'Âm lịch' });
export const REPEAT_TEXTS = Object.freeze({ yearly: 'Hằng năm', monthly: 'Hằng tháng', weekly: 'Hằng tuần' });
export const NO_REPEAT_TEXT = 'Không lặp';
export const INVALID_LUNAR_TEXT = 'Ngày âm không hợp lệ';
export const DEFAULT_ICON = '📌';
export const DEFAULT_COLOR = '#9E9E9E';
const DEFAULT_TIME = '08:00';

export const NOTE_COLOR_PRESETS = Object.freeze([
  '#E53935',
  '#D81B60',
  '#8E24AA',
  '#5E35B1',
  '#3949AB',
  '#1E88E5',
  '#00ACC1',
  '#43A047',
  '#FDD835',
  '#FB8C00',
  '#6D4C41',
  '#757575',
]);

export const VALIDATION_MESSAGES = Object.freeze({
  title: 'Vui lòng nhập tiêu đề.',
  day: 'Ngày không hợp lệ (1-31).',
  month: 'Tháng không hợp lệ (1-12).',
  year: 'Năm không hợp lệ (1900-2200).',
  lunar: 'Ngày âm lịch không hợp lệ.',
  timeFormat: 'Giờ không hợp lệ (định dạng HH:mm).',
  time: 'Giờ không hợp lệ.',
});

// The date in the other calendar: a lunar date as a solar one with two-digit day and month, a solar
// date as a lunar one without leading zeros.
export function convertedDateText(anchor, date) {
  if (anchor === 'lunar') {
    const solar = lunarToSolar(date.day, date.month, date.year, date.isLeap === true);
    if (!solar) return INVALID_LUNAR_TEXT;
    return `${pad2(solar.day)}/${pad2(solar.month)}/${solar.year} ${ANCHOR_MARKS.solar}`;
  }
  const lunar = solarToLunar(date.day, date.month, date.year);
  const leap = lunar.isLeap ? ' nhuận' : '';
  return `${lunar.day}/${lunar.month}/${lunar.year}${leap} ${ANCHOR_MARKS.lunar}`;
}

export function categoryOptions(selected) {
  return CATEGORY_KEYS.map((key) => {
    const mark = key === selected ? ' selected' : '';
    return `<option value="${key}"${mark}>${CATEGORIES[key].icon} ${CATEGORY_LABELS[key]}</option>`;
  }).join('');
}

// --- the form's entries ---------------------------------------------------------------------

// The form as it is drawn: every entry as the text or state of its control. A note gives the first
// draft; a calendar switch takes a draft from the drawn form, so nothing typed is lost.
function draftFromNote(note, isNew, defaultDaysBefore) {
  const remind = note.remind;
  return {
    id: note.id ?? '',
    isNew,
    title: note.title ?? '',
    body: note.body ?? '',
    anchor: note.anchor === 'lunar' ? 'lunar' : 'solar',
    day: String(note.date?.day ?? ''),
    month: String(note.date?.month ?? ''),
    year: String(note.date?.year ?? ''),
    isLeap: note.date?.isLeap === true,
    repeat: note.repeat,
    category: note.category,
    icon: note.icon ?? '',
    color: note.color || DEFAULT_COLOR,
    remindEnabled: remind?.enabled === true,
    daysBefore: String(remind ? remind.daysBefore : defaultDaysBefore),
    timeOfDay: remind?.timeOfDay ?? DEFAULT_TIME,
    pinned: note.pinned === true,
  };
}

const field = (form, name) => form.querySelector(`[data-field="${name}"]`);

function draftFromForm(form) {
  const save = form.querySelector('[data-action="save-note"]');
  return {
    id: save?.getAttribute('data-note-id') ?? '',
    isNew: form.getAttribute('data-note-new') === 'true',
    title: field(form, 'title').value,
    body: field(form, 'body').value,
    anchor: formAnchor(form),
    day: field(form, 'day').value,
    month: field(form, 'month').value,
    year: field(form, 'year').value,
    isLeap: field(form, 'isLeap')?.checked === true,
    repeat: field(form, 'repeat').value,
    category: field(form, 'category').value,
    icon: field(form, 'icon').value,
    color: field(form, 'color').value,
    remindEnabled: field(form, 'remind-enabled').checked,
    daysBefore: field(form, 'daysBefore').value,
    timeOfDay: field(form, 'timeOfDay').value,
    pinned: field(form, 'pinned').checked,
  };
}

function formAnchor(form) {
  return form.querySelector('[data-field-anchor].active')?.getAttribute('data-field-anchor') === 'lunar'
    ? 'lunar'
    : 'solar';
}

// A box's text as a decimal number, or null when it holds none.
function numberIn(text) {
  const trimmed = String(text ?? '').trim();
  if (!/^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i.test(trimmed)) return null;
  return Number(trimmed);
}

const sameColor = (a, b) => String(a).trim().toLowerCase() === String(b).trim().toLowerCase();

function swatchMarkup(preset, color) {
  const active = sameColor(preset, color) ? ' active' : '';
  return `<button type="button" class="notes-color-swatch${active}" style="background: ${preset}" data-color-preset="${preset}" aria-label="Chọn màu ${preset}"></button>`;
}

const selectedIf = (value, wanted) => (value === wanted ? ' selected' : '');
const checkedIf = (on) => (on ? ' checked' : '');

function formMarkup(draft) {
  const lunar = draft.anchor === 'lunar';
  const kind = draft.isNew ? 'new' : 'edit';
  const id = escapeHtml(draft.id);
  const other = lunar ? 'solar' : 'lunar';
  const repeatOptions = [
    ['none', NO_REPEAT_TEXT],
    ['yearly', REPEAT_TEXTS.yearly],
    ['monthly', REPEAT_TEXTS.monthly],
    ['weekly', REPEAT_TEXTS.weekly],
  ]
    .map(([value, text]) => `<option value="${value}"${selectedIf(draft.repeat, value)}>${text}</option>`)
    .join('');
  const anchorButton = (anchor) =>
    `<button type="button" class="notes-toggle-btn${draft.anchor === anchor ? ' active' : ''}" data-field-anchor="${anchor}">${ANCHOR_NAMES[anchor]}</button>`;
  const dateBox = (name, label, min, max) => `<label class="notes-form-subgroup">
          <span class="notes-form-sub-label">${label}</span>
          <input class="notes-form-input" type="number" min="${min}" max="${max}" data-field="${name}" value="${escapeHtml(draft[name])}" />
        </label>`;
  const preview = convertedDateText(draft.anchor, valuesOf(draft));
  // A colour input takes only lower-case #rrggbb; it would lower the case itself.
  const color = escapeHtml(String(draft.color).toLowerCase());
  return `<div class="notes-form" data-note-form data-note-new="${draft.isNew}">
  <div class="notes-form-hero notes-form-hero-${kind}">
    <div>
      <div class="notes-form-hero-title notes-form-hero-title-${kind}">${draft.isNew ? 'Tạo ghi chú mới' : 'Chỉnh sửa ghi chú'}</div>
      <div class="notes-form-hero-desc"></div>
    </div>
    <span class="notes-form-hero-badge">${ANCHOR_MARKS[draft.anchor]}</span>
  </div>
  <section class="notes-form-section">
    <label class="notes-form-group">
      <span class="notes-form-label">Tiêu đề</span>
      <input class="notes-form-input" type="text" data-field="title" placeholder="Tên ghi chú…" value="${escapeHtml(draft.title)}" />
    </label>
    <label class="notes-form-group">
      <span class="notes-form-label">Chi tiết (tuỳ chọn)</span>
      <textarea class="notes-form-input notes-form-textarea" data-field="body" placeholder="Ghi chú thêm…">${escapeHtml(draft.body)}</textarea>
    </label>
  </section>
  <section class="notes-form-section">
    <div class="notes-form-group">
      <span class="notes-form-label">Loại ngày</span>
      <div class="notes-form-help">Chọn loại lịch muốn dùng làm mốc chính cho ghi chú này.</div>
      <div class="notes-form-toggle">${anchorButton('solar')}${anchorButton('lunar')}</div>
    </div>
    <div class="notes-form-group">
      <span class="notes-form-label">Ngày gốc (${ANCHOR_NAMES[draft.anchor]})</span>
      <div class="notes-form-row notes-form-row-date">
        ${dateBox('day', 'Ngày', 1, 31)}
        ${dateBox('month', 'Tháng', 1, 12)}
        ${dateBox('year', 'Năm', 1900, 2200)}
      </div>
    </div>${
      lunar
        ? `
    <label class="notes-form-check"><input type="checkbox" data-field="isLeap"${checkedIf(draft.isLeap)} /> Tháng nhuận</label>`
        : ''
    }
    <div class="notes-form-group">
      <span class="notes-form-label">Ngày quy đổi (${ANCHOR_NAMES[other]})</span>
      <div class="notes-form-preview" data-preview>${escapeHtml(preview)}</div>
    </div>
  </section>
  <section class="notes-form-section notes-form-section-grid">
    <label class="notes-form-group">
      <span class="notes-form-label">Lặp lại</span>
      <select class="notes-form-input" data-field="repeat">${repeatOptions}</select>
    </label>
    <label class="notes-form-group">
      <span class="notes-form-label">Nhóm</span>
      <select class="notes-form-input" data-field="category">${categoryOptions(draft.category)}</select>
    </label>
    <label class="notes-form-group">
      <span class="notes-form-label">Icon</span>
      <input class="notes-form-input" type="text" maxlength="2" data-field="icon" placeholder="Emoji…" value="${escapeHtml(draft.icon)}" />
    </label>
    <div class="notes-form-group">
      <span class="notes-form-label">Màu</span>
      <div class="notes-color-row">
        <input class="notes-color-input" type="color" data-field="color" value="${color}" />
        <div class="notes-color-swatches" role="group" aria-label="Chọn màu nhanh">${NOTE_COLOR_PRESETS.map((preset) => swatchMarkup(preset, draft.color)).join('')}</div>
      </div>
    </div>
  </section>
  <section class="notes-form-section">
    <label class="notes-form-check"><input type="checkbox" data-field="remind-enabled"${checkedIf(draft.remindEnabled)} /> Nhắc nhở</label>
    <div class="notes-form-remind notes-form-row" data-remind-options${draft.remindEnabled ? '' : ' hidden'}>
      <label class="notes-form-subgroup">
        <span class="notes-form-sub-label">Trước (ngày)</span>
        <input class="notes-form-input" type="number" min="0" max="30" data-field="daysBefore" value="${escapeHtml(draft.daysBefore)}" />
      </label>
      <label class="notes-form-subgroup">
        <span class="notes-form-sub-label">Giờ</span>
        <input class="notes-form-input" type="time" data-field="timeOfDay" value="${escapeHtml(draft.timeOfDay)}" />
      </label>
    </div>
    <label class="notes-form-check"><input type="checkbox" data-field="pinned"${checkedIf(draft.pinned)} /> Ghim lên đầu</label>
  </section>
  <div class="notes-form-actions">
    <button type="button" class="notes-btn notes-btn-primary" data-action="save-note" data-note-id="${id}">${draft.isNew ? 'Tạo mới' : 'Lưu'}</button>
    <button type="button" class="notes-btn" data-action="cancel-edit">Huỷ</button>${
      draft.isNew
        ? ''
        : `
    <button type="button" class="notes-btn notes-form-delete" data-action="delete-note" data-note-id="${id}">Xoá</button>`
    }
  </div>
</div>`;
}

// The form for a note; a note without a reminder record offers the settings' days-before.
export function renderNoteForm(note, isNew, defaultDaysBefore = 1) {
  return formMarkup(draftFromNote(note, isNew, defaultDaysBefore));
}

// The form's values, each entry with the value that an empty box stands for.
function valuesOf(draft) {
  const positiveOr = (text, fallback) => {
    const value = numberIn(text);
    return value === null || value === 0 ? fallback : value;
  };
  const daysBefore = numberIn(draft.daysBefore);
  return {
    title: draft.title,
    body: draft.body,
    anchor: draft.anchor,
    day: positiveOr(draft.day, 1),
    month: positiveOr(draft.month, 1),
    year: positiveOr(draft.year, new Date().getFullYear()),
    isLeap: draft.anchor === 'lunar' && draft.isLeap,
    repeat: draft.repeat,
    category: draft.category || 'personal',
    icon: draft.icon,
    color: draft.color || DEFAULT_COLOR,
    remindEnabled: draft.remindEnabled,
    daysBefore: daysBefore === null ? 1 : daysBefore,
    timeOfDay: draft.timeOfDay || DEFAULT_TIME,
    pinned: draft.pinned,
  };
}

export function readNoteForm(form) {
  return valuesOf(draftFromForm(form));
}

const inRange = (value, low, high) => Number.isFinite(value) && value >= low && value <= high;

// The message of the first check that fails, in the order the user reads the form; null when all pass.
// The time is checked even with the reminder off, and a solar day is not held against its month.
export function validateNoteForm(values) {
  if (values.title.trim() === '') return VALIDATION_MESSAGES.title;
  if (!inRange(values.day, 1, 31)) return VALIDATION_MESSAGES.day;
  if (!inRange(values.month, 1, 12)) return VALIDATION_MESSAGES.month;
  if (!inRange(values.year, 1900, 2200)) return VALIDATION_MESSAGES.year;
  if (values.anchor === 'lunar' && !lunarToSolar(values.day, values.month, values.year, values.isLeap))
    return VALIDATION_MESSAGES.lunar;
  const time = /^(\d{2}):(\d{2})$/.exec(values.timeOfDay);
  if (!time) return VALIDATION_MESSAGES.timeFormat;
  if (Number(time[1]) > 23 || Number(time[2]) > 59) return VALIDATION_MESSAGES.time;
  return null;
}

// The record that a save stores, from checked values; `now` is the time of the save in milliseconds.
// An empty details box leaves `body` undefined, so that an edit drops the stored text.
export function noteRecordFrom(values, id, now) {
  return {
    id,
    title: values.title.trim(),
    anchor: values.anchor,
    date: { day: values.day, month: values.month, year: values.year, isLeap: values.isLeap },
    repeat: values.repeat,
    category: values.category,
    icon: values.icon || CATEGORIES[values.category]?.icon || CATEGORIES.personal.icon,
    color: values.color,
    pinned: values.pinned,
    archived: false,
    createdAt: now,
    updatedAt: now,
    remind: { enabled: values.remindEnabled, daysBefore: values.daysBefore, timeOfDay: values.timeOfDay, notified: {} },
    body: values.body === '' ? undefined : values.body,
  };
}

// The converted-date box after an entry in a date box or the leap box.
export function updatePreview(form) {
  const values = readNoteForm(form);
  const box = form.querySelector('[data-preview]');
  if (box) box.textContent = convertedDateText(values.anchor, values);
}

// The form drawn again in the other calendar, with the date converted and every other entry kept.
// Answers the new form's markup, or null when nothing is to change.
export function switchedFormMarkup(form, anchor) {
  const draft = draftFromForm(form);
  if (anchor !== 'solar' && anchor !== 'lunar') return null;
  if (anchor === draft.anchor) return null;
  // An empty box reads as 0 and is converted like any number; the save refuses what comes of it.
  const [day, month, year] = [draft.day, draft.month, draft.year].map((text) => Number(text));
  if ([day, month, year].some(Number.isNaN)) return null;
  if (anchor === 'lunar') {
    const lunar = solarToLunar(day, month, year);
    return formMarkup({ ...draft, anchor, day: String(lunar.day), month: String(lunar.month), year: String(lunar.year), isLeap: lunar.isLeap });
  }
  const solar = lunarToSolar(day, month, year, draft.isLeap);
  const date = solar ? { day: String(solar.day), month: String(solar.month), year: String(solar.year) } : {};
  return formMarkup({ ...draft, ...date, anchor, isLeap: false });
}

// Marks exactly the swatches of the colour input's colour.
export function markSwatches(form) {
  const color = field(form, 'color')?.value ?? '';
  for (const swatch of form.querySelectorAll('[data-color-preset]'))
    swatch.classList.toggle('active', sameColor(swatch.getAttribute('data-color-preset'), color));
}

export function showRemindOptions(form) {
  const options = form.querySelector('[data-remind-options]');
  if (options) options.hidden = !field(form, 'remind-enabled').checked;
}
