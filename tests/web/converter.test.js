import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { resetPage } from './bridge-stand-in.js';

// Stand-in for the shell: answers the settings commands, records every command and keeps the page's
// event handlers so a test can fire them.
const shell = vi.hoisted(() => ({
  calls: [],
  handlers: new Map(),
  stored: { theme: 'dark' },
  loadAnswer: null,
}));

vi.mock('../../web/src/bridge.js', async () => {
  const { bridgeStandIn, themedPageAnswer } = await import('./bridge-stand-in.js');
  return bridgeStandIn(shell, (command) => themedPageAnswer(shell, command), { names: true });
});

// Saturday 7 June 2025, mid-morning local time.
const TODAY = new Date(2025, 5, 7, 10, 30);
const PROMPT = 'Nhập ngày rồi bấm Chuyển.';

async function freshPage() {
  vi.resetModules();
  return import('../../web/src/converter.js');
}

const control = (name) => document.querySelector(`.converter-window [data-convert-${name}]`);

function fillForm({ kind = 'solar', day, month, year, leap = false }) {
  control('type').value = kind;
  control('day').value = String(day);
  control('month').value = String(month);
  control('year').value = String(year);
  control('leap').checked = leap;
}

function convert() {
  control('submit').click();
  return control('result').textContent;
}

function formState() {
  return {
    kind: control('type').value,
    day: control('day').value,
    month: control('month').value,
    year: control('year').value,
    leap: control('leap').checked,
    result: control('result').textContent,
  };
}

const DRAWN_TODAY = { kind: 'solar', day: '7', month: '6', year: '2025', leap: false, result: PROMPT };

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(TODAY);
  resetPage(shell);
  shell.stored = { theme: 'dark' };
  shell.loadAnswer = null;
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('start-up', () => {
  test('draws the form with today and the stored theme, using only the settings commands', async () => {
    const { startConverter } = await freshPage();
    await startConverter();

    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(shell.calls).toEqual(['load_app_settings', 'update_app_settings']);
    expect(shell.handlers.has('converter-refresh')).toBe(true);

    const app = document.querySelector('#app');
    expect(app.children).toHaveLength(1);
    expect(app.firstElementChild.className).toBe('converter-window');
    expect(formState()).toEqual(DRAWN_TODAY);
    expect(document.querySelector('.converter-title').textContent).toBe('Chuyển đổi Dương / Âm');
    expect([...control('type').options].map((o) => [o.value, o.textContent])).toEqual([
      ['solar', 'Dương lịch'],
      ['lunar', 'Âm lịch'],
    ]);
    expect(['day', 'month', 'year'].map((n) => [control(n).min, control(n).max])).toEqual([
      ['1', '31'],
      ['1', '12'],
      ['1900', '2100'],
    ]);
    expect([...document.querySelectorAll('.converter-field > span')].map((s) => s.textContent)).toEqual([
      'Loại ngày nhập',
      'Ngày',
      'Tháng',
      'Năm',
    ]);
    expect(document.querySelector('.converter-leap').textContent).toBe(' Tháng nhuận (chỉ dùng cho Âm lịch)');
    expect(control('submit').type).toBe('button');
    expect(control('submit').textContent).toBe('Chuyển');

    fillForm({ day: 10, month: 2, year: 2024 });
    convert();
    expect(shell.calls).toEqual(['load_app_settings', 'update_app_settings']);
  });

  test('a focus before the settings have answered draws the form, but the button waits for start-up', async () => {
    let answerLoad;
    shell.loadAnswer = new Promise((resolve) => {
      answerLoad = resolve;
    });
    const { startConverter } = await freshPage();
    const started = startConverter();

    window.dispatchEvent(new Event('focus'));
    expect(formState()).toEqual(DRAWN_TODAY);
    fillForm({ day: 10, month: 2, year: 2024 });
    expect(convert()).toBe(PROMPT);

    answerLoad(shell.stored);
    await started;
    fillForm({ day: 10, month: 2, year: 2024 });
    expect(convert()).toBe('Âm lịch: 1/1/2024 - Giáp Thìn');
  });
});

describe('conversion', () => {
  beforeEach(async () => {
    const { startConverter } = await freshPage();
    await startConverter();
  });

  test.each([
    ['solar Tết 2024', { day: 10, month: 2, year: 2024 }, 'Âm lịch: 1/1/2024 - Giáp Thìn'],
    ['solar in a leap month 11', { day: 22, month: 12, year: 2033 }, 'Âm lịch: 1/11/2033 nhuận - Quý Sửu'],
    ['solar mid-autumn 2024', { day: 17, month: 9, year: 2024 }, 'Âm lịch: 15/8/2024 - Giáp Thìn'],
    ['solar ignores the leap box', { day: 10, month: 2, year: 2024, leap: true }, 'Âm lịch: 1/1/2024 - Giáp Thìn'],
    ['solar empty day is the last day before the month', { day: '', month: 3, year: 2024 }, 'Âm lịch: 20/1/2024 - Giáp Thìn'],
    ['solar day past the month end counts on', { day: 31, month: 2, year: 2024 }, 'Âm lịch: 22/1/2024 - Giáp Thìn'],
    ['lunar leap month 2 of 2023', { kind: 'lunar', day: 1, month: 2, year: 2023, leap: true }, 'Dương: 22/03/2023'],
    ['lunar month 2 of 2023', { kind: 'lunar', day: 1, month: 2, year: 2023 }, 'Dương: 20/02/2023'],
    ['lunar day 30 of a 29-day month', { kind: 'lunar', day: 30, month: 1, year: 2024 }, 'Ngày âm không hợp lệ'],
    ['lunar leap box in a year without one', { kind: 'lunar', day: 1, month: 3, year: 2024, leap: true }, 'Ngày âm không hợp lệ'],
    ['lunar empty day', { kind: 'lunar', day: '', month: 1, year: 2024 }, 'Ngày âm không hợp lệ'],
    ['solar fractional day', { day: 1.5, month: 12, year: 2023 }, 'Ngày âm không hợp lệ'],
    ['solar fractional month', { day: 1, month: 2.5, year: 2024 }, 'Ngày âm không hợp lệ'],
    ['solar year so far out that the result is no date', { day: 1, month: 1, year: 99999999999 }, 'Ngày âm không hợp lệ'],
    ['solar exponent year', { day: 1, month: 1, year: '1e300' }, 'Ngày âm không hợp lệ'],
    ['lunar fractional day', { kind: 'lunar', day: 1.5, month: 1, year: 2024 }, 'Ngày âm không hợp lệ'],
    ['lunar year so far out that the result is no date', { kind: 'lunar', day: 1, month: 1, year: 99999999999 }, 'Ngày âm không hợp lệ'],
  ])('%s', (_name, input, expected) => {
    fillForm(input);
    expect(convert()).toBe(expected);
  });

  test('a result stays until the next conversion', () => {
    fillForm({ kind: 'lunar', day: 30, month: 1, year: 2024 });
    convert();
    fillForm({ day: 17, month: 9, year: 2024 });
    expect(control('result').textContent).toBe('Ngày âm không hợp lệ');
    expect(convert()).toBe('Âm lịch: 15/8/2024 - Giáp Thìn');
  });
});

describe('redrawing', () => {
  const TYPED = { kind: 'lunar', day: '1', month: '2', year: '2023', leap: true, result: 'Dương: 22/03/2023' };

  beforeEach(async () => {
    const { startConverter } = await freshPage();
    await startConverter();
    fillForm({ kind: 'lunar', day: 1, month: 2, year: 2023, leap: true });
    convert();
  });

  test.each([
    ['focus', () => window.dispatchEvent(new Event('focus'))],
    ['pageshow', () => window.dispatchEvent(new Event('pageshow'))],
    ['visibility', () => document.dispatchEvent(new Event('visibilitychange'))],
  ])('%s keeps a drawn form as the user left it', (_name, fire) => {
    fire();
    expect(formState()).toEqual(TYPED);
  });

  test('converter-refresh re-reads the settings, applies the theme and resets the form', async () => {
    shell.stored = { theme: 'light' };
    vi.setSystemTime(new Date(2025, 11, 31, 23, 0));

    await shell.handlers.get('converter-refresh')({ event: 'converter-refresh', payload: null });

    expect(shell.calls).toEqual(['load_app_settings', 'update_app_settings', 'load_app_settings', 'update_app_settings']);
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(formState()).toEqual({ ...DRAWN_TODAY, day: '31', month: '12', year: '2025' });
    fillForm({ day: 10, month: 2, year: 2024 });
    expect(convert()).toBe('Âm lịch: 1/1/2024 - Giáp Thìn');
  });

  test('converter-refresh leaves the keyboard in the field it was in', async () => {
    const field = control('year');
    field.focus();
    await shell.handlers.get('converter-refresh')({ event: 'converter-refresh', payload: null });
    expect(control('year')).not.toBe(field);
    expect(document.activeElement).toBe(control('year'));
  });

  test('a refresh whose settings cannot be read still resets the form with the default theme', async () => {
    shell.loadAnswer = Promise.reject('settings unreadable');
    shell.loadAnswer.catch(() => {});

    await shell.handlers.get('converter-refresh')({ event: 'converter-refresh', payload: null });

    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
    expect(formState()).toEqual(DRAWN_TODAY);
  });
});
