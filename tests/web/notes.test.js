import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeStore } from './fake-store.js';

// The page runs with the real store client over the stand-in store service; the shell's settings and
// event commands are answered here, and the page's event handlers kept so a test can fire them.
const NOW = new Date(2025, 1, 10, 9, 0); // Monday 10 February 2025, local time
const TODAY_KEY = '2025-02-10';

let shell;

function installShell({ notes = [], settings = { theme: 'dark' }, file } = {}) {
  const fake = installFakeStore({ files: { 'notes.json': file ?? { notes: structuredClone(notes) } } });
  const storeInvoke = globalThis.__QEV_BRIDGE__.invoke;
  shell = { ...fake, settings, emitted: [], handlers: new Map(), commands: [] };
  globalThis.__QEV_BRIDGE__ = {
    label: 'notes',
    invoke(command, args) {
      shell.commands.push(command);
      if (command === 'load_app_settings' || command === 'update_app_settings') return Promise.resolve(shell.settings);
      if (command === 'plugin:event|emit') {
        shell.emitted.push(args.event);
        return Promise.resolve(null);
      }
      return storeInvoke(command, args);
    },
    listen(event, handler) {
      shell.handlers.set(event, handler);
      return Promise.resolve(() => {});
    },
  };
}

const storedNotes = () => shell.files['notes.json'].notes;

// Imported without a bridge, so the module does not start itself; the test starts it.
async function startPage(options) {
  delete globalThis.__QEV_BRIDGE__;
  vi.resetModules();
  const page = await import('../../web/src/notes.js');
  installShell(options);
  await page.startNotesPage();
  syncSelects();
  return page;
}

// happy-dom loses the selection that an option's `selected` attribute gives when the markup is parsed;
// each select that the page draws takes it here once, before the test or the page reads it.
const syncedSelects = new WeakSet();
function syncSelects() {
  for (const select of document.querySelectorAll('select')) {
    if (syncedSelects.has(select)) continue;
    syncedSelects.add(select);
    const marked = select.querySelector('option[selected]') ?? select.options[0];
    if (marked) select.value = marked.value;
  }
}

async function fire(event, payload) {
  await shell.handlers.get(event)({ event, payload });
  syncSelects();
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => [...document.querySelectorAll(selector)];
const listedTitles = () => $$('.note-card .note-card-title').map((element) => element.textContent);
function click(selector) {
  $(selector).dispatchEvent(new MouseEvent('click', { bubbles: true }));
  syncSelects();
}

function type(selector, text) {
  const box = $(selector);
  box.value = text;
  box.dispatchEvent(new Event('input', { bubbles: true }));
  syncSelects();
}

function choose(selector, value) {
  const box = $(selector);
  box.value = value;
  box.dispatchEvent(new Event('change', { bubbles: true }));
  syncSelects();
}

function note(id, title, fields = {}) {
  return {
    id,
    title,
    anchor: 'solar',
    date: { day: 10, month: 2, year: 2025 },
    repeat: 'none',
    category: 'personal',
    pinned: false,
    archived: false,
    createdAt: 1000,
    updatedAt: 1000,
    ...fields,
  };
}

// Each test loads a fresh copy of the page, whose window and document listeners would outlive it.
let pageListeners = [];
for (const target of [window, document]) {
  const add = target.addEventListener.bind(target);
  target.addEventListener = (type, listener, options) => {
    pageListeners.push([target, type, listener, options]);
    add(type, listener, options);
  };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
  document.body.innerHTML = '<main id="app"></main>';
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  globalThis.alert = vi.fn();
  globalThis.confirm = vi.fn(() => true);
});

afterEach(() => {
  for (const [target, type, listener, options] of pageListeners) target.removeEventListener(type, listener, options);
  pageListeners = [];
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete globalThis.__QEV_BRIDGE__;
});

describe('start-up and the list', () => {
  test('draws the stored notes in the pinned order with the active count, in the stored theme', async () => {
    await startPage({
      notes: [
        note('old', 'Cũ', { updatedAt: 5 }),
        note('arch', 'Đã lưu trữ', { archived: true, updatedAt: 7 }),
        note('pin', 'Ghim', { pinned: true, updatedAt: 1 }),
        note('new', 'Mới', { updatedAt: 9, repeat: 'yearly', anchor: 'lunar', date: { day: 1, month: 6, year: 2025, isLeap: true } }),
      ],
    });
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect($('.notes-topbar-title').textContent).toBe('Quản lý ghi chú');
    expect($('.notes-topbar-subtitle').textContent).toBe('3 ghi chú đang hoạt động');
    expect($$('.notes-toolbar-right button').map((b) => [b.textContent, b.dataset.action])).toEqual([
      ['+ Thêm', 'add-note'],
      ['Sao lưu', 'export-notes'],
      ['Phục hồi', 'import-notes'],
    ]);
    expect(listedTitles()).toEqual(['Ghim', 'Mới', 'Đã lưu trữ', 'Cũ']);
    expect($$('.note-card-meta').map((m) => m.textContent)).toEqual(['10/2/2025 DL', '1/6/2025 ÂL · Hằng năm', '10/2/2025 DL', '10/2/2025 DL']);
    expect($$('#notes-filter-select option').map((o) => [o.value, o.textContent])).toEqual([
      ['all', 'Tất cả'],
      ['death-anniversary', '🕯️ Giỗ / tưởng niệm'],
      ['birthday', '🎂 Sinh nhật'],
      ['anniversary', '💕 Kỷ niệm'],
      ['holiday', '🎉 Ngày lễ'],
      ['work', '💼 Công việc'],
      ['personal', '📝 Cá nhân'],
      ['custom', '📌 Tuỳ chỉnh'],
    ]);
    expect($$('#notes-sort-select option').map((o) => o.value)).toEqual(['pinned', 'newest', 'oldest', 'title']);
    expect($('[data-notes-empty]').hidden).toBe(false);
    expect($('[data-notes-detail]').hidden).toBe(true);
    expect(console.log).toHaveBeenCalledWith('[QEV] Notes window ready');
  });

  test("#app stays busy until the notes are drawn, through a drawing the window's focus asks for before them", async () => {
    document.body.innerHTML = '<main id="app" aria-busy="true"></main>';
    delete globalThis.__QEV_BRIDGE__;
    vi.resetModules();
    const page = await import('../../web/src/notes.js');
    installShell({ notes: [note('a', 'Một'), note('b', 'Hai', { archived: true })] });
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    const invoke = globalThis.__QEV_BRIDGE__.invoke;
    globalThis.__QEV_BRIDGE__.invoke = (command, args) =>
      command.startsWith('plugin:store|') ? held.then(() => invoke(command, args)) : invoke(command, args);
    const started = page.startNotesPage();
    await settle();
    window.dispatchEvent(new Event('focus'));
    // Drawn without its notes: the empty list's line is there, for the busy page's style to hide.
    expect($('.notes-empty')).not.toBeNull();
    expect($('#app').getAttribute('aria-busy')).toBe('true');

    release();
    await started;
    expect($('#app').hasAttribute('aria-busy')).toBe(false);
    expect(listedTitles()).toEqual(['Một', 'Hai']);
    expect($('[data-notes-count]').textContent).toBe('1 ghi chú đang hoạt động');
  });

  test('with no notes the count is 0 and the list says how to begin', async () => {
    await startPage();
    expect($('.notes-topbar-subtitle').textContent).toBe('0 ghi chú đang hoạt động');
    expect($('.notes-list').textContent.trim()).toBe('Chưa có ghi chú nào. Bấm [+ Thêm] để bắt đầu.');
  });

  test('a row carries the reminded-today mark only for a mark under today', async () => {
    const remind = (notified) => ({ enabled: true, daysBefore: 3, timeOfDay: '08:00', notified });
    await startPage({
      notes: [
        note('today', 'Hôm nay', { remind: remind({ [TODAY_KEY]: true }), updatedAt: 3 }),
        note('other', 'Hôm khác', { remind: remind({ '2025-02-13': true }), updatedAt: 2 }),
        note('none', 'Không nhắc', { updatedAt: 1 }),
      ],
    });
    expect($$('.note-card').map((row) => row.classList.contains('note-notified'))).toEqual([true, false, false]);
    expect($('.note-card-notified').textContent).toBe('✓');
    expect($('.note-card-notified').title).toBe('Đã nhắc hôm nay');
  });
});

describe('filters, search and sort', () => {
  const FIXTURE = [
    note('a', 'Giỗ chú Ba', { category: 'death-anniversary', updatedAt: 4, date: { day: 1, month: 2, year: 2025 } }),
    note('b', 'Dọn nhà', { body: 'Nhớ gọi CHÚ Tư', updatedAt: 2, pinned: true }),
    note('c', 'Đi chơi', { updatedAt: 6, repeat: 'monthly', date: { day: 31, month: 1, year: 2025 } }),
    note('d', 'Ăn cưới', { updatedAt: 1, archived: true, date: { day: 1, month: 2, year: 2025 } }),
    note('e', 'An toàn', { updatedAt: 5, category: 'work', repeat: 'yearly', date: { day: 1, month: 2, year: 2020 } }),
  ];

  test.each([
    ['the default order', {}, ['Dọn nhà', 'Đi chơi', 'An toàn', 'Giỗ chú Ba', 'Ăn cưới']],
    ['newest first', { sort: 'newest' }, ['Đi chơi', 'An toàn', 'Giỗ chú Ba', 'Dọn nhà', 'Ăn cưới']],
    ['oldest first', { sort: 'oldest' }, ['Ăn cưới', 'Dọn nhà', 'Giỗ chú Ba', 'An toàn', 'Đi chơi']],
    ['Vietnamese title order', { sort: 'title' }, ['An toàn', 'Ăn cưới', 'Dọn nhà', 'Đi chơi', 'Giỗ chú Ba']],
    ['an unknown sort', { sort: 'size' }, ['Dọn nhà', 'Đi chơi', 'An toàn', 'Giỗ chú Ba', 'Ăn cưới']],
    ['a category', { category: 'work' }, ['An toàn']],
    ['search in title and body', { search: 'chú' }, ['Dọn nhà', 'Giỗ chú Ba']],
    ['search in capitals', { search: '  CHÚ ' }, ['Dọn nhà', 'Giỗ chú Ba']],
    ['search without accents', { search: 'chu' }, []],
    ['date 1/2/2025', { date: '1/2/2025' }, ['An toàn', 'Giỗ chú Ba']],
    ['date 01/02/2025', { date: ' 01/02/2025 ' }, ['An toàn', 'Giỗ chú Ba']],
    ['date 2025-02-01 filters nothing', { date: '2025-02-01' }, ['Dọn nhà', 'Đi chơi', 'An toàn', 'Giỗ chú Ba', 'Ăn cưới']],
    ['date 1/2/25 filters nothing', { date: '1/2/25' }, ['Dọn nhà', 'Đi chơi', 'An toàn', 'Giỗ chú Ba', 'Ăn cưới']],
    ['date 32/1/2025 filters nothing', { date: '32/1/2025' }, ['Dọn nhà', 'Đi chơi', 'An toàn', 'Giỗ chú Ba', 'Ăn cưới']],
    ['date 31/02/2025 is day 31 of February', { date: '31/02/2025' }, ['Đi chơi']],
    ['date and category and search together', { date: '1/2/2025', category: 'death-anniversary', search: 'giỗ' }, ['Giỗ chú Ba']],
    ['a filter that leaves nothing', { category: 'holiday' }, []],
  ])('%s', async (_name, { sort, category, search, date }, expected) => {
    await startPage({ notes: FIXTURE });
    if (sort) choose('[data-notes-sort]', sort);
    if (category) choose('[data-notes-filter]', category);
    if (search) type('[data-notes-search]', search);
    if (date) type('[data-notes-date-filter]', date);
    expect(listedTitles()).toEqual(expected);
    if (!expected.length) expect($('.notes-empty').textContent).toBe('Chưa có ghi chú nào. Bấm [+ Thêm] để bắt đầu.');
    // The count is of the notes held, whatever is listed.
    expect($('.notes-topbar-subtitle').textContent).toBe('4 ghi chú đang hoạt động');
  });

  // What a fresh stable sort and a plain filter give, as ids.
  const REFERENCE_ORDERS = {
    newest: (a, b) => b.updatedAt - a.updatedAt,
    oldest: (a, b) => a.updatedAt - b.updatedAt,
    title: (a, b) => new Intl.Collator('vi').compare(a.title, b.title),
  };
  const stable = (list, sort) =>
    [...list]
      .sort(REFERENCE_ORDERS[sort] ?? ((a, b) => Number(b.pinned) - Number(a.pinned) || b.updatedAt - a.updatedAt))
      .map((item) => item.id);
  const searched = (list, text) => {
    const search = text.trim().toLowerCase();
    const found = (value) => typeof value === 'string' && value.toLowerCase().includes(search);
    return stable(list.filter((item) => found(item.title) || found(item.body)), 'pinned');
  };

  test('every order follows the store client\'s changes of one note as a fresh stable sort gives it', async () => {
    const { filteredNotes } = await startPage({ notes: [] });
    // Few distinct titles, times and pins: most of the order is ties, which go by place in the list.
    const base = Array.from({ length: 60 }, (_, i) =>
      note(`n${i}`, ['Bé', 'An', 'Ăn', 'Cô'][i % 4], { updatedAt: i % 5, pinned: i % 7 === 0 }),
    );
    const replaced = (list, at, fields) => list.map((item, i) => (i === at ? { ...item, ...fields } : item));
    const steps = [
      ['a title changed', (list) => replaced(list, 5, { title: 'An' })],
      ['pinned and the newest', (list) => replaced(list, 30, { pinned: true, updatedAt: 9 })],
      ['the oldest', (list) => replaced(list, 0, { pinned: false, updatedAt: -1 })],
      ['unchanged fields in a new record', (list) => replaced(list, 12, {})],
      ['appended, tied with others', (list) => [...list, note('new', 'Bé', { updatedAt: 2 })]],
      ['the first removed', (list) => list.slice(1)],
      ['one in the middle removed', (list) => list.filter((_, i) => i !== 20)],
      ['the last removed', (list) => list.slice(0, -1)],
      ['two changed at once', (list) => replaced(replaced(list, 1, { updatedAt: 7 }), 2, { updatedAt: 8 })],
      ['reversed', (list) => [...list].reverse()],
    ];
    for (const sortOrder of ['pinned', 'newest', 'oldest', 'title']) {
      const state = { searchText: '', categoryFilter: 'all', sortOrder, dateFilterText: '' };
      let list = base;
      expect(filteredNotes(list, state).map((item) => item.id)).toEqual(stable(list, sortOrder));
      for (const [what, make] of steps) {
        list = make(list);
        expect(filteredNotes(list, state).map((item) => item.id), `${sortOrder}: ${what}`).toEqual(stable(list, sortOrder));
      }
    }
  });

  test('search finds what a plain filter of the held notes finds, through every kind of change of the store', async () => {
    const ODD = [
      note('upper', 'ĐÀ LẠT MÙA HOA', { updatedAt: 9 }),
      note('tones', 'Giỗ ông Ngoại', { body: 'Mâm cỗ, hương, hoa quả', anchor: 'lunar', repeat: 'yearly', date: { day: 15, month: 7, year: 2024 } }),
      note('plain', 'Hop lop', { body: 'khong dau', pinned: true }),
      note('empty-body', 'Sinh nhật Ánh', { body: '', updatedAt: 3 }),
      note('decomposed', 'Tet Nguye\u0302n Đa\u0301n', { anchor: 'lunar', date: { day: 1, month: 1, year: 2025 } }),
      note('dotted', 'İstanbul', { body: 'Chuyến đi XA' }),
      note('archived', 'Ăn mừng', { archived: true, body: 'ĐÃ xong', updatedAt: 2 }),
    ];
    const SEARCHES = ['', 'đà lạt', 'ĐÀ', '  hoa ', 'ông', 'ong', 'cỗ', 'MÂM', 'hop', 'ánh', 'anh', 'nguyên', 'nguye\u0302n',
      'i̇stanbul', 'xa', 'đã', 'ă', 'a'];
    await startPage({ notes: ODD });
    // The store client the page runs with, loaded again with it.
    const store = await import('../../web/src/notes-store.js');
    const listedIds = () => $$('.note-card').map((row) => row.dataset.noteId);
    const steps = [
      ['as loaded', async () => {}],
      ['appended', () => store.addNote(note('new', 'Hoa đào ĐÀ LẠT', { body: 'mới' }))],
      ['a title changed away from a search', () => store.updateNote('upper', { title: 'Vũng Tàu' })],
      ['a body given', () => store.updateNote('plain', { body: 'Hoa sữa ông trồng' })],
      ['a body taken away', () => store.updateNote('tones', { body: undefined })],
      ['removed', () => store.deleteNote('dotted')],
      ['read whole after another program\'s edit', () => fire('store-changed', shell.takeUp('notes.json', {
        notes: [...storedNotes().filter((item) => item.id !== 'new'), note('outside', 'Đà Lạt', { body: 'ông ở xa' })],
      }))],
    ];
    for (const [what, make] of steps) {
      await make();
      await settle();
      for (const text of SEARCHES) {
        type('[data-notes-search]', text);
        expect(listedIds(), `${what}: "${text}"`).toEqual(searched(storedNotes(), text));
      }
    }
  });

  test('"Hôm nay" writes today into the box and filters on it; "Xoá" clears both; both close the panel', async () => {
    await startPage({ notes: [note('t', 'Hôm nay'), note('y', 'Hôm qua', { date: { day: 9, month: 2, year: 2025 } })] });
    click('.note-card[data-note-id="y"]');
    expect($('[data-notes-detail]').hidden).toBe(false);
    click('[data-action="filter-today"]');
    expect($('[data-notes-date-filter]').value).toBe('10/02/2025');
    expect(listedTitles()).toEqual(['Hôm nay']);
    expect($('[data-notes-detail]').hidden).toBe(true);
    click('[data-action="clear-date-filter"]');
    expect($('[data-notes-date-filter]').value).toBe('');
    expect(listedTitles()).toEqual(['Hôm nay', 'Hôm qua']);
  });

  test.each([
    ['the search box', '[data-notes-search]', 'nhà', [1, 2]],
    ['the date filter', '[data-notes-date-filter]', '10/2', [3, 3]],
    ['the category filter', '[data-notes-filter]', null, null],
    ['the sort', '[data-notes-sort]', null, null],
  ])('a refresh of the window while %s has the keyboard leaves it there, the caret kept', async (_name, selector, typed, caret) => {
    await startPage({ notes: FIXTURE });
    const box = $(selector);
    box.focus();
    if (typed !== null) {
      type(selector, typed);
      box.setSelectionRange(...caret);
    }
    await fire('notes-refresh', null);
    const again = $(selector);
    expect(again).not.toBe(box);
    expect(document.activeElement).toBe(again);
    if (caret) expect([again.selectionStart, again.selectionEnd]).toEqual(caret);
  });

  test('search keeps the panel and the row mark; a refresh of the window keeps every filter', async () => {
    await startPage({ notes: FIXTURE });
    click('.note-card[data-note-id="b"]');
    type('[data-notes-search]', 'nhà');
    expect(listedTitles()).toEqual(['Dọn nhà']);
    expect($('.note-card.active').dataset.noteId).toBe('b');
    expect($('[data-note-view]').dataset.noteId).toBe('b');

    choose('[data-notes-sort]', 'title');
    choose('[data-notes-filter]', 'personal');
    type('[data-notes-date-filter]', '10/2/2025');
    shell.settings = { theme: 'light' };
    await fire('notes-refresh', null);
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect($('[data-notes-search]').value).toBe('nhà');
    expect($('[data-notes-filter]').value).toBe('personal');
    expect($('[data-notes-sort]').value).toBe('title');
    expect($('[data-notes-date-filter]').value).toBe('10/2/2025');
    expect(listedTitles()).toEqual(['Dọn nhà']);
    expect($('[data-notes-detail]').hidden).toBe(true);
  });
});

describe('the view of a note', () => {
  test('shows every field, escaped, with the converted date', async () => {
    const nasty = `<img src=x onerror="alert(1)">&'`;
    await startPage({
      notes: [
        note(`id"'<`, nasty, {
          anchor: 'lunar',
          date: { day: 1, month: 6, year: 2025, isLeap: true },
          repeat: 'yearly',
          category: 'anniversary',
          icon: '<>',
          color: '#12AB34',
          pinned: true,
          body: `dòng 1\ndòng 2 <script>`,
          remind: { enabled: true, daysBefore: 0, timeOfDay: '07:30', notified: {} },
        }),
      ],
    });
    expect($('.note-card-title').textContent).toBe(nasty);
    expect($('.note-card .note-icon').textContent).toBe('<>');
    expect($$('img, script, b')).toHaveLength(0);
    click('.note-card');
    const view = $('[data-note-view]');
    expect(view.dataset.noteId).toBe(`id"'<`);
    expect($('.notes-view-title').textContent).toBe(nasty);
    expect($('.notes-view-icon').textContent).toBe('<>');
    expect($('.notes-view-subtitle').textContent).toBe('Kỷ niệm · Âm lịch');
    expect($('.notes-view-pin').textContent).toBe('Ghim');
    expect($('.notes-view-body').textContent).toBe('dòng 1\ndòng 2 <script>');
    expect($$('.notes-view-field').map((f) => [f.children[0].textContent, f.children[1].textContent])).toEqual([
      ['Ngày gốc', '01/06/2025 ÂL nhuận'],
      ['Ngày quy đổi', '25/07/2025 DL'],
      ['Lặp lại', 'Hằng năm'],
      ['Nhắc nhở', 'Trước 0 ngày lúc 07:30'],
    ]);
    expect($('.note-card').classList.contains('active')).toBe(true);
    expect($('[data-action="edit-note"]').dataset.noteId).toBe(`id"'<`);
    expect($$('img, script, b')).toHaveLength(0);
  });

  test('a plain solar note: no body, no reminder, no repeat, its lunar date', async () => {
    await startPage({ notes: [note('s', 'Sổ', { date: { day: 22, month: 12, year: 2033 } })] });
    click('.note-card');
    expect($('.notes-view-body').textContent).toBe('Không có ghi chú thêm.');
    expect($('.notes-view-subtitle').textContent).toBe('Cá nhân · Dương lịch');
    expect($('.notes-view-pin')).toBeNull();
    expect($$('.notes-view-value').map((v) => v.textContent)).toEqual(['22/12/2033 DL', '1/11/2033 nhuận ÂL', 'Không lặp', 'Không nhắc']);
    click('[data-action="close-note"]');
    expect($('[data-notes-detail]').hidden).toBe(true);
    expect($('.note-card.active')).toBeNull();
  });
});

// The form's boxes as a user fills them.
function fillForm(fields) {
  for (const [name, value] of Object.entries(fields)) {
    const box = $(`[data-note-form] [data-field="${name}"]`);
    if (box.type === 'checkbox') {
      box.checked = value;
      box.dispatchEvent(new Event('change', { bubbles: true }));
    } else {
      box.value = value;
      box.dispatchEvent(new Event('input', { bubbles: true }));
    }
  }
}

async function save() {
  click('[data-action="save-note"]');
  await settle();
  await settle();
}

describe('the form', () => {
  test('"+ Thêm" draws a new note form with the new-note values and the title focused', async () => {
    await startPage();
    click('[data-action="add-note"]');
    const form = $('[data-note-form]');
    expect(form.dataset.noteNew).toBe('true');
    expect($('.notes-form-hero-title').textContent).toBe('Tạo ghi chú mới');
    expect($('.notes-form-hero-badge').textContent).toBe('DL');
    expect(document.activeElement).toBe($('[data-field="title"]'));
    const value = (name) => $(`[data-field="${name}"]`).value;
    expect(['title', 'day', 'month', 'year', 'repeat', 'category', 'icon', 'color', 'daysBefore', 'timeOfDay'].map(value)).toEqual([
      '', '10', '2', '2025', 'none', 'personal', '📝', '#2196f3', '1', '08:00',
    ]);
    expect($('[data-field="isLeap"]')).toBeNull();
    expect($('[data-remind-options]').hidden).toBe(true);
    expect($('[data-preview]').textContent).toBe('13/1/2025 ÂL');
    expect($('[data-action="save-note"]').dataset.noteId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect($$('.notes-form-actions button').map((b) => b.textContent)).toEqual(['Tạo mới', 'Huỷ']);
    expect($$('.notes-color-swatch')).toHaveLength(12);
    expect($('.notes-color-swatch.active')).toBeNull();

    fillForm({ 'remind-enabled': true });
    expect($('[data-remind-options]').hidden).toBe(false);
    click('[data-color-preset="#43A047"]');
    expect($('[data-field="color"]').value).toBe('#43a047');
    expect($$('.notes-color-swatch.active').map((s) => s.dataset.colorPreset)).toEqual(['#43A047']);
    fillForm({ day: '1', month: '1' });
    expect($('[data-preview]').textContent).toBe('2/12/2024 ÂL');
    click('[data-action="cancel-edit"]');
    expect($('[data-notes-detail]').hidden).toBe(true);
    expect(storedNotes()).toEqual([]);
  });

  // The form's values as read; each case breaks the checks named, and the first in the table's order wins.
  const VALID = { title: 'Tên', anchor: 'solar', day: 10, month: 2, year: 2025, isLeap: false, timeOfDay: '08:00' };
  test.each([
    ['an empty title', { title: '   ', day: 0 }, 'Vui lòng nhập tiêu đề.'],
    ['a negative day before a bad month', { day: -1, month: 13 }, 'Ngày không hợp lệ (1-31).'],
    ['day 32', { day: 32 }, 'Ngày không hợp lệ (1-31).'],
    ['a day that is no number', { day: Number.NaN }, 'Ngày không hợp lệ (1-31).'],
    ['month 13 before a bad year', { month: 13, year: 1899 }, 'Tháng không hợp lệ (1-12).'],
    ['year 1899', { year: 1899 }, 'Năm không hợp lệ (1900-2200).'],
    ['year 2201 before a bad time', { year: 2201, timeOfDay: '9:00' }, 'Năm không hợp lệ (1900-2200).'],
    ['lunar day 30 of a 29-day month before a bad time', { anchor: 'lunar', day: 30, month: 2, timeOfDay: 'x' }, 'Ngày âm lịch không hợp lệ.'],
    ['a leap flag on a month without one', { anchor: 'lunar', day: 1, month: 5, isLeap: true }, 'Ngày âm lịch không hợp lệ.'],
    ['a time of the wrong shape', { timeOfDay: '8:00' }, 'Giờ không hợp lệ (định dạng HH:mm).'],
    ['hour 24', { timeOfDay: '24:00' }, 'Giờ không hợp lệ.'],
    ['minute 60', { timeOfDay: '23:60' }, 'Giờ không hợp lệ.'],
    ['the leap sixth month of 2025', { anchor: 'lunar', day: 1, month: 6, isLeap: true, timeOfDay: '23:59' }, null],
    ['day 31 of a 30-day solar month', { day: 31, month: 4, timeOfDay: '00:00' }, null],
  ])('validation: %s', async (_name, change, message) => {
    const { validateNoteForm } = await import('../../web/src/notes-form.js');
    expect(validateNoteForm({ ...VALID, ...change })).toBe(message);
  });

  // The store could not keep the change: the user is told why, the form keeps what was typed, and the
  // list shows the notes as they are stored.
  test.each([
    ['a new note', () => click('[data-action="add-note"]'), 'Không lưu được ghi chú.\nNo space left on device'],
    ['an edit', () => (click('.note-card'), click('[data-action="edit-note"]')), 'Không lưu được ghi chú.\nNo space left on device'],
  ])('a save of %s the store cannot keep says why and keeps the form', async (_name, openForm, message) => {
    await startPage({ notes: [note('k', 'Cũ')] });
    openForm();
    shell.failing.write = 'No space left on device';
    fillForm({ title: 'Mới', body: 'giữ' });
    await save();
    expect(alert).toHaveBeenCalledExactlyOnceWith(message);
    expect(['title', 'body'].map((name) => $(`[data-field="${name}"]`).value)).toEqual(['Mới', 'giữ']);
    expect(listedTitles()).toEqual(['Cũ']);
    expect(storedNotes().map((n) => n.title)).toEqual(['Cũ']);
    expect(shell.emitted).toEqual([]);
  });

  test('a deletion the store cannot keep says why and keeps the note', async () => {
    await startPage({ notes: [note('k', 'Giữ')] });
    click('.note-card');
    click('[data-action="edit-note"]');
    shell.failing.write = 'Read-only file system';
    click('.notes-form-delete');
    await settle();
    await settle();
    expect(alert).toHaveBeenCalledExactlyOnceWith('Không xoá được ghi chú.\nRead-only file system');
    expect(listedTitles()).toEqual(['Giữ']);
    expect(shell.emitted).toEqual([]);
  });

  test('a store file that cannot be opened is named in an alert once the page is drawn, and never shown as empty', async () => {
    const problem = '/data/notes.json: the file does not hold a JSON object';
    const told = `Không mở được file ghi chú.\n${problem}\nGhi chú sẽ không được lưu cho đến khi file này được chuyển đi nơi khác hoặc được sửa lại.`;
    await startPage({ file: [1, 2] });
    expect(alert).not.toHaveBeenCalled();
    expect($('.notes-window')).not.toBeNull();
    await vi.waitFor(() => expect(alert).toHaveBeenCalledExactlyOnceWith(told));
    const lines = (element) => (element.children.length ? [...element.children].flatMap(lines) : [element.textContent.trim()]);
    const said = () => [$('[data-notes-count]'), $('[data-notes-list]'), $('[data-notes-empty]')].map(lines);
    const unreadable = [
      ['Không mở được file ghi chú'],
      ['Không mở được file ghi chú.', problem],
      ['⚠️', 'Không mở được file ghi chú.', problem, 'Ghi chú sẽ không được lưu cho đến khi file này được chuyển đi nơi khác hoặc được sửa lại.'],
    ];
    expect(said()).toEqual(unreadable);
    // a search or a filter draws the list again, and it still says why it is empty
    type('[data-notes-search]', 'x');
    click('[data-action="filter-today"]');
    expect(said()).toEqual(unreadable);

    // each button that would store, or back up the notes, says so at once
    for (const action of ['add-note', 'export-notes', 'import-notes']) {
      alert.mockClear();
      click(`[data-action="${action}"]`);
      expect(alert).toHaveBeenCalledExactlyOnceWith(told);
    }
    await settle();
    expect($('[data-note-form]')).toBeNull();
    expect(shell.commands.filter((command) => command.startsWith('plugin:dialog'))).toEqual([]);
  });

  test('a file another program changed is shown as it now is, the note in the panel too; one it left unreadable is named as at the start until it reads', async () => {
    await startPage({ notes: [note('a', 'A'), note('b', 'B')] });
    click('.note-card[data-note-id="a"]');
    await fire('store-changed', shell.takeUp('notes.json', { notes: [note('a', 'A mới', { updatedAt: 2000 }), note('b', 'B'), note('c', 'C')] }));
    await settle();
    expect(listedTitles()).toEqual(['A mới', 'B', 'C']);
    expect($('.notes-view-title').textContent).toBe('A mới');

    const problem = '/data/notes.json: syntax error at line 1, column 9';
    await fire('store-changed', shell.leaveUnreadable('notes.json', problem));
    await vi.waitFor(() =>
      expect(alert).toHaveBeenCalledExactlyOnceWith(
        `Không mở được file ghi chú.\n${problem}\nGhi chú sẽ không được lưu cho đến khi file này được chuyển đi nơi khác hoặc được sửa lại.`,
      ),
    );
    expect($('[data-notes-count]').textContent).toBe('Không mở được file ghi chú');
    expect(listedTitles()).toEqual([]);

    await fire('store-changed', shell.takeUp('notes.json', { notes: [note('d', 'D')] }));
    await settle();
    expect(listedTitles()).toEqual(['D']);
    expect($('[data-notes-count]').textContent).toBe('1 ghi chú đang hoạt động');
  });

  test('a save over a version another program stored since the form opened names the note and both titles', async () => {
    await startPage({ notes: [note('b', 'B')] });
    click('.note-card');
    click('[data-action="edit-note"]');
    await fire('store-changed', shell.takeUp('notes.json', { notes: [note('b', 'B ngoài', { updatedAt: 2000 })] }));
    type('[data-field="title"]', 'B trong');
    click('[data-action="save-note"]');
    await vi.waitFor(() => expect(alert).toHaveBeenCalledTimes(1));
    expect(alert.mock.calls[0][0]).toContain('“B trong”');
    expect(alert.mock.calls[0][0]).toContain('“B ngoài”');
    expect(storedNotes().map((n) => n.title)).toEqual(['B trong']);
  });

  test('a refused save shows the message and keeps every entry; nothing is stored', async () => {
    await startPage();
    click('[data-action="add-note"]');
    click('[data-field-anchor="lunar"]');
    fillForm({ title: 'Tên', body: 'giữ', day: '30', month: '2', year: '2025' });
    await save();
    expect(alert).toHaveBeenCalledExactlyOnceWith('Ngày âm lịch không hợp lệ.');
    expect(storedNotes()).toEqual([]);
    expect(shell.emitted).toEqual([]);
    expect(['title', 'body', 'day'].map((name) => $(`[data-field="${name}"]`).value)).toEqual(['Tên', 'giữ', '30']);
    fillForm({ title: ' ' });
    await save();
    expect(alert).toHaveBeenLastCalledWith('Vui lòng nhập tiêu đề.');
  });

  test.each([
    ['31 in a 30-day solar month passes', { day: '31', month: '4' }, { day: 31, month: 4, year: 2025 }],
    ['empty or zero boxes take 1, 1 and this year', { day: '', month: '0', year: '' }, { day: 1, month: 1, year: 2025 }],
    ['day 30 of lunar month 2 under the solar calendar passes', { day: '30', month: '2', year: '2025' }, { day: 30, month: 2, year: 2025 }],
  ])('%s', async (_name, fields, date) => {
    await startPage();
    click('[data-action="add-note"]');
    fillForm({ title: 'Tên', ...fields });
    await save();
    expect(alert).not.toHaveBeenCalled();
    expect(storedNotes()[0].date).toEqual({ ...date, isLeap: false });
  });

  test('save of a new note stores the entered record, tells all windows and shows its view', async () => {
    await startPage({ notes: [note('x', 'Khác', { updatedAt: 1 })] });
    click('[data-action="add-note"]');
    const id = $('[data-action="save-note"]').dataset.noteId;
    fillForm({ title: '  Sinh nhật mẹ ', body: '', category: 'birthday', icon: '', 'remind-enabled': true, daysBefore: '0', timeOfDay: '', pinned: true });
    choose('[data-field="category"]', 'birthday');
    await save();
    const saved = storedNotes().find((n) => n.id === id);
    expect(saved).toEqual({
      id,
      title: 'Sinh nhật mẹ',
      anchor: 'solar',
      date: { day: 10, month: 2, year: 2025, isLeap: false },
      repeat: 'none',
      category: 'birthday',
      icon: '🎂',
      color: '#2196f3',
      pinned: true,
      archived: false,
      createdAt: NOW.getTime(),
      updatedAt: NOW.getTime(),
      remind: { enabled: true, daysBefore: 0, timeOfDay: '08:00', notified: {} },
    });
    expect(shell.emitted).toEqual(['notes-changed']);
    expect($('[data-note-view]').dataset.noteId).toBe(id);
    expect($('.note-card.active').dataset.noteId).toBe(id);
    expect(listedTitles()).toEqual(['Sinh nhật mẹ', 'Khác']);
    expect($('.notes-topbar-subtitle').textContent).toBe('2 ghi chú đang hoạt động');
    expect($$('.notes-view-value')[3].textContent).toBe('Trước 0 ngày lúc 08:00');
  });

  test('an empty days-before box saves 1; a note without a reminder offers the settings\' days', async () => {
    await startPage({ notes: [note('n', 'Không nhắc')], settings: { theme: 'light', notes: { globalRemindDaysBefore: 5 } } });
    click('.note-card');
    click('[data-action="edit-note"]');
    expect($('[data-field="daysBefore"]').value).toBe('5');
    fillForm({ daysBefore: '' });
    await save();
    expect(storedNotes()[0].remind).toEqual({ enabled: false, daysBefore: 1, timeOfDay: '08:00', notified: {} });
  });

  test('an edit keeps createdAt and the marks, even marks saved by another window since, and unarchives', async () => {
    const stored = note('e', 'Giỗ', {
      archived: true,
      body: 'Mang hoa',
      createdAt: 111,
      updatedAt: 222,
      remind: { enabled: true, daysBefore: 2, timeOfDay: '07:00', notified: { '2025-01-01': true } },
    });
    await startPage({ notes: [stored] });
    // A widget marks a reminder while this window has the notes open.
    const store = [...shell.stores.values()][0];
    store.data.notes[0].remind.notified['2025-02-08'] = true;
    store.revision += 1;

    click('.note-card');
    click('[data-action="edit-note"]');
    expect($('[data-note-form]').dataset.noteNew).toBe('false');
    expect($('.notes-form-hero-title').textContent).toBe('Chỉnh sửa ghi chú');
    expect($$('.notes-form-actions button').map((b) => b.textContent)).toEqual(['Lưu', 'Huỷ', 'Xoá']);
    expect($('[data-field="body"]').value).toBe('Mang hoa');
    fillForm({ title: 'Giỗ ông', body: '' });
    await save();
    const [saved] = storedNotes();
    expect(saved).toMatchObject({ id: 'e', title: 'Giỗ ông', createdAt: 111, updatedAt: NOW.getTime(), archived: false });
    expect(saved.remind.notified).toEqual({ '2025-01-01': true, '2025-02-08': true });
    expect(saved.body).toBeUndefined();
    expect($('.notes-view-body').textContent).toBe('Không có ghi chú thêm.');
    expect(shell.emitted).toEqual(['notes-changed']);
  });

  test('an edit of a note that another window deleted meanwhile keeps the form open and stores nothing', async () => {
    await startPage({ notes: [note('g', 'Đã xoá nơi khác')] });
    click('.note-card');
    click('[data-action="edit-note"]');
    const store = [...shell.stores.values()][0];
    store.data.notes = [];
    store.revision += 1;
    await save();
    expect($('[data-note-form]')).not.toBeNull();
    expect(shell.emitted).toEqual([]);
  });

  test.each([
    ['OK deletes, tells all windows and empties the panel', true],
    ['Cancel keeps the note and the form', false],
  ])('delete: %s', async (_name, answer) => {
    confirm.mockReturnValue(answer);
    await startPage({ notes: [note('d', 'Xoá tôi'), note('k', 'Giữ')] });
    click('.note-card[data-note-id="d"]');
    click('[data-action="edit-note"]');
    click('[data-action="delete-note"]');
    expect(confirm).toHaveBeenCalledExactlyOnceWith('Xoá ghi chú này?');
    await settle();
    await settle();
    expect(storedNotes().map((n) => n.id)).toEqual(answer ? ['k'] : ['d', 'k']);
    expect(shell.emitted).toEqual(answer ? ['notes-changed'] : []);
    expect(listedTitles()).toEqual(answer ? ['Giữ'] : ['Xoá tôi', 'Giữ']);
    expect($('[data-notes-detail]').hidden).toBe(answer);
  });
});

describe('the calendar switch', () => {
  async function formAt(day, month, year) {
    await startPage();
    click('[data-action="add-note"]');
    fillForm({ title: 'Giữ nguyên', body: 'chi tiết', day, month, year, icon: '🎯', 'remind-enabled': true, daysBefore: '4', timeOfDay: '06:15', pinned: true });
    choose('[data-field="repeat"]', 'yearly');
    choose('[data-field="category"]', 'holiday');
    click('[data-color-preset="#8E24AA"]');
    return $('[data-action="save-note"]').dataset.noteId;
  }

  const kept = () => ({
    title: $('[data-field="title"]').value,
    body: $('[data-field="body"]').value,
    repeat: $('[data-field="repeat"]').value,
    category: $('[data-field="category"]').value,
    icon: $('[data-field="icon"]').value,
    color: $('[data-field="color"]').value,
    swatch: $('.notes-color-swatch.active')?.dataset.colorPreset,
    remind: [$('[data-field="remind-enabled"]').checked, $('[data-field="daysBefore"]').value, $('[data-field="timeOfDay"]').value],
    pinned: $('[data-field="pinned"]').checked,
    options: $('[data-remind-options]').hidden,
  });
  const date = () => ['day', 'month', 'year'].map((name) => $(`[data-field="${name}"]`).value);

  test.each([
    ['an ordinary month', ['10', '2', '2025'], ['13', '1', '2025'], false, '10/02/2025 DL'],
    ['the leap sixth month of 2025', ['25', '7', '2025'], ['1', '6', '2025'], true, '25/07/2025 DL'],
    ['before the lunar new year', ['20', '1', '2025'], ['21', '12', '2024'], false, '20/01/2025 DL'],
  ])('%s goes to the lunar calendar and back to the same date', async (_name, solar, lunar, leap, preview) => {
    const id = await formAt(...solar);
    const before = kept();
    click('[data-field-anchor="lunar"]');
    expect(date()).toEqual(lunar);
    expect($('[data-field="isLeap"]').checked).toBe(leap);
    expect($('.notes-form-hero-badge').textContent).toBe('ÂL');
    expect($('[data-field-anchor="lunar"]').classList.contains('active')).toBe(true);
    expect($('[data-preview]').textContent).toBe(preview);
    expect(kept()).toEqual(before);
    expect($('[data-action="save-note"]').dataset.noteId).toBe(id);
    expect($('[data-note-form]').dataset.noteNew).toBe('true');

    click('[data-field-anchor="lunar"]');
    expect(date()).toEqual(lunar);
    click('[data-field-anchor="solar"]');
    expect(date()).toEqual(solar);
    expect($('[data-field="isLeap"]')).toBeNull();
    expect(kept()).toEqual(before);
  });

  test('the pressed button holds the focus in the form drawn again, also when its calendar is already shown', async () => {
    await formAt('10', '2', '2025');
    for (const anchor of ['lunar', 'lunar', 'solar']) {
      const pressed = $(`[data-field-anchor="${anchor}"]`);
      pressed.focus();
      click(`[data-field-anchor="${anchor}"]`);
      const held = document.activeElement;
      expect([held.dataset.fieldAnchor, held.classList.contains('active'), held.isConnected]).toEqual([anchor, true, true]);
    }
    expect($('[data-field="title"]').value).toBe('Giữ nguyên');
  });

  test('an impossible lunar date keeps its numbers going solar; ticking leap updates the preview', async () => {
    await formAt('1', '5', '2025');
    click('[data-field-anchor="lunar"]');
    fillForm({ day: '1', month: '6', year: '2025' });
    expect($('[data-preview]').textContent).toBe('25/06/2025 DL');
    fillForm({ isLeap: true });
    expect($('[data-preview]').textContent).toBe('25/07/2025 DL');
    fillForm({ day: '30' });
    expect($('[data-preview]').textContent).toBe('Ngày âm không hợp lệ');
    click('[data-field-anchor="solar"]');
    expect(date()).toEqual(['30', '6', '2025']);
  });

  test('a lunar yearly note saved from the form', async () => {
    const id = await formAt('25', '7', '2025');
    click('[data-field-anchor="lunar"]');
    await save();
    expect(storedNotes()[0]).toMatchObject({
      id,
      anchor: 'lunar',
      date: { day: 1, month: 6, year: 2025, isLeap: true },
      repeat: 'yearly',
      category: 'holiday',
      icon: '🎯',
      color: '#8e24aa',
      pinned: true,
      body: 'chi tiết',
      remind: { enabled: true, daysBefore: 4, timeOfDay: '06:15', notified: {} },
    });
    expect($$('.notes-view-value').map((v) => v.textContent)).toEqual([
      '01/06/2025 ÂL nhuận',
      '25/07/2025 DL',
      'Hằng năm',
      'Trước 4 ngày lúc 06:15',
    ]);
  });
});

describe('a note named by a widget', () => {
  const NOTES = [note('w', 'Từ widget'), note('z', 'Khác')];

  test('the key at start shows the note and is removed', async () => {
    localStorage.setItem('qev-open-note-id', 'w');
    await startPage({ notes: NOTES });
    expect($('[data-note-view]').dataset.noteId).toBe('w');
    expect($('.note-card.active').dataset.noteId).toBe('w');
    expect(localStorage.getItem('qev-open-note-id')).toBeNull();
  });

  test('a key naming no note leaves the panel empty and is removed all the same', async () => {
    localStorage.setItem('qev-open-note-id', 'gone');
    await startPage({ notes: NOTES });
    expect($('[data-notes-detail]').hidden).toBe(true);
    expect(localStorage.getItem('qev-open-note-id')).toBeNull();
  });

  test('notes-open-note shows the note and leaves the key to the refresh that follows', async () => {
    await startPage({ notes: NOTES });
    localStorage.setItem('qev-open-note-id', 'z');
    await fire('notes-open-note', { noteId: 'z' });
    expect($('[data-note-view]').dataset.noteId).toBe('z');
    expect(localStorage.getItem('qev-open-note-id')).toBe('z');
    await fire('notes-refresh', null);
    expect($('[data-note-view]').dataset.noteId).toBe('z');
    expect(localStorage.getItem('qev-open-note-id')).toBeNull();
  });

  test('notes-open-note on an empty page draws it first; the focus guard draws only an empty page', async () => {
    await startPage({ notes: NOTES });
    click('.note-card[data-note-id="z"]');
    window.dispatchEvent(new Event('focus'));
    expect($('[data-note-view]').dataset.noteId).toBe('z');

    $('#app').innerHTML = '';
    await fire('notes-open-note', { noteId: 'w' });
    expect($('[data-note-view]').dataset.noteId).toBe('w');
    $('#app').innerHTML = '';
    window.dispatchEvent(new Event('pageshow'));
    expect(listedTitles()).toEqual(['Từ widget', 'Khác']);
  });
});

describe('a list of thousands of notes', () => {
  const LIST_HEIGHT = 300;
  const ROW_HEIGHT = 55;
  // Note i was changed at i; every 500th from 7 is pinned, every 1000th from 1 archived.
  const MANY = Array.from({ length: 3000 }, (_, i) =>
    note(`n${i}`, `Ghi chú số ${i}`, { updatedAt: i, pinned: i % 500 === 7, archived: i % 1000 === 1 }),
  );
  MANY[0].title = '<img src=x onerror="alert(1)"> & cuối';
  const byNumber = (a, b) => b - a;
  const pinnedFirst = [
    ...[7, 507, 1007, 1507, 2007, 2507].sort(byNumber),
    ...MANY.map((_, i) => i).filter((i) => i % 500 !== 7).sort(byNumber),
  ];
  const titleOf = (i) => MANY[i].title;

  // happy-dom lays nothing out: the list and its rows get the sizes a window gives them.
  function layOut() {
    const sized = (name, size) =>
      vi.spyOn(window.HTMLElement.prototype, name, 'get').mockImplementation(function () {
        return size(this);
      });
    sized('clientHeight', (element) => (element.matches('[data-notes-list]') ? LIST_HEIGHT : 0));
    sized('offsetHeight', (element) => (element.classList.contains('note-card') ? ROW_HEIGHT : 0));
  }

  function scrollListTo(top) {
    const list = $('[data-notes-list]');
    list.scrollTop = top;
    list.dispatchEvent(new Event('scroll'));
  }
  const scrollToEnd = () => scrollListTo(MANY.length * ROW_HEIGHT);
  const rowPlaces = () => $$('.note-card').map((row) => [row.querySelector('.note-card-title').textContent, row.style.top]);
  const placesOf = (order, from, to) => order.slice(from, to).map((i, k) => [titleOf(i), `${(from + k) * ROW_HEIGHT}px`]);

  test('draws only the rows in view, each at its place in the order of all notes, wherever it is scrolled', async () => {
    layOut();
    await startPage({ notes: MANY });
    expect($('.notes-topbar-subtitle').textContent).toBe('2997 ghi chú đang hoạt động');
    expect($('.notes-list-track').style.height).toBe(`${MANY.length * ROW_HEIGHT}px`);
    const drawn = $$('.note-card').length;
    expect(drawn).toBeLessThan(30);
    expect(rowPlaces()).toEqual(placesOf(pinnedFirst, 0, drawn));

    scrollListTo(1000 * ROW_HEIGHT);
    // A run of rows in their order that holds the six in view.
    const shown = rowPlaces();
    const first = Number.parseInt(shown[0][1], 10) / ROW_HEIGHT;
    expect(shown).toEqual(placesOf(pinnedFirst, first, first + shown.length));
    expect(first).toBeLessThanOrEqual(1000);
    expect(first + shown.length).toBeGreaterThanOrEqual(1000 + Math.ceil(LIST_HEIGHT / ROW_HEIGHT));
    expect(shown.length).toBeLessThan(30);

    // The last row, escaped as every row is, and a redraw in another order at the same place.
    scrollToEnd();
    expect(rowPlaces().at(-1)).toEqual([MANY[0].title, `${(MANY.length - 1) * ROW_HEIGHT}px`]);
    expect($('.notes-list img')).toBeNull();
    choose('[data-notes-sort]', 'oldest');
    expect(rowPlaces().at(-1)).toEqual(['Ghi chú số 2999', `${(MANY.length - 1) * ROW_HEIGHT}px`]);

    // A search that leaves a few notes shows them all from the top, though the list was scrolled.
    choose('[data-notes-sort]', 'pinned');
    type('[data-notes-search]', 'số 299');
    expect(rowPlaces()).toEqual(placesOf([2999, 2998, 2997, 2996, 2995, 2994, 2993, 2992, 2991, 2990, 299], 0, 11));
    type('[data-notes-search]', 'không có');
    expect($('.notes-empty').textContent).toBe('Chưa có ghi chú nào. Bấm [+ Thêm] để bắt đầu.');
  });

  test('a search redraws only the rows whose note or place changed, and shows the right ones at their places', async () => {
    layOut();
    await startPage({ notes: MANY });
    const store = await import('../../web/src/notes-store.js');
    scrollListTo(1000 * ROW_HEIGHT);
    const before = $$('.note-card');
    const placesBefore = rowPlaces();
    // Only the note at the very end leaves: the rows in view stay, element for element.
    type('[data-notes-search]', 'ghi chú số');
    expect(rowPlaces()).toEqual(placesBefore);
    expect($$('.note-card').every((row, i) => row === before[i])).toBe(true);

    const order = pinnedFirst.filter((i) => titleOf(i).includes('số 1'));
    for (const [search, expected] of [['SỐ 1', order], ['ghi chú số', pinnedFirst.filter((i) => i !== 0)]]) {
      type('[data-notes-search]', search);
      const shown = rowPlaces();
      const first = Number.parseInt(shown[0][1], 10) / ROW_HEIGHT;
      expect(shown, search).toEqual(placesOf(expected, first, first + shown.length));
      expect(first + shown.length, search).toBeGreaterThanOrEqual(Math.min(expected.length, 1000 + LIST_HEIGHT / ROW_HEIGHT));
      expect($('.notes-list-track').style.height).toBe(`${expected.length * ROW_HEIGHT}px`);
    }

    // The newest of the pinned notes, changed, stays first: its row alone is drawn again.
    scrollListTo(0);
    const top = $$('.note-card');
    await store.updateNote('n2507', { title: 'Ghi chú số 2507 đã sửa' });
    await settle();
    const after = $$('.note-card');
    expect(after.map((row) => row.dataset.noteId)).toEqual(top.map((row) => row.dataset.noteId));
    expect(after[0]).not.toBe(top[0]);
    expect(after[0].querySelector('.note-card-title').textContent).toBe('Ghi chú số 2507 đã sửa');
    expect(after.slice(1).every((row, i) => row === top[i + 1])).toBe(true);
  });

  test('a row far down stays marked when it is drawn again after scrolling, a search and a save', async () => {
    layOut();
    await startPage({ notes: MANY });
    scrollToEnd();
    click('.note-card[data-note-id="n5"]');
    expect($('[data-note-view]').dataset.noteId).toBe('n5');
    expect($$('.note-card.active').map((row) => row.dataset.noteId)).toEqual(['n5']);

    scrollListTo(0);
    expect($$('.note-card.active')).toEqual([]);
    scrollToEnd();
    expect($$('.note-card.active').map((row) => row.dataset.noteId)).toEqual(['n5']);

    type('[data-notes-search]', 'số 5');
    scrollToEnd();
    expect(listedTitles().at(-1)).toBe('Ghi chú số 5');
    expect($$('.note-card.active').map((row) => row.dataset.noteId)).toEqual(['n5']);

    click('[data-action="edit-note"]');
    $('[data-field="title"]').value = 'Ghi chú số 5 đã sửa';
    click('[data-action="save-note"]');
    await vi.waitFor(() => expect(storedNotes().find((stored) => stored.id === 'n5').title).toBe('Ghi chú số 5 đã sửa'));
    await settle();
    // Saved, it is the newest: the list, still searched, shows it at the top, marked.
    scrollListTo(0);
    expect(listedTitles()[1]).toBe('Ghi chú số 5 đã sửa');
    expect($$('.note-card.active').map((row) => row.dataset.noteId)).toEqual(['n5']);
  });
});
