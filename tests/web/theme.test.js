import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

// The module keeps one settings record per page, so every test gets a fresh copy of it.
async function freshTheme() {
  vi.resetModules();
  return import('../../web/src/theme.js');
}

// Stand-in for the shell: answers each command through the handler given for it, records every call.
function installShell(handlers) {
  const calls = [];
  globalThis.__QEV_BRIDGE__ = {
    label: 'main',
    invoke: (command, args) => {
      calls.push({ command, args });
      const handler = handlers[command];
      if (!handler) return Promise.reject(`unknown command ${command}`);
      try {
        return Promise.resolve(handler(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen: () => Promise.resolve(() => {}),
  };
  return calls;
}

const DEFAULT_ENTRY = { layout: 'day', windowPosition: null, locked: false, clickThrough: false };

afterEach(() => {
  delete globalThis.__QEV_BRIDGE__;
  vi.restoreAllMocks();
});

describe('normalizeSettings', () => {
  let normalizeSettings;
  beforeEach(async () => {
    ({ normalizeSettings } = await freshTheme());
  });

  test.each([null, 'dark', 5, true])('a stored %j that is not an object gives the defaults', (stored) => {
    expect(normalizeSettings(stored)).toEqual({
      ...DEFAULT_ENTRY,
      autoStart: false,
      theme: 'system',
      notes: { globalRemindDaysBefore: 1, notificationEnabled: true },
      widgets: {},
    });
  });

  test.each([
    ['theme outside the list', { theme: 'blue' }, { theme: 'system' }],
    ['theme of the list', { theme: 'dark' }, { theme: 'dark' }],
    ['layout outside the list', { layout: 'week' }, { layout: 'day' }],
    ['layout of the list', { layout: 'compact' }, { layout: 'compact' }],
    ['position with only x', { windowPosition: { x: 5 } }, { windowPosition: null }],
    ['position with text values', { windowPosition: { x: '5', y: '6' } }, { windowPosition: null }],
    ['position that is not finite', { windowPosition: { x: Infinity, y: 1 } }, { windowPosition: null }],
    ['position with extra members', { windowPosition: { x: -3, y: 7.5, w: 1 } }, { windowPosition: { x: -3, y: 7.5 } }],
    ['flags that are not booleans', { locked: 'true', clickThrough: 1, autoStart: 'yes' }, { locked: false, clickThrough: false, autoStart: false }],
    ['flags that are booleans', { locked: true, clickThrough: true, autoStart: true }, { locked: true, clickThrough: true, autoStart: true }],
    ['notes that are not an object', { notes: 'off' }, { notes: { globalRemindDaysBefore: 1, notificationEnabled: true } }],
    ['negative reminder days', { notes: { globalRemindDaysBefore: -1, notificationEnabled: false } }, { notes: { globalRemindDaysBefore: 1, notificationEnabled: false } }],
    ['reminder days as text', { notes: { globalRemindDaysBefore: '3' } }, { notes: { globalRemindDaysBefore: 1, notificationEnabled: true } }],
    ['fractional reminder days', { notes: { globalRemindDaysBefore: 2.5 } }, { notes: { globalRemindDaysBefore: 2.5, notificationEnabled: true } }],
    ['zero reminder days', { notes: { globalRemindDaysBefore: 0 } }, { notes: { globalRemindDaysBefore: 0, notificationEnabled: true } }],
    ['reminder switch as text', { notes: { notificationEnabled: 'false' } }, { notes: { globalRemindDaysBefore: 1, notificationEnabled: true } }],
  ])('%s', (_, stored, expected) => {
    expect(normalizeSettings(stored)).toMatchObject(expected);
  });

  test('keeps only the known keys, at every level', () => {
    const record = normalizeSettings({
      extra: 1,
      notes: { globalRemindDaysBefore: 2, notificationEnabled: true, other: 1 },
      widgets: { 'widget-2': { layout: 'month', note: 'x' } },
    });
    expect(Object.keys(record).sort()).toEqual(
      ['autoStart', 'clickThrough', 'layout', 'locked', 'notes', 'theme', 'widgets', 'windowPosition'],
    );
    expect(Object.keys(record.notes).sort()).toEqual(['globalRemindDaysBefore', 'notificationEnabled']);
    expect(record.widgets['widget-2']).toEqual({ ...DEFAULT_ENTRY, layout: 'month' });
  });

  test('the entry of main falls back to the top level, other entries to the widget defaults', () => {
    const top = { layout: 'month', windowPosition: { x: 10, y: 20 }, locked: true, clickThrough: false };
    const record = normalizeSettings({
      ...top,
      widgets: {
        main: { layout: 'bogus', clickThrough: true },
        'widget-2': { windowPosition: { x: 'a' } },
        'widget-3': 'not an entry',
      },
    });
    expect(record.widgets.main).toEqual({ ...top, clickThrough: true });
    expect(record.widgets['widget-2']).toEqual(DEFAULT_ENTRY);
    expect(record.widgets['widget-3']).toEqual(DEFAULT_ENTRY);
  });

  test.each([
    ['missing', undefined],
    ['an array', []],
    ['without main', { 'widget-4': { locked: true } }],
  ])('widgets %s still yield an entry for main equal to the top level', (_, widgets) => {
    const top = { layout: 'compact', windowPosition: { x: 1, y: 2 }, locked: true, clickThrough: true };
    const record = normalizeSettings({ ...top, widgets });
    expect(record.widgets.main).toEqual(top);
    // A copy: changing the entry must not change the top-level values.
    expect(record.widgets.main.windowPosition).not.toBe(record.windowPosition);
  });

  test('a stored label that names an object property stays an ordinary entry', () => {
    const record = normalizeSettings(JSON.parse('{"widgets": {"__proto__": {"layout": "month"}}}'));
    expect(Object.getPrototypeOf(record.widgets)).toBe(Object.prototype);
    expect(Object.hasOwn(record.widgets, '__proto__')).toBe(true);
    expect(record.widgets.__proto__).toEqual({ ...DEFAULT_ENTRY, layout: 'month' });
  });

  test('does not change the stored value and shares nothing with the defaults', async () => {
    const { SETTINGS_DEFAULTS } = await import('../../web/src/theme.js');
    const stored = { layout: 'month', notes: { globalRemindDaysBefore: 3 } };
    const snapshot = structuredClone(stored);
    const record = normalizeSettings(stored);
    record.notes.globalRemindDaysBefore = 9;
    expect(stored).toEqual(snapshot);
    const fallback = normalizeSettings(null);
    fallback.notes.notificationEnabled = false;
    fallback.widgets.x = {};
    expect(SETTINGS_DEFAULTS.notes.notificationEnabled).toBe(true);
    expect(SETTINGS_DEFAULTS.widgets).toEqual({});
  });
});

describe('settings client', () => {
  let theme;
  let log;
  let warn;
  beforeEach(async () => {
    theme = await freshTheme();
    log = vi.spyOn(console, 'log').mockImplementation(() => {});
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  const stored = {
    layout: 'month',
    windowPosition: { x: 40, y: 50 },
    locked: true,
    clickThrough: false,
    autoStart: true,
    theme: 'dark',
    notes: { globalRemindDaysBefore: 3, notificationEnabled: false },
    widgets: {
      main: { layout: 'month', windowPosition: { x: 40, y: 50 }, locked: true, clickThrough: false },
      'widget-2': { layout: 'compact', locked: true },
    },
  };

  test('before initSettings the page sees the defaults as main', () => {
    installShell({});
    const settings = theme.getSettings();
    expect(settings).toMatchObject({ ...DEFAULT_ENTRY, autoStart: false, theme: 'system' });
    expect(settings.widgets).toEqual({ main: DEFAULT_ENTRY });
    expect(theme.getNotesSettings()).toEqual({ globalRemindDaysBefore: 1, notificationEnabled: true });
  });

  test('initSettings loads, logs, sends the empty update and answers from the reply', async () => {
    const reply = { ...stored, theme: 'light' };
    const calls = installShell({ load_app_settings: () => stored, update_app_settings: () => reply });
    const settings = await theme.initSettings('widget-2');

    expect(calls).toEqual([
      { command: 'load_app_settings', args: {} },
      { command: 'update_app_settings', args: { patch: {} } },
    ]);
    expect(log).toHaveBeenCalledWith('[QEV] Settings loaded', expect.objectContaining({ theme: 'dark' }));
    expect(warn).not.toHaveBeenCalled();
    // Shared values from the top level, per-window values from this window's entry.
    expect(settings).toMatchObject({ layout: 'compact', windowPosition: null, locked: true, theme: 'light', autoStart: true });
    expect(theme.getSettings()).toEqual(settings);
    expect(theme.getNotesSettings()).toBe(settings.notes);
  });

  test.each([[undefined], ['']])('initSettings with label %j works as main', async (label) => {
    installShell({ load_app_settings: () => stored, update_app_settings: () => stored });
    const settings = await (label === undefined ? theme.initSettings() : theme.initSettings(label));
    expect(settings).toMatchObject({ layout: 'month', windowPosition: { x: 40, y: 50 }, locked: true });
    expect(Object.keys(settings.widgets).sort()).toEqual(['main', 'widget-2']);
  });

  test('a widget window without a stored entry starts from the widget defaults, not from main', async () => {
    installShell({ load_app_settings: () => stored, update_app_settings: () => stored });
    const settings = await theme.initSettings('widget-7');
    expect(settings).toMatchObject(DEFAULT_ENTRY);
    expect(settings.widgets['widget-7']).toEqual(DEFAULT_ENTRY);
    expect(settings.widgets.main.locked).toBe(true);
  });

  test('a rejected load gives the defaults, logs the warning and sends no update', async () => {
    const calls = installShell({
      load_app_settings: () => {
        throw 'expected value at line 1 column 1';
      },
    });
    const settings = await theme.initSettings('widget-2');

    expect(warn).toHaveBeenCalledWith('[QEV] Failed to load settings store', 'expected value at line 1 column 1');
    expect(log).not.toHaveBeenCalled();
    expect(calls.map((c) => c.command)).toEqual(['load_app_settings']);
    expect(settings).toMatchObject({
      ...DEFAULT_ENTRY,
      autoStart: false,
      theme: 'system',
      notes: { globalRemindDaysBefore: 1, notificationEnabled: true },
    });
    expect(settings.widgets).toEqual({ 'widget-2': DEFAULT_ENTRY });
  });

  test('a failed empty update keeps the values as loaded, which are the stored ones, and logs both lines', async () => {
    installShell({
      load_app_settings: () => stored,
      update_app_settings: () => {
        throw 'Permission denied (os error 13)';
      },
    });
    const settings = await theme.initSettings();

    expect(log).toHaveBeenCalledWith('[QEV] Settings loaded', expect.anything());
    expect(warn).toHaveBeenCalledWith('[QEV] Failed to load settings store', 'Permission denied (os error 13)');
    expect(settings).toMatchObject({ layout: 'month', locked: true, theme: 'dark', autoStart: true });
    expect(theme.getNotesSettings()).toEqual({ globalRemindDaysBefore: 3, notificationEnabled: false });
  });

  test('without a bridge the page still starts on the defaults', async () => {
    const settings = await theme.initSettings();
    expect(warn).toHaveBeenCalledWith('[QEV] Failed to load settings store', '[QEV] native bridge unavailable');
    expect(settings.theme).toBe('system');
  });

  test('updateSettings sends the patch as given, minus undefined members, and takes the reply', async () => {
    const calls = installShell({ update_app_settings: () => ({ ...stored, theme: 'light', windowPosition: null }) });
    const settings = await theme.updateSettings({ theme: 'light', windowPosition: null, layout: undefined });

    expect(calls).toEqual([{ command: 'update_app_settings', args: { patch: { theme: 'light', windowPosition: null } } }]);
    expect(Object.hasOwn(calls[0].args.patch, 'layout')).toBe(false);
    // The reply is the whole record; main's per-window values come from its entry.
    expect(settings).toMatchObject({ theme: 'light', layout: 'month', windowPosition: { x: 40, y: 50 } });
    expect(theme.getSettings().theme).toBe('light');
  });

  test('a failed update rejects with the error text and keeps the record', async () => {
    installShell({ load_app_settings: () => stored, update_app_settings: () => stored });
    await theme.initSettings();
    globalThis.__QEV_BRIDGE__.invoke = () => Promise.reject('settings patch must be an object');

    await expect(theme.updateSettings({ theme: 'light' })).rejects.toBe('settings patch must be an object');
    await expect(theme.updateNotesSettings({ notificationEnabled: true })).rejects.toBe('settings patch must be an object');
    await expect(theme.removeWidgetSettings('widget-2')).rejects.toBe('settings patch must be an object');
    expect(theme.getSettings()).toMatchObject({ theme: 'dark', locked: true });
    expect(theme.getNotesSettings()).toEqual(stored.notes);
    expect(theme.getSettings().widgets['widget-2']).toBeDefined();
    expect(warn).not.toHaveBeenCalled();
  });

  test('removeWidgetSettings never removes main and restores the default entry for its own window', async () => {
    const { 'widget-2': _removed, ...remaining } = stored.widgets;
    const calls = installShell({
      load_app_settings: () => stored,
      update_app_settings: () => stored,
      remove_widget_settings: () => ({ ...stored, widgets: remaining }),
    });
    await theme.initSettings('widget-2');
    calls.length = 0;

    await expect(theme.removeWidgetSettings('main')).resolves.toBeUndefined();
    expect(calls).toEqual([]);

    await theme.removeWidgetSettings('widget-2');
    expect(calls).toEqual([{ command: 'remove_widget_settings', args: { widgetId: 'widget-2' } }]);
    expect(theme.getSettings()).toMatchObject(DEFAULT_ENTRY);
    expect(theme.getSettings().widgets['widget-2']).toEqual(DEFAULT_ENTRY);
  });

  test('reloadSettings takes the file as it is now without writing it, and keeps the record while it does not read', async () => {
    let answer = () => stored;
    const calls = installShell({ load_app_settings: () => answer(), update_app_settings: () => stored });
    await theme.initSettings('widget-2');
    calls.length = 0;

    answer = () => ({ ...stored, theme: 'light', widgets: { 'widget-2': { layout: 'day' } } });
    expect(await theme.reloadSettings()).toMatchObject({ layout: 'day', theme: 'light', locked: false });
    expect(theme.settingsLoadProblem()).toBeNull();

    answer = () => {
      throw 'settings.json: parse error at line 1';
    };
    expect(await theme.reloadSettings()).toMatchObject({ layout: 'day', theme: 'light' });
    expect(theme.settingsLoadProblem()).toBe('settings.json: parse error at line 1');

    answer = () => stored;
    expect(await theme.reloadSettings()).toMatchObject({ layout: 'compact', theme: 'dark', locked: true });
    expect(theme.settingsLoadProblem()).toBeNull();
    expect(calls.map((c) => c.command)).toEqual(['load_app_settings', 'load_app_settings', 'load_app_settings']);
  });

  test('a reload answered after this page sent an update, or sent while one is out, is dropped', async () => {
    let answerLoad;
    let answerUpdate;
    installShell({
      load_app_settings: () => new Promise((resolve) => (answerLoad = resolve)),
      update_app_settings: () => new Promise((resolve) => (answerUpdate = resolve)),
    });
    const reload = theme.reloadSettings();
    const update = theme.updateSettings({ layout: 'compact' });
    expect(await theme.reloadSettings()).toBeNull();
    answerLoad({ layout: 'day' });
    expect(await reload).toBeNull();
    answerUpdate({ layout: 'compact' });
    await update;
    expect(theme.getSettings().layout).toBe('compact');
  });

  test('updateNotesSettings sends the whole notes object, the member not changed as the file holds it now', async () => {
    let file = stored;
    const calls = installShell({
      load_app_settings: () => file,
      update_app_settings: ({ patch }) => (file = { ...file, ...patch }),
    });
    await theme.initSettings();
    calls.length = 0;

    await expect(theme.updateNotesSettings({ notificationEnabled: true })).resolves.toBeUndefined();
    // Another program changes the day count; this page's copy still has the one it read.
    file = { ...file, notes: { ...file.notes, globalRemindDaysBefore: 5 } };
    await theme.updateNotesSettings({ notificationEnabled: false });
    await theme.updateNotesSettings({ globalRemindDaysBefore: 7, notificationEnabled: undefined });
    expect(calls.filter((c) => c.command === 'update_app_settings').map((c) => c.args.patch)).toEqual([
      { notes: { globalRemindDaysBefore: 3, notificationEnabled: true } },
      { notes: { globalRemindDaysBefore: 5, notificationEnabled: false } },
      { notes: { globalRemindDaysBefore: 7, notificationEnabled: false } },
    ]);
    expect(theme.getNotesSettings()).toEqual({ globalRemindDaysBefore: 7, notificationEnabled: false });
  });
});

describe('themes', () => {
  const LIGHT = {
    '--qev-bg': '#f4eee8cc',
    '--qev-surface': '#ffffffb8',
    '--qev-border': '#ffffff73',
    '--qev-shadow-hi': '#ffffff80',
    '--qev-shadow-lo': '#07194714',
    '--qev-text': '#071947',
    '--qev-text-muted': '#071947b8',
    '--qev-text-soft': '#0719477a',
    '--qev-lunar-text': '#4f2629',
    '--qev-primary': '#c95f65e0',
    '--qev-primary-strong': '#c95f65f2',
    '--qev-primary-text': '#fff',
    '--qev-weekday-number': '#057a03',
    '--qev-saturday': '#5f86b7',
    '--qev-row-header': '#262b30b8',
    '--qev-grip': '#07194729',
    '--qev-divider': '#07194752',
  };
  const DARK = {
    ...LIGHT,
    '--qev-bg': '#161c2ae0',
    '--qev-surface': '#242d3fd1',
    '--qev-border': '#ffffff0d',
    '--qev-shadow-hi': '#ffffff1f',
    '--qev-shadow-lo': '#00000005',
    '--qev-text': '#e9eef8',
    '--qev-text-muted': '#e9eef8c2',
    '--qev-text-soft': '#e9eef885',
    '--qev-lunar-text': '#ffd1d6',
    '--qev-primary': '#e06a75e6',
    '--qev-primary-strong': '#ff7e8af5',
    '--qev-weekday-number': '#7ee082',
    '--qev-saturday': '#8bbcff',
    '--qev-row-header': '#0b1018d6',
    '--qev-grip': '#e9eef838',
    '--qev-divider': '#e9eef847',
  };
  const DARK_BY_PREFERENCE = { ...DARK, '--qev-shadow-lo': '#00000047' };

  let applyTheme;
  let sheet;
  beforeEach(async () => {
    ({ applyTheme } = await freshTheme());
    sheet = document.createElement('style');
    const here = dirname(fileURLToPath(import.meta.url));
    sheet.textContent = readFileSync(resolve(here, '../../web/src/styles/base.css'), 'utf8');
    document.head.append(sheet);
  });
  afterEach(() => {
    sheet.remove();
    document.documentElement.removeAttribute('data-theme');
    window.happyDOM.settings.device.prefersColorScheme = 'light';
  });

  function resolvedTokens(theme, preference) {
    window.happyDOM.settings.device.prefersColorScheme = preference;
    // happy-dom keeps computed styles until the document changes; a throw-away attribute forces a fresh look.
    document.documentElement.setAttribute('data-theme', 'stale');
    applyTheme(theme);
    const style = getComputedStyle(document.documentElement);
    const tokens = Object.fromEntries(Object.keys(LIGHT).map((name) => [name, style.getPropertyValue(name).trim()]));
    return { tokens, colorScheme: style.getPropertyValue('color-scheme').trim() };
  }

  test.each([
    ['system', 'light', LIGHT, 'light dark'],
    ['system', 'dark', DARK_BY_PREFERENCE, 'dark'],
    ['light', 'light', LIGHT, 'light dark'],
    ['light', 'dark', LIGHT, 'light dark'],
    ['dark', 'light', DARK, 'dark'],
    ['dark', 'dark', DARK_BY_PREFERENCE, 'dark'],
    ['sepia', 'light', LIGHT, 'light dark'],
    ['sepia', 'dark', DARK_BY_PREFERENCE, 'dark'],
  ])('theme %s with the desktop preferring %s', (theme, preference, expected, colorScheme) => {
    expect(resolvedTokens(theme, preference)).toEqual({ tokens: expected, colorScheme });
  });

  test.each([
    ['system', null],
    ['light', 'light'],
    ['dark', 'dark'],
    ['sepia', 'sepia'],
  ])('applyTheme(%j) leaves data-theme as %j', (theme, attribute) => {
    document.documentElement.setAttribute('data-theme', 'dark');
    applyTheme(theme);
    expect(document.documentElement.getAttribute('data-theme')).toBe(attribute);
  });
});
