import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { resetPage } from './bridge-stand-in.js';

// The widget reads its notes from the page's copy of the store; here that copy is a plain list, and
// the occurrence rules are the real ones.
const fake = vi.hoisted(() => ({ notes: [], calls: [], handlers: new Map(), fail: new Set(), storageAtOpen: undefined }));

vi.mock('../../web/src/notes-store.js', async (importOriginal) => ({
  ...(await importOriginal()),
  getNotes: () => [...fake.notes],
}));

vi.mock('../../web/src/bridge.js', async () =>
  (await import('./bridge-stand-in.js')).bridgeStandIn(fake, (command) => {
    if (command === 'open_notes_window') fake.storageAtOpen = window.localStorage.getItem('qev-open-note-id');
    if (fake.fail.has(command)) return Promise.reject(`${command} refused`);
    if (command === 'load_app_settings' || command === 'update_app_settings') return fake.settings ?? {};
    return null;
  }),
);

const TODAY = new Date(2025, 5, 7, 10, 0); // Saturday 7 June 2025

let nextUpdatedAt = 100;
async function note(id, fields = {}) {
  const { normalizeNote } = await import('../../web/src/note-record.js');
  return normalizeNote({ id, title: `Ghi chú ${id}`, date: { day: 7, month: 6, year: 2025 }, updatedAt: nextUpdatedAt--, ...fields });
}

const reminder = (daysBefore, enabled = true) => ({ enabled, daysBefore, timeOfDay: '08:00', notified: {} });

async function loadWidget(notes) {
  fake.notes = await Promise.all(notes);
  vi.resetModules();
  return {
    notes: await import('../../web/src/widget-notes.js'),
    layouts: await import('../../web/src/widget-layouts.js'),
    theme: await import('../../web/src/theme.js'),
  };
}

function parse(markup) {
  const holder = document.createElement('div');
  holder.innerHTML = markup;
  return holder;
}

const callsOf = (command) => fake.calls.filter(([name]) => name === command).map(([, args]) => args);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const cellOf = (root, day, month) => root.querySelector(`.mc-cell[data-day="${day}"][data-month="${month}"]`);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(TODAY);
  resetPage(fake, { appClass: 'widget-base' });
  fake.fail.clear();
  fake.settings = {};
  fake.storageAtOpen = undefined;
  window.localStorage.clear();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('escaping', () => {
  test.each([
    ['a & b', 'a &amp; b', 'a &amp; b'],
    ['&lt;', '&amp;lt;', '&amp;lt;'],
    ['<script>"x"</script>', '&lt;script&gt;&quot;x&quot;&lt;/script&gt;', '&lt;script&gt;&quot;x&quot;&lt;/script&gt;'],
    ["it's", "it's", 'it&#39;s'],
  ])('%j', async (text, html, attr) => {
    const { notes } = await loadWidget([]);
    expect(notes.escapeText(text)).toBe(html);
    expect(notes.escapeAttr(text)).toBe(attr);
  });

  test('a title and an id with markup are shown and passed on as typed', async () => {
    const title = `<b>Họp</b> & "lớp" 'A' <script>window.hit = 1</script>`;
    const id = `x"'<i>&`;
    const { notes, layouts } = await loadWidget([note(id, { title, icon: '<', remind: reminder(0) })]);
    for (const markup of [layouts.renderDayCard(), layouts.renderCompactCard(), layouts.renderMonthCard()]) {
      const card = parse(markup);
      expect(card.querySelector('b, i, script')).toBeNull();
      for (const opener of card.querySelectorAll('[data-open-note-id]')) expect(opener.getAttribute('data-open-note-id')).toBe(id);
      for (const titled of card.querySelectorAll('.cc-note-badge, .day-reminder-bell, .cc-reminder-bell')) expect(titled.title).toBe(title);
    }
    expect(parse(layouts.renderDayCard()).querySelector('.day-notes-preview').textContent).toBe(`< ${title}`);

    const cell = document.createElement('div');
    notes.showNotesPopup(2025, 6, 7, cell);
    const popup = document.querySelector('.notes-popup');
    expect(popup.querySelector('b, i, script')).toBeNull();
    expect(popup.querySelector('.notes-popup-title').textContent).toBe(title);
    expect(popup.querySelector('.notes-popup-item').getAttribute('data-popup-note-id')).toBe(id);
  });
});

describe("today's badges", () => {
  test('count and first note, pinned first, archived left out', async () => {
    const { layouts } = await loadWidget([
      note('newest', { icon: '🎂', updatedAt: 9 }),
      note('pinned', { title: 'Ghim', pinned: true, updatedAt: 1 }),
      note('archived', { archived: true, pinned: true }),
      note('tomorrow', { date: { day: 8, month: 6, year: 2025 } }),
    ]);
    const day = parse(layouts.renderDayCard());
    const badge = day.querySelector('.day-lunar-box + .day-notes-badge');
    expect(badge.getAttribute('data-open-note-id')).toBe('pinned');
    expect(badge.querySelector('.day-notes-count').textContent).toBe('Hôm nay (2)');
    expect(badge.querySelector('.day-notes-preview').textContent).toBe('📌 Ghim');

    const bar = parse(layouts.renderCompactCard());
    const count = bar.querySelector('.cc-solar + .cc-note-badge');
    expect([count.textContent, count.title, count.getAttribute('data-open-note-id')]).toEqual(['2', 'Ghim', 'pinned']);
  });

  test('a day without notes, or with archived ones only, has no badge', async () => {
    const { layouts } = await loadWidget([note('archived', { archived: true })]);
    expect(parse(layouts.renderDayCard()).querySelector('.day-notes-badge')).toBeNull();
    expect(parse(layouts.renderCompactCard()).querySelector('.cc-note-badge')).toBeNull();
  });
});

describe('month cell marks', () => {
  test('outline and dot on every cell with notes, in the colour of the first note that has one', async () => {
    const { layouts } = await loadWidget([
      note('plain-first', { date: { day: 10, month: 6, year: 2025 }, updatedAt: 9 }),
      note('coloured-second', { date: { day: 10, month: 6, year: 2025 }, color: '#E91E63', updatedAt: 1 }),
      note('no-colour', { date: { day: 11, month: 6, year: 2025 } }),
      // 1 June 2025 is a Sunday outside the grid's first week; 1 July is in a trailing cell
      note('next-month', { date: { day: 1, month: 7, year: 2025 }, color: '#00aa00' }),
      note('archived', { date: { day: 12, month: 6, year: 2025 }, archived: true, color: '#123456' }),
    ]);
    const card = parse(layouts.renderMonthCard());
    const dotOf = (day, month) => cellOf(card, day, month).querySelector('.mc-note-dot');

    expect(cellOf(card, 10, 6).className).toBe('mc-cell mc-has-note');
    expect(cellOf(card, 10, 6).lastElementChild).toBe(dotOf(10, 6));
    expect(dotOf(10, 6).title).toBe('Có ghi chú');
    expect(dotOf(10, 6).getAttribute('style')).toContain('#E91E63');
    expect(dotOf(11, 6).getAttribute('style')).toContain('var(--qev-primary)');
    expect(cellOf(card, 1, 7).className).toBe('mc-cell mc-other mc-has-note');
    expect(dotOf(1, 7)).not.toBeNull();
    expect(cellOf(card, 12, 6).className).toBe('mc-cell');
    expect(dotOf(12, 6)).toBeNull();
    expect(card.querySelectorAll('.mc-has-note')).toHaveLength(3);
  });

  test('every drawing after a change of the notes shows the notes as they are now', async () => {
    const { layouts } = await loadWidget([note('moved', { date: { day: 10, month: 6, year: 2025 }, remind: reminder(0) })]);
    const marked = () => [...parse(layouts.renderMonthCard()).querySelectorAll('.mc-has-note')].map((cell) => cell.dataset.day);
    const badge = () => parse(layouts.renderDayCard()).querySelector('.day-notes-count')?.textContent ?? null;
    expect(marked()).toEqual(['10']);
    expect(badge()).toBeNull();

    // The store client changes a note by replacing its record.
    fake.notes = [{ ...fake.notes[0], date: { day: 7, month: 6, year: 2025 } }, await note('added', { date: { day: 20, month: 6, year: 2025 } })];
    expect(marked()).toEqual(['7', '20']);
    expect(badge()).toBe('Hôm nay (1)');
    expect(parse(layouts.renderDayCard()).querySelector('.day-reminder-bell')).not.toBeNull();

    fake.notes = fake.notes.slice(1);
    expect(marked()).toEqual(['20']);
    expect(badge()).toBeNull();
    expect(parse(layouts.renderDayCard()).querySelector('.day-reminder-bell')).toBeNull();
  });
});

describe('reminder bell', () => {
  test.each([
    // a note of 10 June rings three days before, on 7 June
    ['3 days before a note of 10 June', { date: { day: 10, month: 6, year: 2025 }, remind: reminder(3) }, true],
    ['on the day of a note of today', { remind: reminder(0) }, true],
    ['0 days before a note of 10 June', { date: { day: 10, month: 6, year: 2025 }, remind: reminder(0) }, false],
    ['a reminder switched off', { remind: reminder(0, false) }, false],
    ['a note without reminder', {}, false],
    ['an archived note', { remind: reminder(0), archived: true }, false],
    // the form allows 30 days ahead
    ['30 days before a note of 7 July', { date: { day: 7, month: 7, year: 2025 }, remind: reminder(30) }, true],
  ])('%s: bell %s', async (_, fields, shown) => {
    const { layouts } = await loadWidget([note('n', fields)]);
    const day = parse(layouts.renderDayCard());
    const month = parse(layouts.renderMonthCard());
    const bar = parse(layouts.renderCompactCard());
    expect(day.querySelector('.day-card > .day-reminder-bell') !== null).toBe(shown);
    expect(month.querySelector('.mc-footer-actions > .mc-today + .day-reminder-bell') !== null).toBe(shown);
    expect(bar.querySelector('.cc-main > .cc-lunar + .cc-reminder-bell') !== null).toBe(shown);
  });

  test('two reminders: the count, the first note, its seen key, and rest once that one is seen', async () => {
    const { layouts } = await loadWidget([
      note('second', { remind: reminder(0), updatedAt: 5 }),
      note('first', { title: 'Đầu tiên', date: { day: 9, month: 6, year: 2025 }, remind: reminder(2), updatedAt: 9 }),
    ]);
    const bell = parse(layouts.renderDayCard()).querySelector('.day-reminder-bell');
    expect(bell.className).toBe('day-reminder-bell day-reminder-bell-alert');
    expect(bell.type).toBe('button');
    expect(bell.getAttribute('data-open-note-id')).toBe('first');
    expect(bell.getAttribute('data-reminder-seen-key')).toBe('qev-reminder-seen:first:2025-06-07');
    expect(bell.title).toBe('Đầu tiên');
    expect([...bell.children].map((child) => [child.tagName, child.textContent])).toEqual([
      ['SPAN', '🔔'],
      ['EM', '2'],
    ]);
    expect(parse(layouts.renderCompactCard()).querySelector('.cc-reminder-bell').className).toBe('cc-reminder-bell cc-reminder-bell-alert');

    // only "true" counts, and only the first note's entry of today
    for (const [key, value, seen] of [
      ['qev-reminder-seen:second:2025-06-07', 'true', false],
      ['qev-reminder-seen:first:2025-06-06', 'true', false],
      ['qev-reminder-seen:first:2025-06-07', 'yes', false],
      ['qev-reminder-seen:first:2025-06-07', 'true', true],
    ]) {
      window.localStorage.clear();
      window.localStorage.setItem(key, value);
      expect(parse(layouts.renderDayCard()).querySelector('.day-reminder-bell').className).toBe(seen ? 'day-reminder-bell' : 'day-reminder-bell day-reminder-bell-alert');
      expect(parse(layouts.renderCompactCard()).querySelector('.cc-reminder-bell').className).toBe(seen ? 'cc-reminder-bell' : 'cc-reminder-bell cc-reminder-bell-alert');
    }
    expect(parse(layouts.renderDayCard()).querySelector('.day-reminder-bell > em').textContent).toBe('2');
  });

  test('storage that cannot be read keeps the bell swinging', async () => {
    const { notes } = await loadWidget([]);
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(notes.isReminderSeen('n', 2025, 6, 7)).toBe(false);
  });
});

describe('opening a note', () => {
  test('a bell click marks it seen, re-draws at rest, writes the id before the command and sends the event after it', async () => {
    const { notes, layouts } = await loadWidget([note('a', { remind: reminder(0) }), note('b', { remind: reminder(0) })]);
    const redraw = () => layouts.renderWidget(layouts.getLayout());
    redraw();
    const bell = document.querySelector('#app .day-reminder-bell');
    expect(bell.classList.contains('day-reminder-bell-alert')).toBe(true);

    expect(notes.handleNotesClick(bell.querySelector('span'), 'day', redraw)).toBe(true);
    expect(window.localStorage.getItem('qev-reminder-seen:a:2025-06-07')).toBe('true');
    expect(window.localStorage.getItem('qev-reminder-seen:b:2025-06-07')).toBeNull();
    expect(document.querySelector('#app .day-reminder-bell').className).toBe('day-reminder-bell');
    await settle();
    expect(fake.storageAtOpen).toBe('a');
    expect(fake.calls.map(([name]) => name)).toEqual(['open_notes_window', 'plugin:event|emit_to']);
    expect(callsOf('plugin:event|emit_to')).toEqual([{ target: 'notes', event: 'notes-open-note', payload: { noteId: 'a' } }]);
  });

  test('a badge click opens its note without touching any seen entry', async () => {
    const { notes, layouts } = await loadWidget([note('a', { remind: reminder(0) })]);
    const redraw = vi.fn();
    const badge = parse(layouts.renderDayCard()).querySelector('.day-notes-badge .day-notes-preview');
    notes.handleNotesClick(badge, 'day', redraw);
    await settle();
    expect(redraw).not.toHaveBeenCalled();
    expect(window.localStorage.length).toBe(1);
    expect(callsOf('plugin:event|emit_to')).toEqual([{ target: 'notes', event: 'notes-open-note', payload: { noteId: 'a' } }]);
  });

  test('a failed command sends no event, keeps the id for the notes page and answers false', async () => {
    const { notes } = await loadWidget([]);
    fake.fail.add('open_notes_window');
    expect(await notes.openNotes('a')).toBe(false);
    expect(window.localStorage.getItem('qev-open-note-id')).toBe('a');
    expect(callsOf('plugin:event|emit_to')).toEqual([]);
  });

  test('without a note the window opens and nothing is written or sent', async () => {
    const { notes } = await loadWidget([]);
    window.localStorage.setItem('qev-open-note-id', 'older');
    expect(await notes.openNotes()).toBe(true);
    expect(window.localStorage.getItem('qev-open-note-id')).toBe('older');
    expect(fake.calls.map(([name]) => name)).toEqual(['open_notes_window']);
  });

  test('an event that cannot be delivered is ignored', async () => {
    const { notes } = await loadWidget([]);
    fake.fail.add('plugin:event|emit_to');
    expect(await notes.openNotes('a')).toBe(true);
  });
});

describe('notes popup', () => {
  const POPUP = { width: 220, height: 120 };
  let frames;

  // happy-dom lays nothing out: the cell has the given box, the popup its fixed size where its style
  // puts it, and the window the given viewport.
  function layOut(viewport) {
    frames = [];
    vi.stubGlobal('requestAnimationFrame', (callback) => frames.push(callback));
    vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(viewport.width);
    vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(viewport.height);
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function () {
      if (this.classList.contains('notes-popup')) {
        const left = parseFloat(this.style.left);
        const top = parseFloat(this.style.top);
        return { left, top, right: left + POPUP.width, bottom: top + POPUP.height, ...POPUP };
      }
      const box = this._box ?? { left: 0, top: 0, width: 0, height: 0 };
      return { ...box, right: box.left + box.width, bottom: box.top + box.height };
    });
  }

  function cellAt(left, top) {
    const cell = document.createElement('div');
    cell._box = { left, top, width: 50, height: 40 };
    return cell;
  }

  const placed = () => {
    const { left, top } = document.querySelector('.notes-popup').style;
    return [left, top];
  };

  test('lists the first three of five notes in the day order, with the count of the rest', async () => {
    const { notes } = await loadWidget([
      note('n1', { updatedAt: 1 }),
      note('n2', { updatedAt: 2, icon: '🎂' }),
      note('n3', { updatedAt: 3 }),
      note('n4', { updatedAt: 4 }),
      note('n5', { updatedAt: 5, pinned: true }),
      note('other-day', { date: { day: 8, month: 6, year: 2025 } }),
    ]);
    layOut({ width: 420, height: 340 });
    notes.showNotesPopup(2025, 6, 7, cellAt(10, 50));

    const popup = document.querySelector('body > .notes-popup[data-notes-popup=""]');
    expect(document.body.lastElementChild).toBe(popup);
    expect(popup.previousElementSibling.className).toBe('notes-popup-backdrop');
    expect(popup.querySelector('.notes-popup-date').textContent).toBe('07/06/2025 (+2 ghi chú)');
    const items = [...popup.querySelectorAll('button.notes-popup-item')];
    expect(items.map((item) => item.getAttribute('data-popup-note-id'))).toEqual(['n5', 'n4', 'n3']);
    expect(items.map((item) => [item.type, item.title])).toEqual(Array(3).fill(['button', 'Mở ghi chú này']));
    expect(items[0].querySelector('.notes-popup-icon').textContent).toBe('📌');
    expect(items[0].querySelector('.notes-popup-title').textContent).toBe('Ghi chú n5');
  });

  test('a day with up to three notes has no count; a day without notes opens nothing', async () => {
    const { notes } = await loadWidget([note('n1'), note('n2'), note('n3')]);
    layOut({ width: 420, height: 340 });
    notes.showNotesPopup(2025, 6, 7, cellAt(10, 50));
    expect(document.querySelector('.notes-popup-date').textContent).toBe('07/06/2025');
    notes.showNotesPopup(2025, 6, 9, cellAt(10, 50));
    expect(document.querySelector('.notes-popup, .notes-popup-backdrop')).toBeNull();
  });

  test.each([
    ['fits below the cell', { left: 60, top: 100 }, ['60px', '144px'], ['60px', '144px']],
    // right edge 380 + 220 > 420: ends 8 px before it
    ['moves left at the right edge', { left: 380, top: 100 }, ['380px', '144px'], ['192px', '144px']],
    // bottom 284 + 4 + 120 > 340: opens above the cell
    ['opens above at the bottom edge', { left: 60, top: 244 }, ['60px', '288px'], ['60px', '120px']],
    ['both', { left: 380, top: 244 }, ['380px', '288px'], ['192px', '120px']],
  ])('%s', async (_, box, first, settled) => {
    const { notes } = await loadWidget([note('n1')]);
    layOut({ width: 420, height: 340 });
    notes.showNotesPopup(2025, 6, 7, cellAt(box.left, box.top));
    expect(placed()).toEqual(first);
    frames.forEach((frame) => frame());
    expect(placed()).toEqual(settled);
  });

  test('a frame after the popup closed moves nothing', async () => {
    const { notes } = await loadWidget([note('n1')]);
    layOut({ width: 420, height: 340 });
    notes.showNotesPopup(2025, 6, 7, cellAt(380, 244));
    notes.closeNotesPopup();
    expect(() => frames.forEach((frame) => frame())).not.toThrow();
  });

  test('an item opens its note and closes; the backdrop and every drawing close it; one popup at a time', async () => {
    const { notes, layouts } = await loadWidget([note('n1'), note('n2', { date: { day: 8, month: 6, year: 2025 } })]);
    layOut({ width: 420, height: 340 });
    notes.showNotesPopup(2025, 6, 7, cellAt(10, 50));
    notes.showNotesPopup(2025, 6, 8, cellAt(60, 50));
    expect(document.querySelectorAll('.notes-popup')).toHaveLength(1);
    expect(document.querySelectorAll('.notes-popup-backdrop')).toHaveLength(1);

    document.querySelector('.notes-popup-date').click();
    expect(document.querySelector('.notes-popup')).not.toBeNull();
    document.querySelector('.notes-popup-title').click();
    expect(document.querySelector('.notes-popup, .notes-popup-backdrop')).toBeNull();
    await settle();
    expect(callsOf('plugin:event|emit_to')).toEqual([{ target: 'notes', event: 'notes-open-note', payload: { noteId: 'n2' } }]);

    notes.showNotesPopup(2025, 6, 7, cellAt(10, 50));
    document.querySelector('.notes-popup-backdrop').click();
    expect(document.querySelector('.notes-popup, .notes-popup-backdrop')).toBeNull();

    notes.showNotesPopup(2025, 6, 7, cellAt(10, 50));
    layouts.renderWidget('month');
    expect(document.querySelector('.notes-popup, .notes-popup-backdrop')).toBeNull();
  });

  test('a cell click opens the popup of its date in the month layout only, and not while locked', async () => {
    const { layouts, theme } = await loadWidget([note('n1', { date: { day: 1, month: 7, year: 2025 } })]);
    const startup = await import('../../web/src/widget-startup.js');
    layOut({ width: 420, height: 340 });
    await theme.initSettings('main');
    const app = document.getElementById('app');
    app.addEventListener('click', startup.handleWidgetClick);

    layouts.setLayout('month');
    layouts.renderWidget('month');
    cellOf(app, 1, 7).querySelector('.mc-lunar').click();
    expect(document.querySelector('.notes-popup-item').getAttribute('data-popup-note-id')).toBe('n1');

    layouts.setLayout('day');
    layouts.renderWidget('day');
    app.insertAdjacentHTML('beforeend', '<div class="mc-cell" data-day="1" data-month="7" data-year="2025"></div>');
    app.lastElementChild.click();
    expect(document.querySelector('.notes-popup')).toBeNull();

    fake.settings = { locked: true };
    await theme.initSettings('main');
    layouts.setLayout('month');
    layouts.renderWidget('month');
    cellOf(app, 1, 7).click();
    expect(document.querySelector('.notes-popup')).toBeNull();
    app.removeEventListener('click', startup.handleWidgetClick);
  });
});
