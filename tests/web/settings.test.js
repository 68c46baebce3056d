import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { resetPage } from './bridge-stand-in.js';

// Stand-in for the shell: keeps a settings file, answers the version, the window, opener, process and
// updater commands, records every call, and keeps the page's event handlers (the download channel
// included) so a test can fire them.
const shell = vi.hoisted(() => ({
  calls: [],
  handlers: new Map(),
  stored: {},
  failStore: false,
  failLoad: null, // the read error of an unreadable file
  check: null, // () => Promise of the update record or null
  download: null, // (channel) => void, run when download_and_install is called
}));

vi.mock('../../web/src/bridge.js', async () =>
  (await import('./bridge-stand-in.js')).bridgeStandIn(
    shell,
    (command, args) => {
      switch (command) {
        case 'load_app_settings':
          return shell.failLoad ? Promise.reject(shell.failLoad) : structuredClone(shell.stored);
        case 'update_app_settings':
          if (shell.failLoad) return Promise.reject(shell.failLoad);
          if (shell.failStore && Object.keys(args.patch).length) return Promise.reject('disk full');
          shell.stored = { ...shell.stored, ...args.patch };
          return structuredClone(shell.stored);
        case 'plugin:app|version':
          return '0.2.1';
        case 'plugin:updater|check':
          return shell.check();
        case 'plugin:updater|download_and_install':
          queueMicrotask(() => shell.download(args.channel));
          return null;
        case 'plugin:event|emit':
        case 'plugin:window|close':
        case 'plugin:opener|open_url':
        case 'plugin:process|restart':
          return null;
        default:
          return Promise.reject(`unknown command ${command}`);
      }
    },
    { label: 'settings' },
  ),
);

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const names = () => shell.calls.map(([command]) => command);
const text = (selector) => document.querySelector(selector)?.textContent;
const statusLine = () => text('.settings-row-stacked span');
const updateButton = () => document.querySelector('.settings-inline-actions .notes-btn-primary');
const click = (selector) => document.querySelector(selector).click();
const channelSend = (channel, message) => shell.handlers.get(channel)({ event: channel, payload: message });

async function startedPage() {
  vi.resetModules();
  const page = await import('../../web/src/settings.js');
  await page.startSettingsPage();
  return page;
}

beforeEach(() => {
  resetPage(shell);
  shell.stored = { theme: 'dark', notes: { globalRemindDaysBefore: 3, notificationEnabled: true } };
  shell.failStore = false;
  shell.failLoad = null;
  shell.check = () => Promise.resolve(null);
  shell.download = () => {};
  vi.spyOn(window, 'alert').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('update driver', () => {
  test('downloadProgress', async () => {
    const { downloadProgress } = await import('../../web/src/settings.js');
    const started = (contentLength) => ({ event: 'Started', data: { contentLength } });
    const progress = { event: 'Progress', data: { chunkLength: 1 } };
    const cases = [
      [started(2000), 2000, 0, 0],
      [started(null), null, 0, null],
      [started(0), 0, 0, null],
      [progress, 2000, 500, 25],
      [progress, 3, 1, 33],
      [progress, 8, 1, 13], // 12.5 rounds up
      [progress, 200, 1, 1], // 0.5 rounds up
      [progress, 1000, 1500, 100], // more than announced
      [progress, null, 500, null],
      [progress, 0, 500, null],
      [{ event: 'Finished' }, 2000, 2000, null],
    ];
    for (const [event, total, received, expected] of cases) {
      expect(downloadProgress(event, total, received), JSON.stringify([event, total, received])).toBe(expected);
    }
  });

  test('updateStatusText and isUpdateBusy for every state', async () => {
    const { isUpdateBusy, updateStatusText, RELEASE_HOST } = await import('../../web/src/settings.js');
    expect(RELEASE_HOST).toBe('updates.qev-dovuzova.example');
    const cases = [
      [{ state: 'idle' }, 'Kiểm tra cập nhật từ updates.qev-dovuzova.example.', false],
      [{ state: 'something else' }, 'Kiểm tra cập nhật từ updates.qev-dovuzova.example.', false],
      [{ state: 'checking' }, 'Đang kiểm tra bản cập nhật...', true],
      [{ state: 'available', version: '0.3.0' }, 'Có bản mới 0.3.0. Đang tải và cài đặt...', true],
      [{ state: 'not-available' }, 'Bạn đang dùng bản mới nhất.', false],
      [{ state: 'downloading', progress: null }, 'Đang tải bản cập nhật...', true],
      [{ state: 'downloading', progress: 0 }, 'Đang tải bản cập nhật 0%...', true],
      [{ state: 'downloading', progress: 75 }, 'Đang tải bản cập nhật 75%...', true],
      [{ state: 'installed', version: '0.3.0' }, 'Đã cài bản 0.3.0. Khởi động lại app để hoàn tất.', false],
      [{ state: 'error', message: 'boom' }, 'Không kiểm tra được cập nhật: boom', false],
    ];
    for (const [status, line, busy] of cases) {
      expect(updateStatusText(status)).toBe(line);
      expect(isUpdateBusy(status), status.state).toBe(busy);
    }
  });

  test('a 2 000-byte download in 500-byte chunks, then a signature that does not verify', async () => {
    const { runUpdateCheck, updateStatusText } = await import('../../web/src/settings.js');
    shell.check = () => Promise.resolve({ rid: 7, version: '0.3.0', currentVersion: '0.2.1' });
    shell.download = (channel) => {
      channelSend(channel, { event: 'Started', data: { contentLength: 2000 } });
      for (let i = 0; i < 4; i += 1) channelSend(channel, { event: 'Progress', data: { chunkLength: 500 } });
      channelSend(channel, { event: 'Finished' });
      channelSend(channel, { event: 'Failed', data: { message: 'The signature does not verify' } });
    };
    const lines = [];
    await runUpdateCheck((status) => lines.push(updateStatusText(status)));
    expect(lines).toEqual([
      'Đang kiểm tra bản cập nhật...',
      'Có bản mới 0.3.0. Đang tải và cài đặt...',
      ...[0, 25, 50, 75, 100, 100].map((percent) => `Đang tải bản cập nhật ${percent}%...`),
      'Không kiểm tra được cập nhật: The signature does not verify',
    ]);
    const download = shell.calls.find(([command]) => command === 'plugin:updater|download_and_install');
    expect(download[1].rid).toBe(7);
    expect(shell.handlers.has(download[1].channel)).toBe(false); // the channel is closed afterwards
  });

  test('no size, an empty body, a failed check and an installed update', async () => {
    const { runUpdateCheck } = await import('../../web/src/settings.js');
    const run = async () => {
      const seen = [];
      await runUpdateCheck((status) => seen.push(status));
      return seen;
    };
    shell.check = () => Promise.resolve({ rid: 1, version: '0.3.0' });
    shell.download = (channel) => {
      channelSend(channel, { event: 'Started', data: { contentLength: null } });
      channelSend(channel, { event: 'Progress', data: { chunkLength: 10 } });
      channelSend(channel, { event: 'Finished' });
      channelSend(channel, { event: 'Installed' });
    };
    expect((await run()).slice(2)).toEqual([
      { state: 'downloading', progress: null },
      { state: 'downloading', progress: null },
      { state: 'downloading', progress: 100 },
      { state: 'installed', version: '0.3.0' },
    ]);

    shell.download = (channel) => {
      channelSend(channel, { event: 'Finished' });
      channelSend(channel, { event: 'Failed', data: { message: 'not a Linux executable' } });
    };
    expect((await run()).slice(1).map((status) => status.state)).toEqual(['available', 'downloading', 'error']);

    shell.check = () => Promise.reject('Could not fetch a valid release JSON from the remote');
    expect(await run()).toEqual([
      { state: 'checking' },
      { state: 'error', message: 'Could not fetch a valid release JSON from the remote' },
    ]);
    shell.check = () => Promise.reject(new Error('network down'));
    expect((await run()).at(-1)).toEqual({ state: 'error', message: 'network down' });
  });
});

describe('settings page', () => {
  test('draws the whole page with the version, the stored options and the theme', async () => {
    await startedPage();
    expect(names().slice(0, 3)).toEqual(['plugin:app|version', 'load_app_settings', 'update_app_settings']);
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');

    const page = document.querySelector('#app').firstElementChild;
    expect(page.className).toBe('settings-window');
    expect([...page.children].map((child) => `${child.tagName.toLowerCase()}.${child.className}`)).toEqual([
      'div.settings-topbar',
      'section.settings-section',
      'section.settings-section',
      'div.settings-actions',
    ]);
    expect(text('.settings-title')).toBe('Cài đặt');
    expect(text('.settings-subtitle')).toBe('Các tuỳ chọn chung của QEV Dovuzova');
    const [reminders, update] = document.querySelectorAll('.settings-section');
    expect(reminders.querySelector('h2').textContent).toBe('Nhắc nhở');
    expect(reminders.querySelector('p').textContent).toBe('Thiết lập trạng thái và thời gian nhắc mặc định.');
    expect(update.querySelector('h2').textContent).toBe('Cập nhật');
    expect(update.querySelector('p').textContent).toBe('Phiên bản hiện tại: 0.2.1');

    const rows = reminders.querySelectorAll('.settings-row');
    expect(rows[0].querySelector('strong').textContent).toBe('Trạng thái nhắc nhở');
    expect(rows[0].querySelector('div span').textContent).toBe('Đang bật');
    const toggle = rows[0].querySelector('label.settings-switch input[type="checkbox"]');
    expect(toggle.getAttribute('data-field')).toBe('notification-enabled');
    expect(toggle.checked).toBe(true);
    expect(toggle.nextElementSibling.outerHTML).toBe('<span></span>');
    expect(rows[1].querySelector('strong').textContent).toBe('Thời gian mặc định');
    expect(rows[1].querySelector('span').textContent).toBe('Áp dụng cho ghi chú mới.');
    const select = rows[1].querySelector('select');
    expect(select.className).toBe('notes-form-input settings-select');
    expect([...select.options].map((option) => [option.value, option.textContent, option.hasAttribute('selected')]))
      .toEqual([
        ['0', '0 ngày', false],
        ['1', '1 ngày', false],
        ['3', '3 ngày', true],
        ['7', '7 ngày', false],
      ]);

    expect(text('.settings-row-stacked strong')).toBe('Tự động cập nhật');
    expect(statusLine()).toBe('Kiểm tra cập nhật từ updates.qev-dovuzova.example.');
    const buttons = [...update.querySelectorAll('.settings-inline-actions button')];
    expect(buttons.map((b) => [b.textContent, b.className, b.getAttribute('data-action'), b.disabled])).toEqual([
      ['Changelog', 'notes-btn notes-btn-secondary', 'open-changelog', false],
      ['Kiểm tra cập nhật', 'notes-btn notes-btn-primary', 'check-update', false],
    ]);
    const close = page.querySelector('.settings-actions button');
    expect([close.textContent, close.className, close.getAttribute('data-action')]).toEqual([
      'Đóng',
      'notes-btn notes-btn-primary',
      'close-settings',
    ]);
  });

  test('a stored day count that is no choice selects nothing, and picking 0 stores the number 0', async () => {
    shell.stored = { notes: { globalRemindDaysBefore: 2, notificationEnabled: true } };
    await startedPage();
    expect(document.querySelectorAll('option[selected]')).toHaveLength(0);
    shell.calls = [];
    const select = document.querySelector('[data-field="default-remind-days"]');
    select.value = '0';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    await flush();
    // The file is read first, so the member not changed is as the file holds it now.
    expect(shell.calls[0]).toEqual(['load_app_settings', {}]);
    expect(shell.calls[1]).toEqual([
      'update_app_settings',
      { patch: { notes: { globalRemindDaysBefore: 0, notificationEnabled: true } } },
    ]);
    expect(shell.stored.notes.globalRemindDaysBefore).toBe(0);
    expect(document.querySelector('option[selected]').value).toBe('0');
    expect(shell.calls[2]).toEqual(['plugin:event|emit', { event: 'settings-changed', payload: null }]);
  });

  test('turning reminders off is stored, then shown and announced; a failed store is told and undone', async () => {
    await startedPage();
    shell.calls = [];
    const toggle = () => document.querySelector('[data-field="notification-enabled"]');
    toggle().click();
    await flush();
    expect(names()).toEqual(['load_app_settings', 'update_app_settings', 'plugin:event|emit']);
    expect(shell.stored.notes).toEqual({ globalRemindDaysBefore: 3, notificationEnabled: false });
    expect(text('.settings-row div span')).toBe('Đang tắt');
    expect(toggle().checked).toBe(false);

    shell.failStore = true;
    shell.calls = [];
    toggle().click();
    await flush();
    expect(names()).toEqual(['load_app_settings', 'update_app_settings']);
    expect(window.alert.mock.calls).toEqual([['Không lưu được cài đặt.\ndisk full']]);
    expect(toggle().checked).toBe(false);
    expect(text('.settings-row div span')).toBe('Đang tắt');
  });

  test.each([
    ['the reminder switch, stored', 'notification-enabled', false],
    ['the reminder switch, refused', 'notification-enabled', true],
    ['the days select, stored', 'default-remind-days', false],
  ])('%s keeps the focus on the control drawn again', async (_name, name, failStore) => {
    await startedPage();
    shell.failStore = failStore;
    const control = document.querySelector(`[data-field="${name}"]`);
    control.focus();
    if (control.type === 'checkbox') control.click();
    else {
      control.value = '7';
      control.dispatchEvent(new Event('change', { bubbles: true }));
    }
    await flush();
    const again = document.querySelector(`[data-field="${name}"]`);
    expect(again).not.toBe(control);
    expect(document.activeElement).toBe(again);
  });

  test('an unreadable settings file is told once, with the reason, and not again at a refresh', async () => {
    shell.failLoad = '/data/settings.json: parse error at line 1, column 2: syntax error';
    await startedPage();
    await flush();
    expect(text('.settings-row div span')).toBe('Đang bật');
    expect(window.alert.mock.calls).toEqual([
      [
        'Không mở được file cài đặt.\n/data/settings.json: parse error at line 1, column 2: syntax error\n' +
          'Cài đặt sẽ không được lưu cho đến khi file này được chuyển đi nơi khác hoặc được sửa lại.',
      ],
    ]);
    shell.handlers.get('settings-refresh')({ event: 'settings-refresh', payload: null });
    await flush();
    expect(window.alert).toHaveBeenCalledTimes(1);
  });

  test('the buttons close the window, open the changelog and check; the check button is busy meanwhile', async () => {
    const { CHANGELOG_URL } = await startedPage();
    expect(CHANGELOG_URL).toBe('https://updates.qev-dovuzova.example/changelog.html');
    click('[data-action="open-changelog"]');
    click('[data-action="close-settings"]');
    await flush();
    expect(shell.calls.slice(-2)).toEqual([
      ['plugin:opener|open_url', { url: CHANGELOG_URL }],
      ['plugin:window|close', {}],
    ]);

    let answer;
    shell.check = () => new Promise((resolve) => (answer = resolve));
    click('[data-action="check-update"]');
    await flush();
    expect(statusLine()).toBe('Đang kiểm tra bản cập nhật...');
    expect(updateButton().disabled).toBe(true);
    click('[data-action="check-update"]');
    expect(names().filter((command) => command === 'plugin:updater|check')).toHaveLength(1);
    answer(null);
    await flush();
    expect(statusLine()).toBe('Bạn đang dùng bản mới nhất.');
    expect(updateButton().disabled).toBe(false);
  });

  test('re-opening the window during a download keeps the percentage and the disabled button', async () => {
    await startedPage();
    let channel;
    shell.check = () => Promise.resolve({ rid: 2, version: '0.3.0' });
    shell.download = (name) => {
      channel = name;
      channelSend(name, { event: 'Started', data: { contentLength: 2000 } });
      channelSend(name, { event: 'Progress', data: { chunkLength: 500 } });
    };
    click('[data-action="check-update"]');
    await flush();
    expect(statusLine()).toBe('Đang tải bản cập nhật 25%...');

    shell.stored = { ...shell.stored, theme: 'light' };
    shell.calls = [];
    shell.handlers.get('settings-refresh')({ event: 'settings-refresh', payload: null });
    await flush();
    expect(names()).toEqual(['load_app_settings', 'update_app_settings']);
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(statusLine()).toBe('Đang tải bản cập nhật 25%...');
    expect(updateButton().disabled).toBe(true);
    expect(document.querySelectorAll('.settings-section-head p')[1].textContent).toBe('Phiên bản hiện tại: 0.2.1');

    channelSend(channel, { event: 'Installed' });
    await flush();
    expect(statusLine()).toBe('Đã cài bản 0.3.0. Khởi động lại app để hoàn tất.');
    expect(updateButton().textContent).toBe('Khởi động lại');
    click('[data-action="relaunch-app"]');
    expect(names().at(-1)).toBe('plugin:process|restart');
  });
});
