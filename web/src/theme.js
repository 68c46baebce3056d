// The pages' settings client, named after the theme it also switches: every page reads and writes
// settings.json through this module, by the shell's settings commands (not the notes store). It holds
// the settings record and its rules: the defaults, the per-window values of each widget, the notes'
// settings (reminder lead, notifications), what a page says when the file cannot be read or does not
// take a change, and the switch of the page's theme.
//
// Each page holds its own copy of the settings record. Only the shell keeps the file; whatever it hands
// back is normalised here into a complete, well-typed record, so the pages never see a missing or
// ill-typed value. A window reads its per-window values (layout, position, lock, click-through) from its
// own entry under `widgets`; every page other than a widget works as `main`.

import { invoke } from './bridge.js';
import { errorText } from './text.js';

export const LAYOUTS = Object.freeze(['day', 'month', 'compact']);
export const THEMES = Object.freeze(['system', 'light', 'dark']);

export const WIDGET_DEFAULTS = Object.freeze({
  layout: 'day',
  windowPosition: null,
  locked: false,
  clickThrough: false,
});

export const SETTINGS_DEFAULTS = Object.freeze({
  ...WIDGET_DEFAULTS,
  autoStart: false,
  theme: 'system',
  notes: Object.freeze({ globalRemindDaysBefore: 1, notificationEnabled: true }),
  widgets: Object.freeze({}),
});

const MAIN_LABEL = 'main';

// Arrays count as objects on purpose: they carry none of the named members, so every key falls back.
function isObject(value) {
  return typeof value === 'object' && value !== null;
}

function copyPosition(position) {
  return position === null ? null : { x: position.x, y: position.y };
}

function copyEntry(entry) {
  return {
    layout: entry.layout,
    windowPosition: copyPosition(entry.windowPosition),
    locked: entry.locked,
    clickThrough: entry.clickThrough,
  };
}

function defaultSettings() {
  return {
    ...copyEntry(SETTINGS_DEFAULTS),
    autoStart: SETTINGS_DEFAULTS.autoStart,
    theme: SETTINGS_DEFAULTS.theme,
    notes: { ...SETTINGS_DEFAULTS.notes },
    widgets: {},
  };
}

export function normalizePosition(value) {
  if (!isObject(value)) return null;
  const { x, y } = value;
  if (typeof x !== 'number' || typeof y !== 'number') return null;
  if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
  return { x, y };
}

export function normalizeWindowEntry(value, fallback) {
  if (!isObject(value)) return copyEntry(fallback);
  const position = normalizePosition(value.windowPosition);
  return {
    layout: LAYOUTS.includes(value.layout) ? value.layout : fallback.layout,
    windowPosition: position ?? copyPosition(fallback.windowPosition),
    locked: typeof value.locked === 'boolean' ? value.locked : fallback.locked,
    clickThrough: typeof value.clickThrough === 'boolean' ? value.clickThrough : fallback.clickThrough,
  };
}

export function normalizeNotesSettings(value) {
  if (!isObject(value)) return { ...SETTINGS_DEFAULTS.notes };
  const days = value.globalRemindDaysBefore;
  return {
    globalRemindDaysBefore: typeof days === 'number' && days >= 0 ? days : 1,
    notificationEnabled: typeof value.notificationEnabled === 'boolean' ? value.notificationEnabled : true,
  };
}

export function normalizeWidgets(value, top) {
  const entries = [[MAIN_LABEL, copyEntry(top)]];
  if (isObject(value)) {
    for (const [label, entry] of Object.entries(value)) {
      entries.push([label, normalizeWindowEntry(entry, label === MAIN_LABEL ? top : WIDGET_DEFAULTS)]);
    }
  }
  // Built from entries so that a stored label such as "__proto__" stays an ordinary member.
  return Object.fromEntries(entries);
}

export function normalizeSettings(value) {
  if (!isObject(value)) return defaultSettings();
  const top = normalizeWindowEntry(value, WIDGET_DEFAULTS);
  return {
    ...top,
    autoStart: typeof value.autoStart === 'boolean' ? value.autoStart : false,
    theme: THEMES.includes(value.theme) ? value.theme : 'system',
    notes: normalizeNotesSettings(value.notes),
    widgets: normalizeWidgets(value.widgets, top),
  };
}

let record = defaultSettings();
let currentLabel = MAIN_LABEL;
// Why the last load of the settings failed, as the shell said it (the file and the reason), or null.
let loadProblem = null;
// This page's updates: sent since it started, and not answered yet.
let updatesSent = 0;
let updatesOut = 0;

// A widget window without a stored entry starts from the defaults, never from the values of `main`.
function ensureWindowEntry() {
  if (Object.hasOwn(record.widgets, currentLabel)) return;
  record.widgets = { ...record.widgets, [currentLabel]: copyEntry(WIDGET_DEFAULTS) };
}

function effectiveSettings() {
  ensureWindowEntry();
  const entry = record.widgets[currentLabel];
  return {
    ...record,
    layout: entry.layout,
    windowPosition: entry.windowPosition,
    locked: entry.locked,
    clickThrough: entry.clickThrough,
  };
}

function withoutUndefinedMembers(patch) {
  if (!isObject(patch) || Array.isArray(patch)) return patch;
  return Object.fromEntries(Object.entries(patch).filter(([, value]) => value !== undefined));
}

// Never fails: a page must come up even when the settings file is unreadable, so it falls back to the
// defaults. The empty update makes the shell rewrite (or, on a first start, create) the file; when
// only that write fails (a full disk, a read-only folder) the settings as read are still the stored
// ones, and the page keeps them rather than showing defaults the file does not hold.
export async function initSettings(label = MAIN_LABEL) {
  currentLabel = label || MAIN_LABEL;
  loadProblem = null;
  let stored;
  try {
    stored = await invoke('load_app_settings');
  } catch (error) {
    loadProblem = errorText(error);
    console.warn('[QEV] Failed to load settings store', error);
    record = defaultSettings();
    return effectiveSettings();
  }
  record = normalizeSettings(stored);
  ensureWindowEntry();
  console.log('[QEV] Settings loaded', record);
  try {
    await updateSettings({});
  } catch (error) {
    console.warn('[QEV] Failed to load settings store', error);
  }
  return effectiveSettings();
}

// The file as it is now, without the empty update: a window told that the file changed must not
// write it back. A file that no longer reads leaves the record as it was, and the reason in
// settingsLoadProblem, so a window goes on showing what it showed. Null while an update of this page
// is out or was sent during the load: what was read may be older than that update, whose own answer
// brings the file as it is.
export async function reloadSettings(label = currentLabel) {
  if (updatesOut > 0) return null;
  const sent = updatesSent;
  let stored;
  let problem = null;
  try {
    stored = await invoke('load_app_settings');
  } catch (error) {
    problem = errorText(error);
  }
  if (sent !== updatesSent) return null;
  currentLabel = label || MAIN_LABEL;
  loadProblem = problem;
  if (problem === null) record = normalizeSettings(stored);
  else console.warn('[QEV] Failed to load settings store', problem);
  ensureWindowEntry();
  return effectiveSettings();
}

// Why the settings file could not be read at the last initSettings or reloadSettings, or null.
export function settingsLoadProblem() {
  return loadProblem;
}

export function getSettings() {
  return effectiveSettings();
}

// What every window says of a change the settings file did not take: the same words, and the reason.
export function unstoredSettingsText(error) {
  return `Không lưu được cài đặt.\n${errorText(error)}`;
}

// The shell files the per-window keys under the calling window's label, so the patch names no label.
export async function updateSettings(patch = {}) {
  updatesSent += 1;
  updatesOut += 1;
  let reply;
  try {
    reply = await invoke('update_app_settings', { patch: withoutUndefinedMembers(patch) });
  } finally {
    updatesOut -= 1;
  }
  record = normalizeSettings(reply);
  ensureWindowEntry();
  return effectiveSettings();
}

// The entry of `main` is never removed: its values also live at the top level.
export async function removeWidgetSettings(label) {
  if (label === MAIN_LABEL) return;
  const reply = await invoke('remove_widget_settings', { widgetId: label });
  record = normalizeSettings(reply);
  ensureWindowEntry();
}

export function getNotesSettings() {
  return record.notes;
}

// The shell replaces `notes` whole, so both members are always sent: the one not changed as the file
// holds it now, not as this page read it, so that another program's edit of it is kept.
export async function updateNotesSettings(change) {
  const stored = normalizeSettings(await invoke('load_app_settings'));
  const notes = { ...stored.notes, ...withoutUndefinedMembers(change) };
  await updateSettings({ notes });
}

// "system" is resolved by the stylesheet through the colour-scheme media query, so it follows the
// desktop's preference live without any script.
export function applyTheme(theme) {
  const root = document.documentElement;
  if (theme === 'system') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', theme);
}
