import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { resetPage } from './bridge-stand-in.js';
import { installFakeStore } from './fake-store.js';
import { removePageListeners, trackPageListeners } from './page-listeners.js';

// A stand-in shell: the settings commands keep one stored record the way the native side files it
// (per-window keys under the caller's label), window and autostart queries answer from `shell.state`,
// and every call is recorded in `shell.calls`. A command named in `shell.fail` rejects. The store
// commands go to `shell.store` (the stand-in store service) when a test sets it. `shell.renders`
// counts the widget's drawings.
const shell = vi.hoisted(() => ({
  label: 'main',
  calls: [],
  handlers: new Map(),
  state: {},
  fail: new Set(),
  hold: new Map(),
  store: null,
  renders: 0,
}));

vi.mock('../../web/src/bridge.js', async () => {
  const perWindow = ['layout', 'windowPosition', 'locked', 'clickThrough'];
  const answer = (command, args) => {
    const { state } = shell;
    switch (command) {
      case 'load_app_settings':
        return structuredClone(state.stored);
      case 'update_app_settings': {
        for (const [key, value] of Object.entries(args.patch)) {
          if (!perWindow.includes(key) || shell.label === 'main') state.stored[key] = value;
          if (perWindow.includes(key)) {
            state.stored.widgets ??= {};
            state.stored.widgets[shell.label] = { ...state.stored.widgets[shell.label], [key]: value };
          }
        }
        return structuredClone(state.stored);
      }
      case 'remove_widget_settings':
        delete state.stored.widgets?.[args.widgetId];
        return structuredClone(state.stored);
      case 'plugin:window|outer_position':
        return { ...state.position };
      case 'plugin:window|outer_size':
        return { width: 260, height: 340 };
      case 'plugin:window|available_monitors':
        return state.monitors;
      case 'plugin:window|set_position':
        state.position = { x: args.x, y: args.y };
        return null;
      case 'plugin:autostart|is_enabled':
        return state.autoStartEnabled;
      case 'plugin:menu|popup':
        return state.menuChoice;
      default:
        return null;
    }
  };
  const { bridgeStandIn } = await import('./bridge-stand-in.js');
  return bridgeStandIn(
    shell,
    (command, args) => {
      if (shell.fail.has(command)) return Promise.reject(`${command} refused`);
      if (shell.store && command.startsWith('plugin:store|')) return shell.store.invoke(command, args);
      const held = shell.hold.get(command);
      return held ? held.then(() => answer(command, args)) : answer(command, args);
    },
    { label: () => shell.label },
  );
});

const callsOf = (command) => shell.calls.filter(([name]) => name === command).map(([, args]) => args);
const positionSaves = () => callsOf('update_app_settings').filter((args) => 'windowPosition' in args.patch).map((args) => args.patch.windowPosition);
const settle = () => vi.advanceTimersByTimeAsync(0);
// Delivers a native window notification to the page, as the shell would.
const notify = (event, payload) => shell.handlers.get(event)({ event, payload });

const monitor = (x, y, width, height) => ({ position: { x, y }, size: { width, height }, workArea: { position: { x, y }, size: { width, height } } });
const ONE_MONITOR = [monitor(0, 0, 1920, 1040)];

// Fresh page modules with this window's label and stored settings, as a new window would load them.
async function loadPage({ label = 'main', stored = {}, ...state } = {}) {
  shell.label = label;
  shell.state = { stored: structuredClone(stored), position: { x: 10, y: 20 }, monitors: ONE_MONITOR, autoStartEnabled: false, ...state };
  vi.resetModules();
  const modules = {
    theme: await import('../../web/src/theme.js'),
    layouts: await import('../../web/src/widget-layouts.js'),
    menu: await import('../../web/src/widget-menu.js'),
    position: await import('../../web/src/widget-position.js'),
    startup: await import('../../web/src/widget-startup.js'),
  };
  await modules.theme.initSettings(label);
  shell.calls.length = 0;
  return modules;
}

beforeEach(() => {
  trackPageListeners();
  vi.useFakeTimers();
  resetPage(shell, { appClass: 'widget-base' });
  shell.fail.clear();
  shell.hold.clear();
  shell.store = null;
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  removePageListeners();
});

describe('clampToMonitors', () => {
  test.each([
    ['a place beyond the bottom right corner', ONE_MONITOR, { x: 3000, y: 900 }, { x: 1660, y: 700 }],
    ['a place left of all monitors', [monitor(-1920, 0, 1920, 1040), monitor(0, 0, 1920, 1040)], { x: -5000, y: 100 }, { x: -1920, y: 100 }],
    // one box around all work areas: beside the smaller monitor is inside the box
    ['a place beside a smaller monitor', [monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 720)], { x: 2000, y: 700 }, { x: 2000, y: 700 }],
    ['no monitor reported', [], { x: -5000, y: 9000 }, { x: -5000, y: 9000 }],
  ])('%s', async (_, monitors, stored, expected) => {
    const { position } = await loadPage({ monitors });
    await expect(position.clampToMonitors(stored)).resolves.toEqual(expected);
  });

  test('a clamped restore is saved at its new place by the next save trigger', async () => {
    const { position } = await loadPage();
    await position.restorePosition({ x: 3000, y: 900 });
    expect(callsOf('plugin:window|set_position')).toEqual([{ x: 1660, y: 700 }]);
    await position.savePositionIfChanged();
    expect(positionSaves()).toEqual([{ x: 1660, y: 700 }]);
  });
});

describe('a screen that changes', () => {
  const SMALL = [monitor(0, 0, 800, 600)];
  test.each([
    ['a window partly off the right edge comes back as a start would place it', { x: 700, y: 100 }, [{ x: 540, y: 100 }]],
    ['a window beyond the bottom right corner comes back into the corner', { x: 1010, y: 740 }, [{ x: 540, y: 260 }]],
    ['a window still wholly inside is not moved', { x: 540, y: 260 }, []],
  ])('%s', async (_, place, moves) => {
    const { position } = await loadPage({ position: place, monitors: SMALL });
    await position.followScreenChanges();
    notify('qev:screen-changed', null);
    await settle();
    expect(callsOf('plugin:window|set_position')).toEqual(moves);
  });

  test('the move is saved as a drag is, and a burst of changes moves the window once', async () => {
    const { position } = await loadPage({ position: { x: 1500, y: 200 }, monitors: SMALL });
    await position.startPositionPersistence();
    await position.followScreenChanges();
    notify('qev:screen-changed', null);
    notify('qev:screen-changed', null);
    await settle();
    expect(callsOf('plugin:window|set_position')).toEqual([{ x: 540, y: 200 }]);
    notify('qev:window-moved', { x: 540, y: 200 });
    await vi.advanceTimersByTimeAsync(300);
    expect(positionSaves()).toEqual([{ x: 540, y: 200 }]);
  });

  test('monitors that cannot be read leave the window where it is, with a warning', async () => {
    const { position } = await loadPage({ position: { x: 1500, y: 200 } });
    shell.fail.add('plugin:window|available_monitors');
    await position.followScreenChanges();
    notify('qev:screen-changed', null);
    await settle();
    expect(callsOf('plugin:window|set_position')).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith('[QEV] Failed to bring the window back on screen', 'plugin:window|available_monitors refused');
  });

  test('the start-up follows the screen', async () => {
    const { startup } = await loadPage({ position: { x: 1500, y: 200 }, monitors: SMALL });
    startup.initWindowBridge();
    await settle();
    expect(shell.handlers.has('qev:screen-changed')).toBe(true);
  });
});

describe('position persistence', () => {
  test('three moves 100 ms apart save once, the last place, 300 ms after the last move', async () => {
    const { position } = await loadPage();
    await position.startPositionPersistence();
    for (const x of [100, 120, 140]) {
      notify('qev:window-moved', { x, y: 50 });
      await vi.advanceTimersByTimeAsync(100);
    }
    await vi.advanceTimersByTimeAsync(position.MOVE_SAVE_DELAY_MS - 101);
    expect(positionSaves()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(positionSaves()).toEqual([{ x: 140, y: 50 }]);

    // losing the focus where the window was last saved saves nothing
    shell.state.position = { x: 140, y: 50 };
    notify('qev:window-focus', false);
    await settle();
    expect(positionSaves()).toHaveLength(1);
  });

  test('focus loss and unload save only a place that differs from the last one', async () => {
    const { position } = await loadPage({ position: { x: 10, y: 20 } });
    await position.startPositionPersistence();
    notify('qev:window-focus', false);
    await settle();
    expect(positionSaves()).toEqual([]);
    shell.state.position = { x: 70, y: 80 };
    window.dispatchEvent(new Event('beforeunload'));
    await settle();
    notify('qev:window-focus', false);
    await settle();
    expect(positionSaves()).toEqual([{ x: 70, y: 80 }]);
  });

  test('closing a widget removes its entry, then closes, and no later save brings the entry back', async () => {
    const stored = { widgets: { 'widget-3': { windowPosition: { x: 10, y: 20 } }, 'widget-4': { locked: true } } };
    const { position, menu } = await loadPage({ label: 'widget-3', stored });
    await position.startPositionPersistence();
    notify('qev:window-moved', { x: 400, y: 300 });
    await vi.advanceTimersByTimeAsync(100);

    shell.calls.length = 0;
    await menu.closeThisWidget();
    expect(shell.calls.map(([name]) => name)).toEqual(['remove_widget_settings', 'plugin:window|close']);
    shell.state.position = { x: 400, y: 300 };
    notify('qev:window-focus', false);
    window.dispatchEvent(new Event('beforeunload'));
    notify('qev:window-moved', { x: 500, y: 300 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(positionSaves()).toEqual([]);
    expect(shell.state.stored.widgets).toEqual({ 'widget-4': { locked: true } });
  });

  test('a widget whose entry cannot be removed stays open and goes on saving', async () => {
    const { position, menu } = await loadPage({ label: 'widget-3' });
    await position.startPositionPersistence();
    shell.fail.add('remove_widget_settings');
    await menu.closeThisWidget();
    expect(callsOf('plugin:window|close')).toEqual([]);
    notify('qev:window-moved', { x: 400, y: 300 });
    await vi.advanceTimersByTimeAsync(300);
    expect(positionSaves()).toEqual([{ x: 400, y: 300 }]);
  });
});

describe('saved widgets', () => {
  const widgets = { 'widget-10': {}, main: {}, 'widget-2': {}, 'widget-': {}, 'widget-x1': {}, 'widget-9b': {}, about: {}, 'widget-9': {} };

  test('main re-opens the widget-<n> entries in numeric order and ignores every other key', async () => {
    const { startup } = await loadPage({ stored: { widgets } });
    startup.reopenSavedWidgets();
    expect(callsOf('open_widget_window')).toEqual([{ label: 'widget-2' }, { label: 'widget-9' }, { label: 'widget-10' }]);
  });

  test('no other window re-opens anything', async () => {
    const { startup } = await loadPage({ label: 'widget-2', stored: { widgets } });
    startup.reopenSavedWidgets();
    expect(callsOf('open_widget_window')).toEqual([]);
  });
});

describe('context menu', () => {
  test('checkLabel puts the mark and a blank, or three blanks, before the text', async () => {
    const { menu } = await loadPage();
    expect(menu.checkLabel('Lịch tháng', true)).toBe('✓ Lịch tháng');
    expect(menu.checkLabel('Lịch tháng', false)).toBe('   Lịch tháng');
  });

  const texts = (entries) => entries.map((entry) => (entry.separator ? '---' : entry.text));
  const tail = (lock, autoStart) => [
    '---',
    'Quản lý ghi chú',
    'Chuyển đổi Dương/Âm',
    'Cài đặt',
    'Giới thiệu / Hướng dẫn',
    '---',
    `${lock} Khóa/Ghim vị trí`,
    `${autoStart} Tự khởi động cùng hệ thống`,
    '---',
    'Thoát ứng dụng',
  ];
  test.each([
    ['main', 'day', { theme: 'system', locked: false, autoStart: false }, ['✓ Lịch ngày', '   Lịch tháng', '   Thanh nhỏ gọn', '---', 'Thêm widget', '---', 'Theme: System', ...tail('  ', '  ')]],
    ['main', 'month', { theme: 'dark', locked: true, autoStart: true }, ['   Lịch ngày', '✓ Lịch tháng', '   Thanh nhỏ gọn', '---', 'Thêm widget', '---', 'Theme: Dark', ...tail('✓', '✓')]],
    ['widget-3', 'compact', { theme: 'light', locked: false, autoStart: true }, ['   Lịch ngày', '   Lịch tháng', '✓ Thanh nhỏ gọn', '---', 'Thêm widget', 'Đóng widget này', '---', 'Theme: Light', ...tail('  ', '✓')]],
    ['widget-3', 'day', { theme: 'system', locked: true, autoStart: false }, ['✓ Lịch ngày', '   Lịch tháng', '   Thanh nhỏ gọn', '---', 'Thêm widget', 'Đóng widget này', '---', 'Theme: System', ...tail('✓', '  ')]],
  ])('%s with layout %s and %o', async (label, layout, settings, expected) => {
    const { menu } = await loadPage({ label });
    const entries = menu.contextMenuEntries(label, layout, settings);
    expect(texts(entries)).toEqual(expected);
    expect(entries).toHaveLength(label === 'main' ? 17 : 18);
  });

  // Index of the entry in widget-3's menu, and the command its action sends.
  test.each([
    [4, 'open_widget_window', { label: null }],
    [10, 'open_converter_window', {}],
    [11, 'open_settings_window', {}],
    [12, 'open_about_window', {}],
    [14, 'set_always_on_bottom', { enabled: true }],
    [15, 'plugin:autostart|enable', {}],
    [17, 'exit_app', {}],
  ])('a right-click pops the menu up at the pointer; choosing entry %i sends %s', async (index, command, args) => {
    const { menu } = await loadPage({ label: 'widget-3', menuChoice: index });
    const app = document.getElementById('app');
    menu.bindContextMenu(app);
    const click = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 120, clientY: 45 });
    app.dispatchEvent(click);
    await settle();

    expect(click.defaultPrevented).toBe(true);
    const [popup] = callsOf('plugin:menu|popup');
    expect(popup).toMatchObject({ x: 120, y: 45 });
    expect(popup.items).toHaveLength(18);
    expect(popup.items[3]).toEqual({ separator: true });
    expect(popup.items[5]).toEqual({ text: 'Đóng widget này' });
    expect(callsOf(command)).toEqual([args]);
  });

  test('a layout entry switches the layout; a dismissed menu does nothing', async () => {
    const { menu, layouts } = await loadPage({ menuChoice: 1 });
    const app = document.getElementById('app');
    menu.bindContextMenu(app);
    app.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    await settle();
    expect(layouts.getLayout()).toBe('month');

    shell.state.menuChoice = null;
    shell.calls.length = 0;
    app.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    await settle();
    expect(shell.calls.map(([name]) => name)).toEqual(['plugin:menu|popup']);
  });

  test('a menu that cannot be shown is a warning', async () => {
    const { menu } = await loadPage();
    shell.fail.add('plugin:menu|popup');
    const app = document.getElementById('app');
    menu.bindContextMenu(app);
    app.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    await settle();
    expect(console.warn).toHaveBeenCalledWith('[QEV] Failed to open context menu', 'plugin:menu|popup refused');
  });
});

describe('theme cycle', () => {
  test.each([
    ['system', 'light', 'light'],
    ['light', 'dark', 'dark'],
    ['dark', 'system', null],
  ])('%s gives %s, stored and applied in this window', async (theme, next, attribute) => {
    const { menu, theme: client } = await loadPage({ stored: { theme } });
    await menu.cycleTheme();
    expect(callsOf('update_app_settings')).toEqual([{ patch: { theme: next } }]);
    expect(document.documentElement.getAttribute('data-theme')).toBe(attribute);
    expect(menu.contextMenuEntries('main', 'day', client.getSettings())[6].text).toBe(`Theme: ${menu.THEME_LABELS[next]}`);
  });

});

// Each storing entry of the menu, with the command the settings file refuses; what the widget shows
// afterwards is what is stored.
describe('a change the settings file does not take', () => {
  const unstored = (command) => ({ message: `Không lưu được cài đặt.\n${command} refused` });
  test.each([
    ['the theme', 'update_app_settings', ({ menu }) => menu.cycleTheme(), () => {
      expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
    }],
    ['the lock', 'update_app_settings', async ({ position }) => expect(await position.toggleLock()).toBe(false), ({ position }) => {
      // the window goes back to the bottom-less style it has stored
      expect(callsOf('set_always_on_bottom')).toEqual([{ enabled: true }, { enabled: false }]);
      expect(position.isLockFlagSet()).toBe(false);
      expect(document.documentElement.classList.contains('is-locked')).toBe(false);
    }],
    ['start with the session, refused by the settings', 'update_app_settings', async ({ menu }) => expect(await menu.setAutoStart(true)).toBe(false), () => {
      // the session's entry is taken away again
      expect(shell.calls.map(([name]) => name).filter((name) => name.startsWith('plugin:autostart'))).toEqual(['plugin:autostart|enable', 'plugin:autostart|disable']);
    }],
    ['start with the session, refused by the session', 'plugin:autostart|enable', async ({ menu }) => expect(await menu.setAutoStart(true)).toBe(false), () => {
      expect(callsOf('update_app_settings')).toEqual([]);
    }],
    ['closing this widget', 'remove_widget_settings', ({ menu }) => menu.closeThisWidget(), () => {
      expect(callsOf('plugin:window|close')).toEqual([]);
    }],
  ])('%s: told in a message box over this window, and the widget shows what is stored', async (_, refused, act, check) => {
    const modules = await loadPage({ label: 'widget-3', stored: { theme: 'system' } });
    shell.fail.add(refused);
    await act(modules);
    await settle();
    expect(callsOf('plugin:dialog|message')).toEqual([unstored(refused)]);
    expect(modules.theme.getSettings()).toMatchObject({ theme: 'system', locked: false, autoStart: false });
    check(modules);
  });
});

describe('start with the session', () => {
  test.each([
    ['enabled on the system, off in the settings', true, false, [{ patch: { autoStart: true } }]],
    ['off on the system, on in the settings', false, true, [{ patch: { autoStart: false } }]],
    ['both on', true, true, []],
    ['both off', false, false, []],
  ])('sync: %s', async (_, system, stored, updates) => {
    const { startup, theme } = await loadPage({ stored: { autoStart: stored }, autoStartEnabled: system });
    await startup.syncAutoStart();
    expect(callsOf('update_app_settings')).toEqual(updates);
    expect(theme.getSettings().autoStart).toBe(system);
  });

  test('sync: a state that cannot be read leaves the settings alone', async () => {
    const { startup } = await loadPage({ stored: { autoStart: true } });
    shell.fail.add('plugin:autostart|is_enabled');
    await startup.syncAutoStart();
    expect(callsOf('update_app_settings')).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith('[QEV] Failed to read autostart state', 'plugin:autostart|is_enabled refused');
  });

  test('setAutoStart records the change only when the system took it', async () => {
    const { menu } = await loadPage();
    await expect(menu.setAutoStart(true)).resolves.toBe(true);
    expect(callsOf('update_app_settings')).toEqual([{ patch: { autoStart: true } }]);

    shell.calls.length = 0;
    shell.fail.add('plugin:autostart|disable');
    await expect(menu.setAutoStart(false)).resolves.toBe(false);
    expect(callsOf('update_app_settings')).toEqual([]);
    // Told once, as every change the settings did not take.
    expect(console.warn.mock.calls.filter(([, reason]) => reason === 'plugin:autostart|disable refused')).toEqual([
      ['[QEV] Failed to store the settings', 'plugin:autostart|disable refused'],
    ]);
  });
});

describe('daily refresh', () => {
  const savedZone = process.env.TZ;
  beforeEach(() => {
    process.env.TZ = 'Europe/Berlin';
  });
  afterEach(() => {
    if (savedZone === undefined) delete process.env.TZ;
    else process.env.TZ = savedZone;
  });

  const HOUR = 3600 * 1000;
  // 22:00 local time on the evening before the day whose length the clocks change.
  test.each([
    ['the day clocks go forward (23 hours)', [2025, 2, 29], 23 * HOUR],
    ['the day clocks go back (25 hours)', [2025, 9, 25], 25 * HOUR],
  ])('fires at 00:00:01 local time, also after %s', async (_, [year, month, day], dayLength) => {
    // guards against a runtime that ignores TZ, which would make the case prove nothing
    expect(new Date(year, month, day + 2).getTimezoneOffset()).not.toBe(new Date(year, month, day).getTimezoneOffset());
    vi.setSystemTime(new Date(year, month, day, 22, 0));
    const { startup } = await loadPage();
    const refresh = vi.fn();
    startup.scheduleDailyRefresh(refresh);

    await vi.advanceTimersByTimeAsync(2 * HOUR + startup.MIDNIGHT_OFFSET_MS - 1);
    expect(refresh).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(refresh).toHaveBeenCalledTimes(1);
    const firstRefresh = new Date();
    expect([firstRefresh.getHours(), firstRefresh.getMinutes(), firstRefresh.getSeconds()]).toEqual([0, 0, 1]);

    await vi.advanceTimersByTimeAsync(dayLength - 1);
    expect(refresh).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(refresh).toHaveBeenCalledTimes(2);
    expect(new Date().getDate()).toBe(firstRefresh.getDate() + 1);
  });

  test('coming back into view or into focus refreshes at once and keeps one timer', async () => {
    vi.setSystemTime(new Date(2025, 5, 10, 23, 0));
    const { startup } = await loadPage();
    const refresh = vi.fn();
    startup.scheduleDailyRefresh(refresh);
    window.dispatchEvent(new Event('focus'));
    document.dispatchEvent(new Event('visibilitychange'));
    expect(refresh).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(HOUR + startup.MIDNIGHT_OFFSET_MS);
    expect(refresh).toHaveBeenCalledTimes(3);
  });

  // No event comes after a resume or a step of the clock, and the timer runs on the monotonic clock.
  test.each([
    // [case, day and time at the start, and once the clock moved (June 2025), the day shown]
    ['jumps ahead overnight', [10, 23, 0], [11, 7, 30], '11'],
    ['steps back across midnight', [11, 0, 30], [10, 23, 30], '10'],
  ])('the widget follows a wall clock that %s within half a minute, with no event', async (_, start, moved, shown) => {
    vi.setSystemTime(new Date(2025, 5, ...start));
    const { startup } = await loadPage();
    await startup.startWidgetPage();
    await vi.advanceTimersByTimeAsync(60 * 1000);
    vi.setSystemTime(new Date(2025, 5, ...moved));
    await vi.advanceTimersByTimeAsync(30 * 1000);
    expect(document.querySelector('#app .day-number').textContent).toBe(shown);
  });

  // The focus arrives between the press and the release of the click that brought it: the drawing
  // under the pointer must still be there for the release.
  test('the widget keeps its drawing on focus the same day and shows the new day after midnight', async () => {
    vi.setSystemTime(new Date(2025, 5, 10, 23, 0));
    const { startup } = await loadPage();
    await startup.startWidgetPage();
    await settle();
    const app = document.getElementById('app');
    const drawn = app.firstElementChild;
    window.dispatchEvent(new Event('focus'));
    document.dispatchEvent(new Event('visibilitychange'));
    expect(app.firstElementChild).toBe(drawn);

    // A page asleep across midnight: its timer has not fired, the clock has moved on.
    vi.setSystemTime(new Date(2025, 5, 11, 7, 30));
    window.dispatchEvent(new Event('focus'));
    expect(app.firstElementChild).not.toBe(drawn);
    expect(app.querySelector('.day-number').textContent).toBe('11');
    const redrawn = app.firstElementChild;
    window.dispatchEvent(new Event('focus'));
    expect(app.firstElementChild).toBe(redrawn);
  });
});

describe('lock', () => {
  test('a toggle styles the window, stores the lock, refreshes the converter and re-draws', async () => {
    const { position, theme } = await loadPage({ label: 'widget-3' });
    const redraws = vi.fn();
    window.addEventListener('qev-lock-change', redraws);
    await expect(position.toggleLock()).resolves.toBe(true);
    expect(shell.calls.map(([name]) => name)).toEqual(['set_always_on_bottom', 'update_app_settings', 'plugin:event|emit_to']);
    expect(callsOf('set_always_on_bottom')).toEqual([{ enabled: true }]);
    expect(callsOf('plugin:event|emit_to')).toEqual([{ target: 'converter', event: 'converter-refresh', payload: null }]);
    expect(theme.getSettings().locked).toBe(true);
    expect(document.documentElement.classList.contains('is-locked')).toBe(true);
    expect(redraws).toHaveBeenCalledTimes(1);
    window.removeEventListener('qev-lock-change', redraws);
  });

  test('a refused window style changes nothing; a refused save leaves the stored lock', async () => {
    const { position, theme } = await loadPage();
    shell.fail.add('set_always_on_bottom');
    await expect(position.toggleLock()).resolves.toBe(false);
    expect(shell.calls.map(([name]) => name)).toEqual(['set_always_on_bottom']);
    expect(document.documentElement.classList.contains('is-locked')).toBe(false);

    shell.fail.clear();
    shell.fail.add('update_app_settings');
    await expect(position.toggleLock()).resolves.toBe(false);
    expect(callsOf('plugin:event|emit_to')).toEqual([]);
    expect(theme.getSettings().locked).toBe(false);
    // the window and the page's flag are back on the stored state: the next toggle locks again
    expect(position.isLockFlagSet()).toBe(false);
  });

  test('a window that cannot go back to the stored lock after a refused save is a warning', async () => {
    const { position } = await loadPage();
    let refuse;
    shell.hold.set('update_app_settings', new Promise((_, reject) => (refuse = reject)));
    const toggled = position.toggleLock();
    await settle();
    shell.fail.add('set_always_on_bottom');
    refuse('update_app_settings refused');
    await expect(toggled).resolves.toBe(false);
    expect(callsOf('set_always_on_bottom')).toEqual([{ enabled: true }, { enabled: false }]);
    expect(console.warn).toHaveBeenCalledWith('[QEV] Failed to put the window back on its stored lock');
  });

  test.each([
    ['"Hôm nay" while locked', true, '[data-month-today]', true, 0],
    ['a month cell while locked', true, '.mc-cell', true, 0],
    ['the padlock while locked', true, '[data-action="toggle-lock"]', false, 0],
    ['a month arrow while unlocked', false, '[data-month-next]', false, 1],
  ])('the click guard: %s', async (_, locked, selector, dropped, monthsMoved) => {
    const { layouts, startup } = await loadPage({ stored: { locked } });
    layouts.renderWidget('month');
    const app = document.getElementById('app');
    const before = layouts.getViewMonth();
    const reachedOuter = vi.fn();
    document.body.addEventListener('click', reachedOuter);
    app.addEventListener('click', startup.handleWidgetClick);
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    app.querySelector(selector).dispatchEvent(click);

    expect(click.defaultPrevented).toBe(dropped);
    expect(reachedOuter).toHaveBeenCalledTimes(dropped ? 0 : 1);
    const after = layouts.getViewMonth();
    expect(after.year * 12 + after.month - (before.year * 12 + before.month)).toBe(monthsMoved);
    document.body.removeEventListener('click', reachedOuter);
  });
});

describe('start-up', () => {
  test('runs its steps in order, starts the bridge without waiting and restores after the resize', async () => {
    const stored = {
      layout: 'month',
      locked: true,
      clickThrough: true,
      widgets: { main: { layout: 'month', locked: true, clickThrough: true, windowPosition: { x: 3000, y: 900 } }, 'widget-2': {} },
    };
    const { startup } = await loadPage({ stored });
    let answerResize;
    shell.hold.set('resize_widget', new Promise((resolve) => (answerResize = resolve)));
    const logs = console.log.mock.calls;
    logs.length = 0;

    await startup.startWidgetPage();
    await settle();
    const texts = logs.map(([first]) => first);
    const names = shell.calls.map(([name]) => name);
    expect(names.slice(0, 2)).toEqual(['load_app_settings', 'update_app_settings']);
    expect(document.querySelector('#app .month-card')).not.toBeNull();
    expect(document.documentElement.classList.contains('is-locked')).toBe(true);
    expect(callsOf('resize_widget')).toEqual([{ layout: 'month' }]);
    expect(callsOf('set_always_on_bottom')).toEqual([{ enabled: true }]);
    expect(callsOf('update_app_settings')).toContainEqual({ patch: { clickThrough: false } });
    expect(callsOf('open_widget_window')).toEqual([{ label: 'widget-2' }]);
    expect(names).toContain('plugin:autostart|is_enabled');
    // the stored place waits for the window to have its layout's size
    expect(callsOf('plugin:window|set_position')).toEqual([]);

    const at = (text) => texts.indexOf(text);
    expect(at('[QEV] Window bridge init started')).toBeGreaterThan(-1);
    expect(at('[QEV] Window bridge init started')).toBeLessThan(at('[QEV] Window bridge init completed'));
    expect(at('[QEV] Window bridge init completed')).toBeLessThan(at('[QEV] Ready | Layout:'));
    expect(logs[at('[QEV] Ready | Layout:')]).toEqual(['[QEV] Ready | Layout:', 'month']);
    expect(logs[at('[QEV] viewport:')]).toEqual(['[QEV] viewport:', window.innerWidth, window.innerHeight, 'dpr:', window.devicePixelRatio]);
    expect(texts.slice(at('[QEV] Ready | Layout:'), at('[QEV] Ready | Layout:') + 3)).toEqual([
      '[QEV] Ready | Layout:',
      '[QEV] viewport:',
      "[QEV] setLayout('month') | setLayout('compact') | setLayout('day')",
    ]);

    answerResize();
    await settle();
    expect(callsOf('plugin:window|set_position')).toEqual([{ x: 1660, y: 700 }]);
  });
});

// A note saved in the notes window reaches every widget twice: as the store's `store-changed` and as
// that window's `notes-changed`, in either order, or only the second when the first was missed.
describe('notes changes', () => {
  const today = () => {
    const now = new Date();
    return { day: now.getDate(), month: now.getMonth() + 1, year: now.getFullYear() };
  };
  const shownTitle = () => document.querySelector('#app .day-notes-preview')?.textContent;

  // The stand-in store service with one note of today; `failing` as installFakeStore takes it.
  function useStore(failing = {}) {
    const fake = installFakeStore({ files: { 'notes.json': { notes: [{ id: 'n', title: 'Họp lớp', date: today(), updatedAt: 1 }] } }, failing });
    shell.store = globalThis.__QEV_BRIDGE__;
    delete globalThis.__QEV_BRIDGE__;
    return fake;
  }

  // Every drawing of the page goes through the layouts module's renderWidget; mocked for these tests
  // alone, since a mocked module is not loaded afresh for each test.
  beforeEach(() => {
    vi.doMock('../../web/src/widget-layouts.js', async (importOriginal) => {
      const layouts = await importOriginal();
      const renderWidget = (layout) => {
        shell.renders += 1;
        layouts.renderWidget(layout);
      };
      return { ...layouts, renderWidget };
    });
  });
  afterEach(() => {
    vi.doUnmock('../../web/src/widget-layouts.js');
  });

  async function startWidget() {
    const { startup } = await loadPage({ stored: { layout: 'day' } });
    await startup.startWidgetPage();
    await settle();
    shell.renders = 0;
  }

  // The notes window's save, as the store service answers it: what every page is told.
  let saves = 0;
  async function saveElsewhere(title) {
    const rid = await shell.store.invoke('plugin:store|load', { path: 'notes.json', defaults: { notes: [] } });
    return shell.store.invoke('plugin:store|change', { rid, key: 'notes', op: 'update', id: 'n', patch: { title }, token: `notes-${++saves}` });
  }

  test.each([
    ['store-changed first', ['store-changed', 'notes-changed']],
    ['notes-changed first', ['notes-changed', 'store-changed']],
    ['store-changed missed', ['notes-changed']],
  ])('%s: each save is drawn once, as saved, and so is the next', async (_, order) => {
    useStore();
    await startWidget();
    for (const [saved, title] of ['Họp lớp 12A', 'Họp lớp 12B'].entries()) {
      const told = await saveElsewhere(title);
      for (const event of order) {
        await notify(event, event === 'store-changed' ? told : null);
        await settle();
      }
      expect(shownTitle()).toBe(`📌 ${title}`);
      expect(shell.renders).toBe(saved + 1);
    }
  });

  test('the widget is drawn before the notes list comes, and drawn with its notes in the task that brings it', async () => {
    useStore();
    const store = shell.store;
    let answerList;
    const listAsked = new Promise((resolve) => (answerList = resolve));
    shell.store = { invoke: (command, args) => (command === 'plugin:store|get' ? listAsked : Promise.resolve()).then(() => store.invoke(command, args)) };
    const app = document.getElementById('app');
    app.setAttribute('aria-busy', 'true');
    const { startup } = await loadPage({ stored: { layout: 'day' } });
    shell.renders = 0;
    const started = startup.startWidgetPage();
    await settle();
    expect([!!app.querySelector('.day-card'), shownTitle(), app.getAttribute('aria-busy'), shell.renders]).toEqual([true, undefined, 'true', 1]);

    answerList();
    await started;
    expect([shownTitle(), app.hasAttribute('aria-busy'), shell.renders]).toEqual(['📌 Họp lớp', false, 2]);
  });

  test('a widget whose notes store could not be opened draws the notes once a notes-changed opens it', async () => {
    const fake = useStore({ load: 'notes.json is not readable' });
    await startWidget();
    expect(shownTitle()).toBeUndefined();
    delete fake.failing.load;
    await notify('notes-changed', null);
    await settle();
    expect(shownTitle()).toBe('📌 Họp lớp');
    expect(shell.renders).toBe(1);
  });
});
