// The widget's right-click menu and what its entries do: the layouts, adding and closing a widget,
// the theme, the other windows, the lock, start with the session and quitting.
//
// The menu is built anew on every right-click from the state of that moment; its check marks live in
// the texts alone.

import { enable, disable } from './autostart.js';
import { currentLabel } from './bridge.js';
import { popupMenu } from './menu.js';
import { runCommand } from './run-command.js';
import { applyTheme, getSettings, removeWidgetSettings, updateSettings } from './theme.js';
import { getLayout, setLayout } from './widget-layouts.js';
import { openNotes } from './widget-notes.js';
import { resumePositionSaves, stopPositionSaves, toggleLock } from './widget-position.js';
import { tellUnstoredSettings } from './widget-notice.js';
import { closeWindow } from './window.js';

export const LAYOUT_LABELS = Object.freeze({ day: 'Lịch ngày', month: 'Lịch tháng', compact: 'Thanh nhỏ gọn' });
export const THEME_CYCLE = Object.freeze(['system', 'light', 'dark']);
export const THEME_LABELS = Object.freeze({ system: 'System', light: 'Light', dark: 'Dark' });

const MAIN_LABEL = 'main';
const SEPARATOR = Object.freeze({ separator: true });

// Checked and unchecked texts line up: the mark or two blanks, then one blank.
export function checkLabel(text, checked) {
  return `${checked ? '✓' : '  '} ${text}`;
}

export function openWidget(label) {
  return runCommand('open_widget_window', { label: label ?? null });
}

// The entry goes first, then the window. While the removal is under way and afterwards, this window
// saves no position: any such save would write the entry back. An entry the settings file keeps keeps
// the window open, as the next start would open it again.
export async function closeThisWidget() {
  const label = currentLabel();
  if (label !== MAIN_LABEL) {
    stopPositionSaves();
    try {
      await removeWidgetSettings(label);
    } catch (error) {
      resumePositionSaves();
      tellUnstoredSettings(error);
      return;
    }
  }
  try {
    await closeWindow();
  } catch (error) {
    console.warn('[QEV] Failed to close the window', error);
  }
}

// Only this window changes its look; the others take the stored theme when they next load it.
export async function cycleTheme() {
  const current = getSettings().theme;
  const next = THEME_CYCLE[(THEME_CYCLE.indexOf(current) + 1) % THEME_CYCLE.length];
  try {
    await updateSettings({ theme: next });
  } catch (error) {
    // The theme shown stays the stored one.
    tellUnstoredSettings(error);
    return;
  }
  applyTheme(next);
}

// The session's start-up entry and the settings change together or not at all: the menu shows the
// settings' `autoStart`, and every start makes it follow the entry, so an entry left changed beside
// settings that were not would show one state now and the other at the next start.
export async function setAutoStart(enabled) {
  try {
    await (enabled ? enable() : disable());
  } catch (error) {
    tellUnstoredSettings(error);
    return false;
  }
  try {
    await updateSettings({ autoStart: enabled });
  } catch (error) {
    tellUnstoredSettings(error);
    await (enabled ? disable() : enable()).catch((undone) => console.warn('[QEV] Failed to update autostart', undone));
    return false;
  }
  return true;
}

// The entries for `label`, with the layout shown and the settings view of the moment.
export function contextMenuEntries(label, layout, settings) {
  const layoutEntry = (name) => ({ text: checkLabel(LAYOUT_LABELS[name], layout === name), action: () => setLayout(name) });
  const autoStart = settings.autoStart;
  return [
    layoutEntry('day'),
    layoutEntry('month'),
    layoutEntry('compact'),
    SEPARATOR,
    { text: 'Thêm widget', action: () => void openWidget() },
    ...(label === MAIN_LABEL ? [] : [{ text: 'Đóng widget này', action: () => void closeThisWidget() }]),
    SEPARATOR,
    { text: `Theme: ${THEME_LABELS[settings.theme]}`, action: () => void cycleTheme() },
    SEPARATOR,
    { text: 'Quản lý ghi chú', action: () => void openNotes() },
    { text: 'Chuyển đổi Dương/Âm', action: () => void runCommand('open_converter_window') },
    { text: 'Cài đặt', action: () => void runCommand('open_settings_window') },
    { text: 'Giới thiệu / Hướng dẫn', action: () => void runCommand('open_about_window') },
    SEPARATOR,
    { text: checkLabel('Khóa/Ghim vị trí', settings.locked), action: () => void toggleLock() },
    { text: checkLabel('Tự khởi động cùng hệ thống', autoStart), action: () => void setAutoStart(!autoStart) },
    SEPARATOR,
    // The process ends: nothing waits for the answer.
    { text: 'Thoát ứng dụng', action: () => void runCommand('exit_app') },
  ];
}

// Works whether or not the widget is locked.
export function bindContextMenu(app) {
  app.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    event.stopPropagation();
    const entries = contextMenuEntries(currentLabel(), getLayout(), getSettings());
    popupMenu(entries, { x: event.clientX, y: event.clientY }).catch((error) =>
      console.warn('[QEV] Failed to open context menu', error),
    );
  });
}
