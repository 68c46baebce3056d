import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

// The widget page talks to the shell only through bridge.js; every call lands in `shell.invoke`.
const shell = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock('../../web/src/bridge.js', () => ({
  invoke: shell.invoke,
  listen: vi.fn(() => Promise.resolve(() => {})),
  emit: vi.fn(),
  emitTo: vi.fn(),
  currentLabel: () => 'main',
}));

// The page module keeps its layout and month shown for its whole life, and takes the month shown from
// the clock when it loads: every test loads a fresh copy at a chosen moment.
async function loadPageAt(moment) {
  vi.setSystemTime(moment);
  vi.resetModules();
  const page = await import('../../web/src/main.js');
  const theme = await import('../../web/src/theme.js');
  return { page, theme };
}

// A shell whose settings commands answer with the given stored settings.
function answerSettings(stored = {}) {
  shell.invoke.mockImplementation((command) =>
    command === 'load_app_settings' || command === 'update_app_settings' ? Promise.resolve(stored) : Promise.resolve(null),
  );
}

// Loads stored settings into the page's settings client, as the start-up does.
async function storeSettings(theme, stored) {
  answerSettings(stored);
  vi.spyOn(console, 'log').mockImplementation(() => {});
  await theme.initSettings('main');
}

function parse(markup) {
  const holder = document.createElement('div');
  holder.innerHTML = markup;
  return holder;
}

const text = (root, selector) => root.querySelector(selector)?.textContent;
const cellOf = (root, day, month) => root.querySelector(`.mc-cell[data-day="${day}"][data-month="${month}"]`);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  shell.invoke.mockReset();
  answerSettings();
  document.body.innerHTML = '<main id="app" class="widget-base"></main>';
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('buildMonthGrid', () => {
  const iso = ({ year, month, day }) => `${year}-${String(month).padStart(2, '0')}-${String(day).padStart(2, '0')}`;

  test.each([
    // the 1st is a Sunday: a whole leading week
    ['June 2025', 2025, 6, { leading: 6, days: 30, first: '2025-05-26', firstTrailing: '2025-07-01', last: '2025-07-06' }],
    // the 1st is a Monday: no leading cell
    ['September 2025', 2025, 9, { leading: 0, days: 30, first: '2025-09-01', firstTrailing: '2025-10-01', last: '2025-10-12' }],
    // 28 days from a Monday: the last two rows are all March
    ['February 2027', 2027, 2, { leading: 0, days: 28, first: '2027-02-01', firstTrailing: '2027-03-01', last: '2027-03-14' }],
    // the months before and after lie in other years
    ['January 2026', 2026, 1, { leading: 3, days: 31, first: '2025-12-29', firstTrailing: '2026-02-01', last: '2026-02-08' }],
    ['December 2025', 2025, 12, { leading: 0, days: 31, first: '2025-12-01', firstTrailing: '2026-01-01', last: '2026-01-11' }],
  ])('%s', async (_, year, month, expected) => {
    const { page } = await loadPageAt(new Date(2026, 1, 17, 9, 30));
    const cells = page.buildMonthGrid(year, month);

    expect(cells).toHaveLength(42);
    expect(iso(cells[0])).toBe(expected.first);
    expect(iso(cells[41])).toBe(expected.last);
    const current = cells.filter((cell) => cell.isCurrentMonth);
    expect(current.map((cell) => cell.day)).toEqual(Array.from({ length: expected.days }, (_, i) => i + 1));
    expect(cells.findIndex((cell) => cell.isCurrentMonth)).toBe(expected.leading);
    expect(iso(cells[expected.leading + expected.days])).toBe(expected.firstTrailing);
    cells.forEach((cell, index) => {
      expect(cell.dayOfWeek).toBe(new Date(cell.year, cell.month - 1, cell.day).getDay());
      // Monday first: the column gives the weekday
      expect(cell.dayOfWeek).toBe((index + 1) % 7);
    });
  });

  test.each([
    ['today in the month shown', new Date(2025, 5, 18, 23, 59), 2025, 6, ['2025-06-18']],
    ['today in a trailing cell', new Date(2025, 6, 3, 0, 0), 2025, 6, ['2025-07-03']],
    ['today in a leading cell', new Date(2025, 4, 27, 12, 0), 2025, 6, ['2025-05-27']],
    ['today outside the grid', new Date(2026, 1, 17, 9, 30), 2025, 6, []],
    ['the same day of another year', new Date(2026, 5, 18, 9, 30), 2025, 6, []],
  ])('marks %s', async (_, now, year, month, expected) => {
    const { page } = await loadPageAt(now);
    expect(page.buildMonthGrid(year, month).filter((cell) => cell.isToday).map(iso)).toEqual(expected);
  });
});

describe('lunarSpecialLabel', () => {
  test.each([
    [{ day: 1, month: 1, monthLength: 30, isLeap: false }, 'Mùng 1 ÂL · Tết Nguyên đán'],
    [{ day: 3, month: 1, monthLength: 30, isLeap: false }, 'Tết Nguyên đán'],
    [{ day: 4, month: 1, monthLength: 30, isLeap: false }, ''],
    [{ day: 15, month: 1, monthLength: 29, isLeap: false }, 'Rằm ÂL · Rằm tháng Giêng'],
    [{ day: 10, month: 3, monthLength: 29, isLeap: false }, 'Giỗ Tổ Hùng Vương'],
    [{ day: 15, month: 4, monthLength: 30, isLeap: false }, 'Rằm ÂL · Phật Đản'],
    [{ day: 5, month: 5, monthLength: 29, isLeap: false }, 'Tết Đoan Ngọ'],
    [{ day: 15, month: 8, monthLength: 30, isLeap: false }, 'Rằm ÂL · Tết Trung Thu'],
    [{ day: 1, month: 9, monthLength: 29, isLeap: false }, 'Mùng 1 ÂL'],
    [{ day: 23, month: 12, monthLength: 30, isLeap: false }, 'Ông Công Ông Táo'],
    // the eve is the month's own last day
    [{ day: 30, month: 12, monthLength: 30, isLeap: false }, 'Giao thừa ÂL'],
    [{ day: 29, month: 12, monthLength: 30, isLeap: false }, ''],
    [{ day: 29, month: 11, monthLength: 29, isLeap: false }, ''],
    // a leap month keeps none of the feasts of the month it repeats
    [{ day: 15, month: 7, monthLength: 30, isLeap: true }, ''],
    [{ day: 1, month: 4, monthLength: 29, isLeap: true }, ''],
  ])('%o gives %j', async (lunar, expected) => {
    const { page } = await loadPageAt(new Date(2026, 1, 17, 9, 30));
    expect(page.lunarSpecialLabel(lunar)).toBe(expected);
  });
});

describe('month layout', () => {
  test('the title names the lunar year of the 1st, before the lunar new year of the 17th', async () => {
    const { page } = await loadPageAt(new Date(2026, 1, 17, 9, 30));
    expect(text(parse(page.renderMonthCard()), '.mc-title')).toBe('THÁNG 02 / 2026 - Năm Ất Tỵ');
  });

  test.each([
    ['16 February 2026, the last day of a 29-day month 12', new Date(2026, 1, 16), 16, 2, '29/12', 'Giao thừa ÂL'],
    ['17 February 2026, Tết', new Date(2026, 1, 17), 17, 2, '1/1', 'Mùng 1 ÂL · Tết Nguyên đán'],
    ['18 February 2026', new Date(2026, 1, 18), 18, 2, '2/1', 'Tết Nguyên đán'],
    ['19 February 2026', new Date(2026, 1, 19), 19, 2, '3/1', 'Tết Nguyên đán'],
    ['20 February 2026', new Date(2026, 1, 20), 20, 2, '4/1', null],
    ['6 September 2025', new Date(2025, 8, 6), 6, 9, '15/7', 'Rằm ÂL · Vu Lan'],
    ['25 July 2025, day 1 of the leap sixth month', new Date(2025, 6, 25), 25, 7, '1/6', null],
  ])('%s', async (_, shown, day, month, lunarText, title) => {
    const { page } = await loadPageAt(shown);
    const lunar = cellOf(parse(page.renderMonthCard()), day, month).querySelector('.mc-lunar');
    expect(lunar.textContent).toBe(lunarText);
    expect(lunar.classList.contains('mc-lunar-special')).toBe(title !== null);
    expect(lunar.getAttribute('title')).toBe(title);
  });

  test('cells carry their date, the month, weekend and today classes in order', async () => {
    const { page } = await loadPageAt(new Date(2026, 1, 17, 9, 30));
    const card = parse(page.renderMonthCard());
    const cells = card.querySelectorAll('.mc-grid > .mc-cell');
    expect(cells).toHaveLength(42);
    // the grid of February 2026 starts on Monday 26 January
    expect(cells[0].className).toBe('mc-cell mc-other');
    expect([cells[0].dataset.day, cells[0].dataset.month, cells[0].dataset.year]).toEqual(['26', '1', '2026']);
    expect(cellOf(card, 1, 2).className).toBe('mc-cell mc-sun');
    expect(cellOf(card, 28, 2).className).toBe('mc-cell mc-sat');
    expect(cellOf(card, 1, 3).className).toBe('mc-cell mc-other mc-sun');
    expect(card.querySelectorAll('.mc-day-today')).toHaveLength(1);
    expect(cellOf(card, 17, 2).querySelector('.mc-day-today').textContent).toBe('17');
    expect(cellOf(card, 5, 2).querySelector('.mc-day').textContent).toBe('5');
    expect([...card.querySelectorAll('.mc-colhead')].map((head) => head.textContent)).toEqual(['T2', 'T3', 'T4', 'T5', 'T6', 'T7', 'CN']);
    expect(card.querySelector('.mc-ch-sun').textContent).toBe('CN');
    expect(text(card, '.mc-footer-actions [data-month-today]')).toBe('Hôm nay');
  });

  test.each([
    [false, false],
    [true, true],
  ])('with locked %s the arrows are disabled: %s', async (locked, disabled) => {
    const { page, theme } = await loadPageAt(new Date(2026, 1, 17, 9, 30));
    await storeSettings(theme, { locked });
    const card = parse(page.renderMonthCard());
    expect(card.querySelector('[data-month-prev]').disabled).toBe(disabled);
    expect(card.querySelector('[data-month-next]').disabled).toBe(disabled);
  });
});

describe('day and compact layouts', () => {
  test('17 February 2026', async () => {
    const { page } = await loadPageAt(new Date(2026, 1, 17, 9, 30));
    const day = parse(page.renderDayCard());
    expect(day.querySelector('.day-weekday').className).toBe('day-weekday');
    expect([
      text(day, '.day-weekday'),
      text(day, '.day-number'),
      text(day, '.day-header'),
      text(day, '.day-lunar-box .day-lunar-label'),
      text(day, '.day-lunar-box .day-lunar-date'),
      text(day, '.day-lunar-box .day-lunar-canchi'),
    ]).toEqual(['Thứ Ba', '17', 'THÁNG 02 / 2026', 'Âm lịch', '1 THÁNG 01 (ĐỦ)', 'Ngày Nhâm Tuất, Năm Bính Ngọ']);

    const bar = parse(page.renderCompactCard());
    expect([text(bar, '.cc-badge-day'), text(bar, '.cc-solar'), text(bar, '.cc-divider'), text(bar, '.cc-lunar')]).toEqual([
      '17',
      'Thứ Ba, 17/02',
      '|',
      '1/1 - Bính Ngọ',
    ]);
    expect(bar.querySelector('.cc-main').textContent).toBe('Thứ Ba, 17/02|1/1 - Bính Ngọ');
  });

  test.each([
    // weekends colour the weekday name only; small days and months keep two digits
    [new Date(2026, 2, 7, 8, 0), 'day-weekday day-sat', 'Thứ Bảy', '07', 'cc-solar cc-sat', 'Thứ Bảy, 07/03', '19/1 - Bính Ngọ'],
    [new Date(2026, 2, 8, 8, 0), 'day-weekday day-sun', 'Chủ Nhật', '08', 'cc-solar cc-sun', 'Chủ Nhật, 08/03', '20/1 - Bính Ngọ'],
    [new Date(2025, 0, 5, 8, 0), 'day-weekday day-sun', 'Chủ Nhật', '05', 'cc-solar cc-sun', 'Chủ Nhật, 05/01', '6/12 - Giáp Thìn'],
  ])('%s', async (now, weekdayClass, weekday, number, solarClass, solar, lunar) => {
    const { page } = await loadPageAt(now);
    const day = parse(page.renderDayCard());
    expect(day.querySelector('.day-weekday').className).toBe(weekdayClass);
    expect(text(day, '.day-weekday')).toBe(weekday);
    expect(day.querySelector('.day-number').className).toBe('day-number');
    expect(text(day, '.day-number')).toBe(number);
    const bar = parse(page.renderCompactCard());
    expect(bar.querySelector('.cc-solar').className).toBe(solarClass);
    expect(text(bar, '.cc-solar')).toBe(solar);
    expect(text(bar, '.cc-lunar')).toBe(lunar);
  });

  test.each([
    ['renderDayCard', 'day-card', 'lock-toggle no-drag'],
    ['renderMonthCard', 'month-card', 'lock-toggle no-drag'],
    ['renderCompactCard', 'compact-card', 'lock-toggle lock-toggle-middle no-drag'],
  ])('%s opens with the lock toggle and the drag handle', async (render, cardClass, toggleClass) => {
    const { page } = await loadPageAt(new Date(2026, 1, 17, 9, 30));
    const card = parse(page[render]()).firstElementChild;
    expect(card.className).toBe(cardClass);
    const [toggle, handle] = card.children;
    expect(toggle.className).toBe(toggleClass);
    expect(handle.tagName).toBe('SPAN');
    expect(handle.className).toBe('drag-handle drag-region');
    expect(handle.childNodes).toHaveLength(0);
  });
});

describe('lockToggleButton', () => {
  test.each([
    ['default', false, 'lock-toggle no-drag', 'Khóa widget'],
    ['default', true, 'lock-toggle no-drag lock-toggle-active', 'Mở khóa widget'],
    ['middle', false, 'lock-toggle lock-toggle-middle no-drag', 'Khóa widget'],
    ['middle', true, 'lock-toggle lock-toggle-middle no-drag lock-toggle-active', 'Mở khóa widget'],
  ])('variant %s, locked %s', async (variant, locked, classes, title) => {
    const { page, theme } = await loadPageAt(new Date(2026, 1, 17, 9, 30));
    await storeSettings(theme, { locked });
    const button = parse(page.lockToggleButton(variant)).firstElementChild;
    expect(button.className).toBe(classes);
    expect(button.getAttribute('type')).toBe('button');
    expect(button.dataset.action).toBe('toggle-lock');
    expect(button.getAttribute('title')).toBe(title);
    expect(button.getAttribute('aria-label')).toBe(title);
    const icon = button.querySelector('svg.lock-toggle-icon');
    expect(icon.getAttribute('viewBox')).toBe('0 0 24 24');
    expect(icon.getAttribute('aria-hidden')).toBe('true');
  });

  test('draws a different padlock for each state, and "default" when no variant is given', async () => {
    const { page, theme } = await loadPageAt(new Date(2026, 1, 17, 9, 30));
    const open = page.lockToggleButton();
    await storeSettings(theme, { locked: true });
    const closed = page.lockToggleButton();
    expect(parse(open).firstElementChild.className).toBe('lock-toggle no-drag');
    expect(parse(open).querySelector('path').getAttribute('d')).not.toBe(parse(closed).querySelector('path').getAttribute('d'));
  });
});

describe('month shown', () => {
  test.each([
    ['next from December', new Date(2025, 11, 10), +1, { year: 2026, month: 1 }],
    ['previous from January', new Date(2026, 0, 10), -1, { year: 2025, month: 12 }],
    ['next within a year', new Date(2026, 5, 10), +1, { year: 2026, month: 7 }],
  ])('%s', async (_, loaded, delta, expected) => {
    const { page } = await loadPageAt(loaded);
    const seen = [];
    page.subscribeViewMonth((view) => seen.push(view));
    page.shiftViewMonth(delta);
    expect(page.getViewMonth()).toEqual(expected);
    expect(seen).toEqual([expected]);
  });

  test('keeps its month across midnight and layout switches until "Hôm nay"', async () => {
    const { page } = await loadPageAt(new Date(2026, 0, 31, 23, 59));
    page.subscribeLayout(() => page.renderWidget(page.getLayout()));
    vi.setSystemTime(new Date(2026, 1, 1, 0, 0, 1));
    page.setLayout('month');
    expect(page.getViewMonth()).toEqual({ year: 2026, month: 1 });
    // the new day is a trailing cell of January's grid
    const today = document.querySelector('#app .mc-day-today').closest('.mc-cell');
    expect([today.dataset.day, today.dataset.month, today.classList.contains('mc-other')]).toEqual(['1', '2', true]);

    const seen = [];
    page.subscribeViewMonth((view) => seen.push(view));
    page.resetViewMonth();
    expect(seen).toEqual([{ year: 2026, month: 2 }]);
    // notifies also when the month shown is already the current one
    page.resetViewMonth();
    expect(seen).toHaveLength(2);
  });

  test('the arrows and "Hôm nay" move the month shown; other clicks do not', async () => {
    const { page } = await loadPageAt(new Date(2026, 1, 17, 9, 30));
    const seen = [];
    const unsubscribe = page.subscribeViewMonth((view) => seen.push(view));
    const card = parse(page.renderMonthCard());

    expect(page.handleMonthNavigation(card.querySelector('[data-month-next]'))).toBe(true);
    expect(page.handleMonthNavigation(card.querySelector('[data-month-next]'))).toBe(true);
    expect(page.handleMonthNavigation(card.querySelector('[data-month-prev]'))).toBe(true);
    expect(page.handleMonthNavigation(cellOf(card, 17, 2).querySelector('.mc-day-today'))).toBe(false);
    expect(page.handleMonthNavigation(card.querySelector('[data-month-today]'))).toBe(true);
    expect(seen).toEqual([
      { year: 2026, month: 3 },
      { year: 2026, month: 4 },
      { year: 2026, month: 3 },
      { year: 2026, month: 2 },
    ]);

    unsubscribe();
    page.shiftViewMonth(+1);
    expect(seen).toHaveLength(4);
  });
});

describe('layout switch', () => {
  async function pageWithSubscribers() {
    const loaded = await loadPageAt(new Date(2026, 1, 17, 9, 30));
    const { page } = loaded;
    const order = [];
    page.subscribeLayout(({ currentLayout }) => {
      order.push(`draw ${currentLayout}`);
      page.renderWidget(currentLayout);
    });
    page.subscribeLayout((state) => {
      order.push(`window ${state.currentLayout}`);
      page.resizeAndSaveLayout(state);
    });
    return { ...loaded, order };
  }

  test('the layout already shown draws, resizes and saves nothing', async () => {
    const { page, order } = await pageWithSubscribers();
    page.setLayout('day');
    expect(order).toEqual([]);
    expect(shell.invoke).not.toHaveBeenCalled();
    expect(document.getElementById('app').innerHTML).toBe('');
  });

  test('another layout is drawn, then the window resized and the layout saved', async () => {
    const { page, order } = await pageWithSubscribers();
    page.setLayout('month');
    expect(page.getLayout()).toBe('month');
    expect(order).toEqual(['draw month', 'window month']);
    expect(document.querySelector('#app > .month-card')).not.toBeNull();
    expect(shell.invoke.mock.calls).toEqual([
      ['resize_widget', { layout: 'month' }],
      ['update_app_settings', { patch: { layout: 'month' } }],
    ]);
    page.setLayout('month');
    expect(shell.invoke).toHaveBeenCalledTimes(2);
  });

  test('a failed resize is a warning naming the command; the switch and the save stand', async () => {
    const { page } = await pageWithSubscribers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    shell.invoke.mockImplementation((command) => (command === 'resize_widget' ? Promise.reject('no such window') : Promise.resolve({})));
    page.setLayout('compact');
    await vi.waitFor(() => expect(warn).toHaveBeenCalled());
    expect(warn.mock.calls[0][0]).toMatch(/^\[QEV\].*resize_widget/);
    expect(warn.mock.calls[0][1]).toBe('no such window');
    expect(page.getLayout()).toBe('compact');
    expect(shell.invoke).toHaveBeenCalledWith('update_app_settings', { patch: { layout: 'compact' } });
  });

  test('a layout the settings file does not take is told, and the stored one comes back unsaved', async () => {
    const { page, order } = await pageWithSubscribers();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    shell.invoke.mockImplementation((command) => (command === 'update_app_settings' ? Promise.reject('disk full') : Promise.resolve(null)));
    page.setLayout('month');
    await vi.waitFor(() => expect(page.getLayout()).toBe('day'));
    expect(order).toEqual(['draw month', 'window month', 'draw day', 'window day']);
    expect(document.querySelector('#app > .day-card')).not.toBeNull();
    expect(shell.invoke.mock.calls).toEqual([
      ['resize_widget', { layout: 'month' }],
      ['update_app_settings', { patch: { layout: 'month' } }],
      ['plugin:dialog|message', { message: 'Không lưu được cài đặt.\ndisk full' }],
      ['resize_widget', { layout: 'day' }],
    ]);
  });

  test('a refused layout does not undo one chosen after it', async () => {
    const { page } = await pageWithSubscribers();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    let refuse;
    shell.invoke.mockImplementation((command, args) => {
      if (command !== 'update_app_settings') return Promise.resolve(null);
      if (args.patch.layout === 'month') return new Promise((_, reject) => (refuse = reject));
      return Promise.resolve({ layout: args.patch.layout });
    });
    page.setLayout('month');
    page.setLayout('compact');
    await vi.waitFor(() => expect(refuse).toBeTypeOf('function'));
    refuse('disk full');
    await vi.waitFor(() => expect(shell.invoke).toHaveBeenCalledWith('plugin:dialog|message', expect.anything()));
    expect(page.getLayout()).toBe('compact');
  });

  test('going back to the stored layout while another save is out is saved too', async () => {
    const { page, theme } = await pageWithSubscribers();
    // The settings file as the shell keeps it, each save answered when the test says.
    const file = { layout: 'day' };
    const answers = [];
    shell.invoke.mockImplementation((command, args) => {
      if (command !== 'update_app_settings') return Promise.resolve(null);
      return new Promise((resolve) => answers.push(() => resolve(Object.assign(file, args.patch))));
    });
    page.setLayout('month');
    page.setLayout('day');
    expect(answers).toHaveLength(2);
    for (const answer of answers) answer();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(file.layout).toBe('day');
    expect(theme.getSettings().layout).toBe('day');
    expect(page.getLayout()).toBe('day');
  });

  test('an unsubscribed function is no longer called', async () => {
    const { page } = await loadPageAt(new Date(2026, 1, 17, 9, 30));
    const calls = [];
    const unsubscribe = page.subscribeLayout((state) => calls.push(state.currentLayout));
    page.setLayout('month');
    unsubscribe();
    page.setLayout('day');
    expect(calls).toEqual(['month']);
  });
});

describe('renderWidget', () => {
  test('replaces the whole of #app and closes an open notes popup', async () => {
    const { page } = await loadPageAt(new Date(2026, 1, 17, 9, 30));
    document.getElementById('app').innerHTML = '<p>old</p>';
    document.body.insertAdjacentHTML('beforeend', '<div class="notes-popup-backdrop"></div><div class="notes-popup" data-notes-popup></div>');
    page.renderWidget('compact');
    const app = document.getElementById('app');
    expect(app.children).toHaveLength(1);
    expect(app.firstElementChild.className).toBe('compact-card');
    expect(document.querySelector('.notes-popup, .notes-popup-backdrop')).toBeNull();
  });

  test('a drawing that gives the same markup leaves the elements in place, and still closes the popup', async () => {
    const { page } = await loadPageAt(new Date(2026, 1, 17, 9, 30));
    page.renderWidget('month');
    const grid = document.querySelector('#app .month-card');
    document.body.insertAdjacentHTML('beforeend', '<div class="notes-popup" data-notes-popup></div>');
    page.renderWidget('month');
    expect(document.querySelector('#app .month-card')).toBe(grid);
    expect(document.querySelector('.notes-popup')).toBeNull();
    // The next day's drawing differs: today's cell moves.
    vi.setSystemTime(new Date(2026, 1, 18, 9, 30));
    page.renderWidget('month');
    expect(document.querySelector('#app .month-card')).not.toBe(grid);
    expect(document.querySelector('#app .mc-day-today').textContent).toBe('18');
  });
});

describe('runCommand', () => {
  test('answers true on success and sends an empty object when no argument is given', async () => {
    const { page } = await loadPageAt(new Date(2026, 1, 17, 9, 30));
    await expect(page.runCommand('open_notes_window')).resolves.toBe(true);
    expect(shell.invoke).toHaveBeenCalledWith('open_notes_window', {});
  });

  test('answers false with a warning on a rejected call, never rejecting', async () => {
    const { page } = await loadPageAt(new Date(2026, 1, 17, 9, 30));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    shell.invoke.mockRejectedValue('window `notes` is gone');
    await expect(page.runCommand('open_notes_window', { x: 1 })).resolves.toBe(false);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toMatch(/^\[QEV\].*open_notes_window/);
    expect(warn.mock.calls[0][1]).toBe('window `notes` is gone');
  });
});
