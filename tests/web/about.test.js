import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { resetPage } from './bridge-stand-in.js';

// Stand-in for the shell: answers the settings commands and the window's close, records every command
// and keeps the page's event handlers so a test can fire them.
const shell = vi.hoisted(() => ({
  calls: [],
  handlers: new Map(),
  stored: { theme: 'dark' },
  loadAnswer: null,
  closeAnswer: null,
}));

vi.mock('../../web/src/bridge.js', async () => {
  const { bridgeStandIn, themedPageAnswer } = await import('./bridge-stand-in.js');
  const answer = (command) => (command === 'plugin:window|close' ? shell.closeAnswer : themedPageAnswer(shell, command));
  return bridgeStandIn(shell, answer, { label: 'about', names: true });
});

const CLOSE = 'plugin:window|close';
// The version the pages are built with: web/vite.config.js has it from the build, or from CMakeLists.txt.
const VERSION = import.meta.env.VITE_QEV_VERSION;
const SETTINGS_CALLS = ['load_app_settings', 'update_app_settings'];

async function startedPage() {
  vi.resetModules();
  const page = await import('../../web/src/about.js');
  await page.startAboutPage();
  return page;
}

const refresh = () => shell.handlers.get('about-refresh')({ event: 'about-refresh', payload: null });
const theme = () => document.documentElement.getAttribute('data-theme');
const text = (selector) => document.querySelector(selector)?.textContent;
const closeButton = () => document.querySelector('[data-action="close-about"]');
const closes = () => shell.calls.filter((command) => command === CLOSE).length;

beforeEach(() => {
  resetPage(shell);
  shell.stored = { theme: 'dark' };
  shell.loadAnswer = null;
  shell.closeAnswer = null;
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('start-up', () => {
  test('draws the whole page in the stored theme, using only the settings commands', async () => {
    const { iconUrl } = await startedPage();

    expect(theme()).toBe('dark');
    expect(shell.calls).toEqual(SETTINGS_CALLS);
    expect(shell.handlers.has('about-refresh')).toBe(true);

    const app = document.querySelector('#app');
    expect(app.children).toHaveLength(1);
    const page = app.firstElementChild;
    expect(page.tagName).toBe('DIV');
    expect(page.className).toBe('about-window');
    expect([...page.children].map((child) => `${child.tagName.toLowerCase()}.${child.className}`)).toEqual([
      'section.about-hero',
      'section.about-section',
      'section.about-section',
      'section.about-section about-tips',
      'div.about-actions',
    ]);

    const logo = document.querySelector('.about-hero > img.about-logo');
    expect(logo.getAttribute('src')).toBe(iconUrl);
    expect(logo.getAttribute('alt')).toBe('QEV Dovuzova');
    const heading = document.querySelector('.about-hero > div');
    expect([...heading.children].map((child) => child.className)).toEqual([
      'about-title',
      'about-subtitle',
      'about-version',
    ]);
    const title = heading.querySelector('.about-title');
    expect(title.firstChild.textContent.trim()).toBe('QEV Dovuzova');
    expect(title.lastElementChild.matches('span.about-subtitle')).toBe(true);
    expect(title.lastElementChild.textContent).not.toBe('');
    expect(heading.children[1].textContent).toBe('Lịch Dương / Âm nhỏ gọn cho desktop');
    expect(VERSION).toMatch(/^\d+\.\d+\.\d+/);
    expect(text('.about-version')).toBe(`Phiên bản ${VERSION}`);

    const sections = [...document.querySelectorAll('.about-section')];
    expect(sections.map((section) => section.querySelector('h2').textContent)).toEqual([
      'Giới thiệu',
      'Cách dùng nhanh',
      'Mẹo',
    ]);
    expect(sections[0].querySelector('p').textContent).toBe(
      'QEV Dovuzova là widget lịch desktop hỗ trợ lịch Dương, lịch Âm, ghi chú theo ngày, ' +
        'nhắc nhở và chuyển đổi Dương / Âm nhanh. Ứng dụng ưu tiên gọn, nhẹ, dễ nhìn và dùng ' +
        'trực tiếp từ menu chuột phải.',
    );
    expect(sections[2].querySelector('p').textContent).toBe(
      'Trong lịch tháng, các ngày ÂL đặc biệt như mùng 1, rằm, Tết ÂL và một số ngày lễ ÂL ' +
        'được tô màu. Hover vào ngày ÂL được đánh dấu để xem tên ngày lễ.',
    );

    const items = [...sections[1].querySelectorAll('.about-guide-list > div.about-guide-item')];
    expect(items.map((item) => [...item.children].map((child) => `${child.tagName}:${child.textContent}`))).toEqual([
      ['STRONG:Đổi kiểu hiển thị', 'SPAN:Chuột phải vào widget, chọn Lịch ngày, Lịch tháng hoặc Thanh nhỏ gọn.'],
      ['STRONG:Quản lý ghi chú', 'SPAN:Chuột phải, chọn Quản lý ghi chú. Ghi chú có thể dùng ngày gốc DL hoặc ÂL.'],
      [
        'STRONG:Xem ghi chú trên lịch tháng',
        'SPAN:Ngày có ghi chú sẽ có chấm màu. Click vào ngày đó để xem tối đa 3 ghi chú nhanh.',
      ],
      ['STRONG:Sửa ghi chú', 'SPAN:Click ghi chú để xem trước. Bấm Sửa khi cần chỉnh nội dung.'],
      [
        'STRONG:Nhắc nhở',
        'SPAN:Bật nhắc nhở trong menu chuột phải và cấu hình số ngày nhắc trước trong từng ghi chú.',
      ],
      [
        'STRONG:Sao lưu / phục hồi',
        'SPAN:Dùng nút Sao lưu và Phục hồi trong cửa sổ Quản lý ghi chú để xuất/nhập JSON.',
      ],
      [
        'STRONG:Khóa/Ghim vị trí',
        'SPAN:Dùng icon khóa trên widget hoặc mục Khóa/Ghim vị trí trong menu chuột phải.',
      ],
    ]);

    const buttons = document.querySelectorAll('.about-actions > button');
    expect(buttons).toHaveLength(1);
    expect([...buttons[0].classList]).toEqual(['notes-btn', 'notes-btn-primary']);
    expect(buttons[0].dataset.action).toBe('close-about');
    expect(buttons[0].type).toBe('button');
    expect(buttons[0].textContent).toBe('Đóng');
  });

  test('settings that cannot be read give the default theme and the same page', async () => {
    document.documentElement.setAttribute('data-theme', 'dark');
    shell.loadAnswer = Promise.reject('settings unreadable');
    shell.loadAnswer.catch(() => {});

    await startedPage();

    expect(theme()).toBeNull();
    expect(text('.about-version')).toBe(`Phiên bản ${VERSION}`);
    expect(document.querySelectorAll('.about-guide-item')).toHaveLength(7);
  });
});

describe('closing', () => {
  test('"Đóng" closes the window once; a click elsewhere on the page does not', async () => {
    await startedPage();
    for (const selector of ['.about-window', '.about-hero', '.about-guide-item strong', '.about-actions']) {
      document.querySelector(selector).click();
    }
    expect(closes()).toBe(0);

    closeButton().click();
    expect(closes()).toBe(1);
  });

  test('a close the shell refuses is a warning, not a failure of the page', async () => {
    await startedPage();
    shell.closeAnswer = Promise.reject('window gone');

    closeButton().click();
    await vi.waitFor(() => expect(console.warn).toHaveBeenCalledWith(expect.stringMatching(/^\[QEV\]/), 'window gone'));
    expect(document.querySelector('.about-window')).not.toBeNull();
  });
});

describe('about-refresh', () => {
  test('re-reads the settings, applies the theme and draws a fresh page that still closes', async () => {
    await startedPage();
    const before = document.querySelector('.about-window');
    before.scrollTop = 300;
    shell.stored = { theme: 'light' };

    await refresh();

    expect(shell.calls).toEqual([...SETTINGS_CALLS, ...SETTINGS_CALLS]);
    expect(theme()).toBe('light');
    const after = document.querySelector('.about-window');
    expect(after).not.toBe(before);
    expect(after.scrollTop).toBe(0);
    expect(document.querySelectorAll('#app > *')).toHaveLength(1);

    closeButton().click();
    expect(closes()).toBe(1);
  });

  test('a refresh whose settings cannot be read draws the page with the default theme', async () => {
    await startedPage();
    shell.loadAnswer = Promise.reject('settings unreadable');
    shell.loadAnswer.catch(() => {});

    await refresh();

    expect(theme()).toBeNull();
    expect(document.querySelectorAll('.about-window')).toHaveLength(1);
  });

  test('a refresh during start-up draws the page a second time, and "Đóng" still closes once', async () => {
    let answerLoad;
    shell.loadAnswer = new Promise((resolve) => {
      answerLoad = resolve;
    });
    vi.resetModules();
    const { startAboutPage } = await import('../../web/src/about.js');
    const started = startAboutPage();

    shell.loadAnswer = null;
    shell.stored = { theme: 'light' };
    await refresh();
    expect(document.querySelectorAll('.about-window')).toHaveLength(1);

    answerLoad(shell.stored);
    await started;
    expect(theme()).toBe('light');
    expect(document.querySelectorAll('.about-window')).toHaveLength(1);

    closeButton().click();
    expect(closes()).toBe(1);
  });
});

describe('settings-file-changed', () => {
  const notice = (payload) =>
    shell.handlers.get('settings-file-changed')({ event: 'settings-file-changed', payload });

  test('a change is read without a write', async () => {
    await startedPage();
    shell.stored = { theme: 'light' };
    shell.calls.length = 0;

    await notice(null);

    expect(shell.calls).toEqual(['load_app_settings']);
    expect(theme()).toBe('light');
  });
});
