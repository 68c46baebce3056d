// The notes window's page: the count of active notes, the filters, the list, the read-only view of a
// note and the note form, and the backup and restore buttons.
//
// The notes are the window's copy held by the store client; the page reads it at every drawing and
// keeps none of its own. Only the filters live here, for as long as the page does. After every change
// it makes, the page tells all windows with `notes-changed`.

import { emit } from './bridge.js';
import { isNotifiedOn, notesForDate } from './note-occurrences.js';
import { newNote } from './note-record.js';
import {
  addNote,
  deleteNote,
  getNotes,
  heldNotes,
  loadNotes,
  NotesStoreError,
  notesStoreProblem,
  subscribeNotes,
  updateNote,
} from './notes-store.js';
import {
  ANCHOR_MARKS,
  ANCHOR_NAMES,
  CATEGORY_LABELS,
  DEFAULT_COLOR,
  DEFAULT_ICON,
  NO_REPEAT_TEXT,
  REPEAT_TEXTS,
  categoryOptions,
  convertedDateText,
  markSwatches,
  noteRecordFrom,
  readNoteForm,
  renderNoteForm,
  showRemindOptions,
  switchedFormMarkup,
  updatePreview,
  validateNoteForm,
} from './notes-form.js';
import { exportNotes, importNotes } from './notes-backup.js';
import { followNotes } from './note-follower.js';
import { NOTES_CHANGED_EVENT, NOTES_OPEN_NOTE_EVENT, NOTES_REFRESH_EVENT, OPEN_NOTE_KEY } from './page-events.js';
import { applyTheme, getNotesSettings, initSettings } from './theme.js';
import { errorText, escapeHtml, pad2 } from './text.js';
import { followSettingsFile, listenOrWarn } from './themed-page.js';
import { keepingFocus } from './kept-focus.js';


export const SORT_ORDERS = Object.freeze(['pinned', 'newest', 'oldest', 'title']);
const EMPTY_LIST_TEXT = 'Chưa có ghi chú nào. Bấm [+ Thêm] để bắt đầu.';
const UNREADABLE_TEXT = 'Không mở được file ghi chú.';
const UNSAVED_TEXT = 'Ghi chú sẽ không được lưu cho đến khi file này được chuyển đi nơi khác hoặc được sửa lại.';
const DELETE_QUESTION = 'Xoá ghi chú này?';

// NotesPageState: the filters, kept through every redrawing and refresh of the page.
export const pageState = {
  categoryFilter: 'all',
  searchText: '',
  sortOrder: 'pinned',
  dateFilterText: '',
};

const appRoot = () => document.querySelector('#app');
const listElement = () => document.querySelector('[data-notes-list]');
const detailHolder = () => document.querySelector('[data-notes-detail]');

// --- backup and restore ------------------------------------------------------------------------

// "Sao lưu": writes the notes into a file the user names.
export function onBackupClick() {
  return exportNotes();
}

// "Phục hồi": reads a backup file back, merging or replacing the notes.
export function onRestoreClick() {
  return importNotes({ emitNotesChanged, refreshNotesList });
}

// --- filters -----------------------------------------------------------------------------------

// dd/mm/yyyy with one- or two-digit day and month; the day is not held against the month's length.
export function parseDateFilter(text) {
  const match = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/.exec(String(text ?? '').trim());
  if (!match) return null;
  const [day, month, year] = match.slice(1).map(Number);
  if (day < 1 || day > 31 || month < 1 || month > 12) return null;
  return { day, month, year };
}

const titleCollator = new Intl.Collator('vi');
const updatedAtOf = (note) => (typeof note.updatedAt === 'number' ? note.updatedAt : 0);
const SORTS = {
  pinned: (a, b) => Number(b.pinned === true) - Number(a.pinned === true) || updatedAtOf(b) - updatedAtOf(a),
  newest: (a, b) => updatedAtOf(b) - updatedAtOf(a),
  oldest: (a, b) => updatedAtOf(a) - updatedAtOf(b),
  title: (a, b) => titleCollator.compare(a.title, b.title),
};

// A note's texts as the search compares them.
const searchedTitle = (note) => note.title.toLowerCase();
const searchedBody = (note) => (typeof note.body === 'string' ? note.body.toLowerCase() : null);
const matches = (title, body, search) => title.includes(search) || (body !== null && body.includes(search));

// All notes in one order, kept in step with them: a keystroke in the search box filters a sorted list
// instead of sorting thousands of notes, and a change of one note moves that note alone. The order is
// that of a stable sort, so ties go by the notes' places in the list. Beside it, at the same places,
// the notes' texts lower-cased for the search: lowered at the first search of a list and order, not
// while the window opens, and then kept in step with the list, so a keystroke neither lowers a text
// nor looks one up.
let sortedAll = null;

function sortAll(notes, sortOrder, compare) {
  const sorted = [...notes].sort(compare);
  const index = { titles: null, bodies: null };
  // Where `note` goes in the sorted list: before the first note that comes after it.
  const slot = (note) => {
    let low = 0;
    let high = sorted.length;
    while (low < high) {
      const middle = (low + high) >>> 1;
      const other = sorted[middle];
      if ((compare(note, other) || followed.place(note) - followed.place(other)) > 0) low = middle + 1;
      else high = middle;
    }
    return low;
  };
  const followed = followNotes(notes, {
    enter(note) {
      const at = slot(note);
      sorted.splice(at, 0, note);
      index.titles?.splice(at, 0, searchedTitle(note));
      index.bodies?.splice(at, 0, searchedBody(note));
    },
    leave(gone) {
      let at = slot(gone);
      if (sorted[at] !== gone) at = sorted.indexOf(gone);
      sorted.splice(at, 1);
      index.titles?.splice(at, 1);
      index.bodies?.splice(at, 1);
    },
  });
  const searchIndex = () => {
    index.titles ??= sorted.map(searchedTitle);
    index.bodies ??= sorted.map(searchedBody);
    return index;
  };
  return { sortOrder, sorted, searchIndex, follow: followed.follow };
}

function sortedNotes(notes, sortOrder) {
  if (sortedAll?.sortOrder !== sortOrder || !sortedAll.follow(notes)) {
    sortedAll = sortAll(notes, sortOrder, SORTS[sortOrder] ?? SORTS.pinned);
  }
  return sortedAll;
}

// The notes that the list shows, in its order, in a list of their own. Array.prototype.sort is
// stable, so filtering a sorted list gives the order that sorting the filtered one would. Not so after
// the date filter, whose notes come in the day's order: equal notes keep that one.
export function filteredNotes(notes, state = pageState) {
  const date = state.dateFilterText === '' ? null : parseDateFilter(state.dateFilterText);
  const category = state.categoryFilter;
  const search = state.searchText.trim().toLowerCase();
  if (date) {
    return notesForDate(notes, date.year, date.month, date.day)
      .filter((note) => (category === 'all' || note.category === category) &&
        (search === '' || matches(searchedTitle(note), searchedBody(note), search)))
      .sort(SORTS[state.sortOrder] ?? SORTS.pinned);
  }
  const { sorted, searchIndex } = sortedNotes(notes, state.sortOrder);
  if (category === 'all' && search === '') return sorted.slice();
  const { titles, bodies } = search === '' ? {} : searchIndex();
  const shown = [];
  for (let i = 0; i < sorted.length; i += 1) {
    if (category !== 'all' && sorted[i].category !== category) continue;
    if (search === '' || matches(titles[i], bodies[i], search)) shown.push(sorted[i]);
  }
  return shown;
}

// --- markup ------------------------------------------------------------------------------------

// Counted once per list the store client holds: a keystroke does not count ten thousand notes again.
let counted = { notes: null, active: 0 };
function activeCount(notes) {
  if (counted.notes !== notes) {
    let active = 0;
    for (const note of notes) if (note.archived !== true) active += 1;
    counted = { notes, active };
  }
  return counted.active;
}
// A file that could not be opened is not an empty one: no count is given for it.
const countText = (notes) =>
  notesStoreProblem() ? 'Không mở được file ghi chú' : `${activeCount(notes)} ghi chú đang hoạt động`;

// What the list says when it shows no note: why, when the notes file could not be opened.
function emptyListMarkup() {
  const problem = notesStoreProblem();
  if (!problem) return `<div class="notes-empty">${EMPTY_LIST_TEXT}</div>`;
  return `<div class="notes-empty notes-unreadable"><div>${UNREADABLE_TEXT}</div><div>${escapeHtml(problem)}</div></div>`;
}

// The detail panel with no note shown.
function emptyDetailMarkup() {
  const problem = notesStoreProblem();
  if (problem) {
    return `<div class="notes-editor-empty notes-unreadable" data-notes-empty>
        <div class="notes-editor-empty-icon">⚠️</div>
        <div class="notes-editor-empty-title">${UNREADABLE_TEXT}</div>
        <div class="notes-editor-empty-text">${escapeHtml(problem)}</div>
        <div class="notes-editor-empty-text">${UNSAVED_TEXT}</div>
      </div>`;
  }
  return `<div class="notes-editor-empty" data-notes-empty>
        <div class="notes-editor-empty-icon">🗂️</div>
        <div class="notes-editor-empty-title">Chọn một ghi chú để xem chi tiết</div>
        <div class="notes-editor-empty-text">Hoặc bấm <strong>+ Thêm</strong> để tạo ghi chú mới theo ngày Dương hoặc Âm.</div>
      </div>`;
}

function noteRow(note, today, activeId, top) {
  const place = top === null ? '' : ` style="top: ${top}px"`;
  const notified = isNotifiedOn(note, today.getFullYear(), today.getMonth() + 1, today.getDate());
  const repeat = REPEAT_TEXTS[note.repeat] ? ` · ${REPEAT_TEXTS[note.repeat]}` : '';
  const { day, month, year } = note.date;
  const classes = `note-card${note.id === activeId ? ' active' : ''}${notified ? ' note-notified' : ''}`;
  return `<div class="${classes}" data-note-id="${escapeHtml(note.id)}"${place}>
  <span class="note-icon">${escapeHtml(note.icon || DEFAULT_ICON)}</span>
  <div class="note-card-body">
    <div class="note-card-title">${escapeHtml(note.title)}</div>
    <div class="note-card-meta">${day}/${month}/${year} ${ANCHOR_MARKS[note.anchor] ?? ANCHOR_MARKS.lunar}${repeat}</div>
  </div>${notified ? '\n  <span class="note-card-notified" title="Đã nhắc hôm nay">✓</span>' : ''}
  <span class="note-card-color" style="background: ${escapeHtml(note.color || DEFAULT_COLOR)}"></span>
</div>`;
}

function pageMarkup(notes) {
  const option = (value, text, selected) => `<option value="${value}"${value === selected ? ' selected' : ''}>${text}</option>`;
  const sortOptions = [
    ['pinned', 'Ghim trước'],
    ['newest', 'Mới nhất'],
    ['oldest', 'Cũ nhất'],
    ['title', 'Theo tên A-Z'],
  ]
    .map(([value, text]) => option(value, text, pageState.sortOrder))
    .join('');
  const categories = `${option('all', 'Tất cả', pageState.categoryFilter)}${categoryOptions(pageState.categoryFilter)}`;
  return `<div class="notes-window">
  <header class="notes-topbar">
    <div>
      <div class="notes-topbar-title">Quản lý ghi chú</div>
      <div class="notes-topbar-subtitle" data-notes-count>${countText(notes)}</div>
    </div>
    <div class="notes-toolbar-right">
      <button type="button" class="notes-btn notes-btn-primary" data-action="add-note">+ Thêm</button>
      <button type="button" class="notes-btn" data-action="export-notes">Sao lưu</button>
      <button type="button" class="notes-btn" data-action="import-notes">Phục hồi</button>
    </div>
  </header>
  <div class="notes-body">
    <aside class="notes-sidebar">
      <div class="notes-sidebar-card notes-filter-wrap">
        <label class="notes-form-label" for="notes-search-input">Tìm kiếm</label>
        <input id="notes-search-input" class="notes-form-input" type="text" placeholder="Nhập từ khoá…" data-notes-search value="${escapeHtml(pageState.searchText)}" />
        <div class="notes-filter-row">
          <div class="notes-form-group">
            <label class="notes-form-label" for="notes-filter-select">Lọc ghi chú</label>
            <select id="notes-filter-select" class="notes-form-input" data-notes-filter>${categories}</select>
          </div>
          <div class="notes-form-group">
            <label class="notes-form-label" for="notes-sort-select">Sắp xếp</label>
            <select id="notes-sort-select" class="notes-form-input" data-notes-sort>${sortOptions}</select>
          </div>
        </div>
        <div class="notes-date-filter-wrap">
          <label class="notes-form-label" for="notes-date-filter">Lọc theo ngày</label>
          <div class="notes-date-filter-row">
            <input id="notes-date-filter" class="notes-form-input" type="text" inputmode="numeric" placeholder="dd/mm/yyyy" data-notes-date-filter value="${escapeHtml(pageState.dateFilterText)}" />
            <button type="button" class="notes-btn" data-action="filter-today">Hôm nay</button>
            <button type="button" class="notes-btn" data-action="clear-date-filter">Xoá</button>
          </div>
        </div>
      </div>
      <div class="notes-sidebar-card notes-list-shell">
        <div class="notes-list-head">Danh sách ghi chú</div>
        <div class="notes-list" data-notes-list></div>
      </div>
    </aside>
    <section class="notes-editor">
      ${emptyDetailMarkup()}
      <div class="notes-detail" data-notes-detail hidden></div>
    </section>
  </div>
</div>`;
}

function viewField(label, value) {
  return `<div class="notes-view-field"><div class="notes-view-label">${label}</div><div class="notes-view-value">${escapeHtml(value)}</div></div>`;
}

export function originalDateText(note) {
  const { day, month, year, isLeap } = note.date;
  const lunar = note.anchor === 'lunar';
  const leap = lunar && isLeap === true ? ' nhuận' : '';
  return `${pad2(day)}/${pad2(month)}/${year} ${lunar ? ANCHOR_MARKS.lunar : ANCHOR_MARKS.solar}${leap}`;
}

export function renderNoteView(note) {
  const id = escapeHtml(note.id);
  const category = CATEGORY_LABELS[note.category ?? 'custom'] ?? CATEGORY_LABELS.custom;
  const anchor = note.anchor === 'lunar' ? 'lunar' : 'solar';
  const body = typeof note.body === 'string' ? note.body : 'Không có ghi chú thêm.';
  const remind = note.remind?.enabled === true ? `Trước ${note.remind.daysBefore} ngày lúc ${note.remind.timeOfDay}` : 'Không nhắc';
  return `<article class="notes-view" data-note-view data-note-id="${id}">
  <div class="notes-view-hero">
    <div class="notes-view-icon" style="background: ${escapeHtml(note.color || DEFAULT_COLOR)}">${escapeHtml(note.icon || DEFAULT_ICON)}</div>
    <div class="notes-view-heading">
      <div class="notes-view-title">${escapeHtml(note.title)}</div>
      <div class="notes-view-subtitle">${category} · ${ANCHOR_NAMES[anchor]}</div>
    </div>${note.pinned === true ? '\n    <span class="notes-view-pin">Ghim</span>' : ''}
  </div>
  <section class="notes-view-section">
    <div class="notes-view-label">Chi tiết</div>
    <div class="notes-view-body">${escapeHtml(body)}</div>
  </section>
  <div class="notes-view-grid">
    ${viewField('Ngày gốc', originalDateText(note))}
    ${viewField('Ngày quy đổi', convertedDateText(anchor, note.date))}
    ${viewField('Lặp lại', REPEAT_TEXTS[note.repeat] ?? NO_REPEAT_TEXT)}
    ${viewField('Nhắc nhở', remind)}
  </div>
  <div class="notes-form-actions">
    <button type="button" class="notes-btn notes-btn-primary" data-action="edit-note" data-note-id="${id}">Sửa</button>
    <button type="button" class="notes-btn" data-action="close-note">Đóng</button>
  </div>
</article>`;
}

// --- drawing -----------------------------------------------------------------------------------

// The list draws only the rows in its view and a few beyond, placed on a track as tall as all the rows
// would be: with thousands of notes, drawing every row took seconds at each keystroke. The rows all
// have the height of the first one drawn (one line of title, one of meta).
const ROWS_BEYOND_VIEW = 8;
// Drawn in the flow of the list while it has no size (before its first layout, or hidden).
const ROWS_WITHOUT_LAYOUT = 40;

// What the list shows: the notes in its order, the note marked active, the rows drawn and their size.
const listView = { shown: [], activeId: null, today: new Date(), row: 0, gap: 0, drawn: null };
const watchedLists = new WeakSet();

// The rows' height, once a row has been laid out.
function measureRows(list) {
  if (listView.row > 0) return true;
  const height = list.querySelector('.note-card')?.offsetHeight ?? 0;
  if (height <= 0) return false;
  listView.row = height;
  listView.gap = Number.parseFloat(getComputedStyle(list).rowGap) || 0;
  return true;
}

function rowsInView(list) {
  const total = listView.shown.length;
  const stride = listView.row + listView.gap;
  if (listView.row <= 0 || list.clientHeight <= 0) return [0, Math.min(total, ROWS_WITHOUT_LAYOUT), false];
  // The list may just have become shorter than the place it was scrolled to.
  const top = Math.min(list.scrollTop, Math.max(0, total * stride - listView.gap - list.clientHeight));
  const first = Math.max(0, Math.floor(top / stride) - ROWS_BEYOND_VIEW);
  const last = Math.min(total, Math.ceil((top + list.clientHeight) / stride) + ROWS_BEYOND_VIEW);
  return [Math.min(first, last), last, true];
}

// The markup that each row drawn was made from. A drawing keeps the rows whose markup is the same as
// the one it would write, and writes the others alone: a keystroke whose result keeps the rows in view
// rewrites none of them, and a scroll only those that come into view.
const rowMarkups = new WeakMap();

function placeRows(track, markups) {
  const kept = new Map();
  for (const row of [...track.children]) {
    const markup = rowMarkups.get(row);
    if (markup === undefined) row.remove();
    else if (kept.has(markup)) kept.get(markup).push(row);
    else kept.set(markup, [row]);
  }
  const rows = markups.map((markup) => kept.get(markup)?.shift() ?? null);
  const missing = markups.filter((_, i) => rows[i] === null);
  if (missing.length > 0) {
    const parser = document.createElement('template');
    parser.innerHTML = missing.join('');
    const made = [...parser.content.children];
    let next = 0;
    rows.forEach((row, i) => {
      if (row !== null) return;
      rows[i] = made[next++];
      rowMarkups.set(rows[i], markups[i]);
    });
  }
  for (const left of kept.values()) for (const row of left) row.remove();
  // The rows kept are still in their order: only the new ones are put in.
  rows.forEach((row, i) => {
    const there = track.children[i] ?? null;
    if (there !== row) track.insertBefore(row, there);
  });
}

function drawRows(list, force) {
  const { shown, today, activeId } = listView;
  if (shown.length === 0) {
    listView.drawn = null;
    list.innerHTML = emptyListMarkup();
    return;
  }
  const [first, last, placed] = rowsInView(list);
  const drawn = `${first}:${last}:${placed}`;
  if (!force && listView.drawn === drawn) return;
  listView.drawn = drawn;
  let track = list.querySelector(':scope > .notes-list-track');
  if (!track) {
    list.innerHTML = '<div class="notes-list-track"></div>';
    track = list.firstElementChild;
  }
  const stride = listView.row + listView.gap;
  track.classList.toggle('notes-list-track-placed', placed);
  const height = placed ? `${shown.length * stride - listView.gap}px` : '';
  if (track.style.height !== height) track.style.height = height;
  placeRows(
    track,
    shown.slice(first, last).map((note, i) => noteRow(note, today, activeId, placed ? (first + i) * stride : null)),
  );
  // Rows drawn in the flow give the rows' height; they are then drawn again in their places.
  if (!placed && list.clientHeight > 0 && measureRows(list)) drawRows(list, true);
}

function onListScroll(event) {
  const list = event.target;
  if (list instanceof Element && list.matches('[data-notes-list]')) drawRows(list, false);
}

// A list that gets its size, or another one, later than its drawing shows the rows of that size.
function watchSize(list) {
  if (watchedLists.has(list) || typeof ResizeObserver !== 'function') return;
  watchedLists.add(list);
  new ResizeObserver(() => {
    if (list.isConnected) drawRows(list, true);
  }).observe(list);
}

export function refreshNotesList() {
  const list = listElement();
  if (!list) return;
  const notes = heldNotes();
  listView.shown = filteredNotes(notes);
  listView.today = new Date();
  drawRows(list, true);
  watchSize(list);
  const count = document.querySelector('[data-notes-count]');
  const text = countText(notes);
  if (count && count.textContent !== text) count.textContent = text;
}

export function renderNotesPage() {
  const app = appRoot();
  if (!app) return;
  // A refresh of the window while the user types in a filter box leaves the keys in that box.
  keepingFocus(app, () => {
    app.innerHTML = pageMarkup(heldNotes());
  });
  // A new page starts with its detail panel empty: no row is marked.
  listView.activeId = null;
  refreshNotesList();
}

function markActive(id) {
  listView.activeId = id;
  for (const element of document.querySelectorAll('.note-card[data-note-id], .note-card.active'))
    element.classList.toggle('active', element.getAttribute('data-note-id') === id);
}

export function showDetail(markup) {
  const holder = detailHolder();
  if (!holder) return;
  holder.innerHTML = markup;
  holder.hidden = false;
  const empty = document.querySelector('[data-notes-empty]');
  if (empty) empty.hidden = true;
}

export function closeDetail() {
  const holder = detailHolder();
  if (holder) {
    holder.innerHTML = '';
    holder.hidden = true;
  }
  const empty = document.querySelector('[data-notes-empty]');
  if (empty) empty.hidden = false;
  markActive(null);
}

export function showNote(id) {
  const note = getNotes().find((candidate) => candidate.id === id);
  if (!note) return false;
  showDetail(renderNoteView(note));
  markActive(id);
  return true;
}

export function openPendingNote() {
  let id = null;
  try {
    id = localStorage.getItem(OPEN_NOTE_KEY);
    if (id !== null) localStorage.removeItem(OPEN_NOTE_KEY);
  } catch (error) {
    console.warn('[QEV] Failed to read the note to open', error);
  }
  if (id) showNote(id);
}

export function emitNotesChanged() {
  return Promise.resolve(emit(NOTES_CHANGED_EVENT)).catch((error) => {
    console.warn(`[QEV] Failed to emit ${NOTES_CHANGED_EVENT}`, error);
  });
}

// --- the form ----------------------------------------------------------------------------------

function focusTitle() {
  detailHolder()?.querySelector('[data-field="title"]')?.focus();
}

// The version of the note the open form was filled from: a save over a version another program
// stored since is told as such.
let formVersion = null;

function openForm(note, isNew) {
  formVersion = isNew ? null : { id: note.id, updatedAt: note.updatedAt };
  showDetail(renderNoteForm(note, isNew, getNotesSettings().globalRemindDaysBefore));
  focusTitle();
}

export function openNewNoteForm() {
  openForm(newNote(), true);
}

export function openEditForm(id) {
  const note = getNotes().find((candidate) => candidate.id === id);
  if (note) openForm(note, false);
}

export async function saveNoteForm(form) {
  const values = readNoteForm(form);
  const message = validateNoteForm(values);
  if (message) {
    alert(message);
    return false;
  }
  const id = form.querySelector('[data-action="save-note"]')?.getAttribute('data-note-id') || crypto.randomUUID();
  const isNew = form.getAttribute('data-note-new') === 'true';
  const record = noteRecordFrom(values, id, Date.now());
  try {
    if (isNew) {
      await addNote(record);
    } else {
      // The store adds the marks a widget saved since this window's copy of the note.
      const held = getNotes().find((note) => note.id === id);
      record.createdAt = held?.createdAt ?? record.createdAt;
      record.remind.notified = held?.remind?.notified ?? {};
      const version = formVersion?.id === id ? formVersion.updatedAt : undefined;
      await updateNote(id, record, version);
    }
  } catch (error) {
    // The form stays as it is: the note being edited is no longer held, or it could not be stored.
    console.warn('[QEV] Failed to save note', error);
    if (error instanceof NotesStoreError) {
      refreshNotesList();
      alert(`Không lưu được ghi chú.\n${error.message}`);
    }
    return false;
  }
  emitNotesChanged();
  refreshNotesList();
  showNote(record.id);
  return true;
}

export function deleteFromForm(id) {
  if (!confirm(DELETE_QUESTION)) return false;
  deleteNote(id).then(emitNotesChanged, (error) => {
    console.warn('[QEV] Failed to delete note', error);
    refreshNotesList();
    alert(`Không xoá được ghi chú.\n${errorText(error)}`);
  });
  closeDetail();
  return true;
}

function switchCalendar(button) {
  const form = button.closest('[data-note-form]');
  if (!form) return;
  const markup = switchedFormMarkup(form, button.getAttribute('data-field-anchor'));
  // Pressed with Space or Return, the button keeps the keyboard: the next Tab goes on to the date.
  if (markup !== null)
    keepingFocus(form.parentElement, () => {
      form.outerHTML = markup;
    });
}

// --- the page's reactions ----------------------------------------------------------------------

function todayText() {
  const today = new Date();
  return `${pad2(today.getDate())}/${pad2(today.getMonth() + 1)}/${today.getFullYear()}`;
}

function setDateFilter(text) {
  pageState.dateFilterText = text;
  const box = document.querySelector('[data-notes-date-filter]');
  if (box && box.value !== text) box.value = text;
  refreshNotesList();
  closeDetail();
}

// With a notes file that could not be opened nothing can be stored: these say so at once, instead of
// opening a form or a dialog whose end the store would refuse.
const whileReadable = (action) => () => {
  const problem = notesStoreProblem();
  if (problem) alert(storeProblemText(problem));
  else action();
};

const ACTIONS = {
  'add-note': whileReadable(openNewNoteForm),
  'export-notes': whileReadable(onBackupClick),
  'import-notes': whileReadable(onRestoreClick),
  'edit-note': (element) => openEditForm(element.closest('[data-note-id]')?.getAttribute('data-note-id')),
  'close-note': () => closeDetail(),
  'filter-today': () => setDateFilter(todayText()),
  'clear-date-filter': () => setDateFilter(''),
};

function handleClick(event) {
  const target = event.target;
  if (!(target instanceof Element)) return;
  const anchorButton = target.closest('[data-field-anchor]');
  if (anchorButton) return switchCalendar(anchorButton);

  const actionElement = target.closest('[data-action]');
  const action = actionElement?.getAttribute('data-action');
  if (ACTIONS[action]) return ACTIONS[action](actionElement);

  const swatch = target.closest('[data-color-preset]');
  const swatchForm = swatch?.closest('[data-note-form]');
  if (swatchForm) {
    swatchForm.querySelector('[data-field="color"]').value = swatch.getAttribute('data-color-preset').toLowerCase();
    return markSwatches(swatchForm);
  }

  const row = target.closest('[data-note-id]');
  if (row && !target.closest('[data-action]')) return void showNote(row.getAttribute('data-note-id'));

  const form = actionElement?.closest('[data-note-form]');
  if (action === 'save-note' && form) return void saveNoteForm(form);
  if (action === 'cancel-edit') return closeDetail();
  if (action === 'delete-note') return void deleteFromForm(actionElement.getAttribute('data-note-id'));
}

const PREVIEW_FIELDS = new Set(['day', 'month', 'year', 'isLeap']);

function handleInput(event) {
  const target = event.target;
  if (!(target instanceof Element)) return;
  if (target.matches('[data-notes-search]')) {
    pageState.searchText = target.value;
    return refreshNotesList();
  }
  if (target.matches('[data-notes-date-filter]')) return setDateFilter(target.value);
  const form = target.closest('[data-note-form]');
  if (form && PREVIEW_FIELDS.has(target.getAttribute('data-field'))) updatePreview(form);
}

function handleChange(event) {
  const target = event.target;
  if (!(target instanceof Element)) return;
  if (target.matches('[data-notes-filter]')) {
    pageState.categoryFilter = target.value || 'all';
    return refreshNotesList();
  }
  if (target.matches('[data-notes-sort]')) {
    pageState.sortOrder = SORT_ORDERS.includes(target.value) ? target.value : 'pinned';
    return refreshNotesList();
  }
  const form = target.closest('[data-note-form]');
  if (!form) return;
  const name = target.getAttribute('data-field');
  if (name === 'color') markSwatches(form);
  else if (name === 'remind-enabled') showRemindOptions(form);
  else if (name === 'isLeap') updatePreview(form);
}

// The alert naming the notes changed both here and by another program, and which version each kept.
export function replacedNotesText(replaced) {
  const lines = replaced.map(({ title, replacedTitle, kept }) =>
    kept === 'file'
      ? `• “${title}”: giữ bản do chương trình khác sửa sau; bản sửa trong ứng dụng (“${replacedTitle}”) đã bị thay.`
      : `• “${title}”: giữ bản sửa sau trong ứng dụng; bản do chương trình khác sửa (“${replacedTitle}”) đã bị thay.`,
  );
  return `Ghi chú được sửa cùng lúc ở đây và bởi một chương trình khác:\n${lines.join('\n')}`;
}

// The note shown in the panel, when it shows a note rather than the form.
function shownNoteId() {
  const holder = detailHolder();
  if (!holder || holder.hidden || holder.querySelector('[data-note-form]')) return null;
  return holder.querySelector('[data-note-view]')?.getAttribute('data-note-id') ?? null;
}

// While a note or the form is shown, the action that changed the store refreshes the list itself.
// A list read again whole may come from another program: the note shown is shown as it now is, and
// a file that became unreadable, or reads again, is shown as at the start (the form stays open).
function onStoreChange(_notes, change = {}) {
  const formOpen = detailHolder()?.querySelector('[data-note-form]') != null;
  if (change.problem !== undefined || change.readable) {
    if (formOpen) refreshNotesList();
    else renderNotesPage();
    if (change.problem !== undefined) afterDrawn(() => alert(storeProblemText(change.problem)));
    return;
  }
  if (Array.isArray(change.replaced) && change.replaced.length > 0)
    afterDrawn(() => alert(replacedNotesText(change.replaced)));
  if (change.op === 'all') {
    const shown = shownNoteId();
    refreshNotesList();
    if (shown !== null && !showNote(shown)) closeDetail();
    return;
  }
  if (detailHolder()?.hidden !== false) refreshNotesList();
}

function drawIfMissing() {
  const app = appRoot();
  if (app && !app.querySelector('.notes-window')) renderNotesPage();
}

async function takeStoredTheme() {
  const settings = await initSettings('main');
  applyTheme(settings.theme);
}

async function onRefresh() {
  await takeStoredTheme();
  renderNotesPage();
  openPendingNote();
}

function onOpenNote({ payload } = {}) {
  drawIfMissing();
  const id = payload?.noteId;
  if (id) showNote(id);
}

// Returns the start-up sequence's promise; the settings and the store client fall back to their
// defaults and an empty list, so it never rejects.
export async function startNotesPage() {
  listenOrWarn(NOTES_REFRESH_EVENT, onRefresh);
  listenOrWarn(NOTES_OPEN_NOTE_EVENT, onOpenNote);
  followSettingsFile();
  window.addEventListener('focus', drawIfMissing);
  window.addEventListener('pageshow', drawIfMissing);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') drawIfMissing();
  });

  // Neither needs the other: with many notes the list's load is the longer wait.
  const [settings] = await Promise.all([initSettings('main'), loadNotes()]);
  applyTheme(settings.theme);
  renderNotesPage();
  const app = appRoot();
  app?.removeAttribute('aria-busy');
  // On #app rather than on the content, so they outlive every redrawing.
  app?.addEventListener('click', handleClick);
  app?.addEventListener('input', handleInput);
  app?.addEventListener('change', handleChange);
  // Scrolling does not bubble: the list's own is caught on its way down.
  app?.addEventListener('scroll', onListScroll, true);
  subscribeNotes(onStoreChange);
  openPendingNote();
  console.log('[QEV] Notes window ready');
  const problem = notesStoreProblem();
  // The page's start does not wait on it, and the box comes over the page as drawn: an alert holds
  // the page's script, and with it the drawing of its first frame.
  if (problem) afterDrawn(() => alert(storeProblemText(problem)));
}

// Runs `task` once the page as it is now has been drawn: a frame is laid out and painted after its
// animation callbacks, and a task they queue runs once that is done. The engine's compositor then
// hands the frame to the window on its own; waiting for the next frame gives it that time.
function afterDrawn(task) {
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(task, 0)));
}

export function storeProblemText(problem) {
  return `${UNREADABLE_TEXT}\n${problem}\n${UNSAVED_TEXT}`;
}

// The shell provides the bridge before any page script runs; tests import the module without one
// and start the page themselves.
if (globalThis.__QEV_BRIDGE__) startNotesPage();
