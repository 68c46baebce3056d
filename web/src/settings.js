// The settings page: the two reminder options of the whole program and the update section.
//
// The page works on the main window's view of the settings. Each stored reminder change is announced to
// every window with `settings-changed`; the widgets reschedule their reminders on it. The update status
// belongs to the page: it survives redrawings and refreshes and starts at "idle" with every new window.

import { emit } from './bridge.js';
import { openUrl } from './opener.js';
import { SETTINGS_CHANGED_EVENT, SETTINGS_REFRESH_EVENT } from './page-events.js';
import { relaunch } from './process.js';
import { getNotesSettings, settingsLoadProblem, unstoredSettingsText, updateNotesSettings } from './theme.js';
import { drawWithStoredTheme, followSettingsFile, redrawOnRefresh } from './themed-page.js';
import { keepingFocus } from './kept-focus.js';
import { escapeHtml } from './text.js';
import { checkForUpdate, downloadAndInstall } from './updater.js';
import { appVersion, closeWindow } from './window.js';

export const REMIND_DAY_CHOICES = Object.freeze([0, 1, 3, 7]);

// The release site is a build option (the first updater endpoint's host).
export const RELEASE_HOST = import.meta.env.VITE_QEV_RELEASE_HOST || 'updates.qev-dovuzova.example';
export const CHANGELOG_URL = `https://${RELEASE_HOST}/changelog.html`;

let versionText = '0.0.0';
let updateStatus = { state: 'idle' };
// The page tells of an unreadable settings file once, not at every reload of its settings.
let loadProblemTold = false;

const BUSY_STATES = new Set(['checking', 'available', 'downloading']);

// --- the update driver --------------------------------------------------------------------------

export function isUpdateBusy(status) {
  return BUSY_STATES.has(status?.state);
}

// A whole percent, or null when the size is unknown.
export function downloadProgress(event, total, received) {
  if (event?.event === 'Started') {
    const size = event.data?.contentLength;
    return typeof size === 'number' && size > 0 ? 0 : null;
  }
  if (event?.event !== 'Progress' || total === null || total === undefined || total === 0) return null;
  return Math.min(100, Math.round((received / total) * 100));
}

export function updateStatusText(status) {
  switch (status?.state) {
    case 'checking':
      return 'Đang kiểm tra bản cập nhật...';
    case 'available':
      return `Có bản mới ${status.version}. Đang tải và cài đặt...`;
    case 'not-available':
      return 'Bạn đang dùng bản mới nhất.';
    case 'downloading':
      return typeof status.progress === 'number'
        ? `Đang tải bản cập nhật ${status.progress}%...`
        : 'Đang tải bản cập nhật...';
    case 'installed':
      return `Đã cài bản ${status.version}. Khởi động lại app để hoàn tất.`;
    case 'error':
      return `Không kiểm tra được cập nhật: ${status.message}`;
    default:
      return `Kiểm tra cập nhật từ ${RELEASE_HOST}.`;
  }
}

// Never rejects: every failure becomes the status "error".
export async function runUpdateCheck(report) {
  try {
    report({ state: 'checking' });
    const update = await checkForUpdate();
    if (!update) {
      report({ state: 'not-available' });
      return;
    }
    report({ state: 'available', version: update.version });
    let total = null;
    let received = 0;
    await downloadAndInstall(update, (event) => {
      if (event?.event === 'Started') {
        const size = event.data?.contentLength;
        total = typeof size === 'number' ? size : null;
        received = 0;
        report({ state: 'downloading', progress: downloadProgress(event, total, received) });
      } else if (event?.event === 'Progress') {
        received += event.data?.chunkLength ?? 0;
        report({ state: 'downloading', progress: downloadProgress(event, total, received) });
      } else if (event?.event === 'Finished') {
        report({ state: 'downloading', progress: 100 });
      }
    });
    report({ state: 'installed', version: update.version });
  } catch (error) {
    report({ state: 'error', message: error instanceof Error ? error.message : String(error) });
  }
}

// --- the page -----------------------------------------------------------------------------------

function appRoot() {
  return document.querySelector('#app');
}

function updateButton() {
  if (updateStatus.state === 'installed') {
    return '<button class="notes-btn notes-btn-primary" type="button" data-action="relaunch-app">Khởi động lại</button>';
  }
  const disabled = isUpdateBusy(updateStatus) ? ' disabled' : '';
  return `<button class="notes-btn notes-btn-primary" type="button" data-action="check-update"${disabled}>Kiểm tra cập nhật</button>`;
}

function settingsMarkup() {
  const notes = getNotesSettings();
  const enabled = notes.notificationEnabled;
  const options = REMIND_DAY_CHOICES.map(
    (days) =>
      `<option value="${days}"${days === notes.globalRemindDaysBefore ? ' selected' : ''}>${days} ngày</option>`,
  ).join('');
  return `<div class="settings-window">
  <div class="settings-topbar">
    <div>
      <div class="settings-title">Cài đặt</div>
      <div class="settings-subtitle">Các tuỳ chọn chung của QEV Dovuzova</div>
    </div>
  </div>
  <section class="settings-section">
    <div class="settings-section-head">
      <div>
        <h2>Nhắc nhở</h2>
        <p>Thiết lập trạng thái và thời gian nhắc mặc định.</p>
      </div>
    </div>
    <div class="settings-row">
      <div>
        <strong>Trạng thái nhắc nhở</strong>
        <span>${enabled ? 'Đang bật' : 'Đang tắt'}</span>
      </div>
      <label class="settings-switch">
        <input type="checkbox" data-field="notification-enabled"${enabled ? ' checked' : ''} />
        <span></span>
      </label>
    </div>
    <div class="settings-row">
      <div>
        <strong>Thời gian mặc định</strong>
        <span>Áp dụng cho ghi chú mới.</span>
      </div>
      <select class="notes-form-input settings-select" data-field="default-remind-days">${options}</select>
    </div>
  </section>
  <section class="settings-section">
    <div class="settings-section-head">
      <div>
        <h2>Cập nhật</h2>
        <p>Phiên bản hiện tại: ${escapeHtml(versionText)}</p>
      </div>
    </div>
    <div class="settings-row settings-row-stacked">
      <div>
        <strong>Tự động cập nhật</strong>
        <span>${escapeHtml(updateStatusText(updateStatus))}</span>
      </div>
      <div class="settings-inline-actions">
        <button class="notes-btn notes-btn-secondary" type="button" data-action="open-changelog">Changelog</button>
        ${updateButton()}
      </div>
    </div>
  </section>
  <div class="settings-actions">
    <button class="notes-btn notes-btn-primary" type="button" data-action="close-settings">Đóng</button>
  </div>
</div>`;
}

// The page element is what scrolls, and a redrawing replaces it: the new one takes the old one's
// scroll position, so a status line that changes under the user's eyes does not send the page to its top.
export function renderSettingsPage() {
  const app = appRoot();
  if (!app) return;
  const scrolled = app.querySelector('.settings-window')?.scrollTop ?? 0;
  // A switch toggled with Space stays the keyboard's place, as does every control drawn again.
  keepingFocus(app, () => {
    app.innerHTML = settingsMarkup();
    const page = app.querySelector('.settings-window');
    if (page) page.scrollTop = scrolled;
  });
}

function setUpdateStatus(status) {
  updateStatus = status;
  renderSettingsPage();
}

const quietly = (promise) => Promise.resolve(promise).catch(() => {});

function handleClick(event) {
  const target = event.target instanceof Element ? event.target.closest('[data-action]') : null;
  if (!target) return;
  switch (target.getAttribute('data-action')) {
    case 'close-settings':
      Promise.resolve(closeWindow()).catch((error) => console.warn('[QEV] Failed to close the settings window', error));
      break;
    case 'open-changelog':
      quietly(openUrl(CHANGELOG_URL));
      break;
    case 'check-update':
      if (!isUpdateBusy(updateStatus)) runUpdateCheck(setUpdateStatus);
      break;
    case 'relaunch-app':
      quietly(relaunch());
      break;
    default:
  }
}

async function handleChange(event) {
  const target = event.target;
  if (!(target instanceof HTMLInputElement) && !(target instanceof HTMLSelectElement)) return;
  const field = target.getAttribute('data-field');
  let change;
  if (field === 'notification-enabled') change = { notificationEnabled: target.checked };
  else if (field === 'default-remind-days') change = { globalRemindDaysBefore: Number(target.value) };
  else return;
  try {
    await updateNotesSettings(change);
  } catch (error) {
    console.warn('[QEV] Failed to store the reminder settings', error);
    // The controls go back to what is stored, and the user hears why the choice was not kept.
    renderSettingsPage();
    alert(unstoredSettingsText(error));
    return;
  }
  renderSettingsPage();
  Promise.resolve(emit(SETTINGS_CHANGED_EVENT)).catch((error) =>
    console.warn(`[QEV] Failed to send ${SETTINGS_CHANGED_EVENT}`, error),
  );
}

// Both on #app, so they outlive every redrawing.
export function bindSettingsEvents() {
  const app = appRoot();
  if (!app) return;
  app.addEventListener('click', handleClick);
  app.addEventListener('change', handleChange);
}

function unreadableSettingsText(problem) {
  return `Không mở được file cài đặt.\n${problem}\nCài đặt sẽ không được lưu cho đến khi file này được chuyển đi nơi khác hoặc được sửa lại.`;
}

function drawFromStoredSettings() {
  renderSettingsPage();
  const problem = settingsLoadProblem();
  // A file that reads again is told of anew the next time it cannot be read.
  if (!problem) loadProblemTold = false;
  if (!problem || loadProblemTold) return;
  loadProblemTold = true;
  // After the drawing, so the page shows behind the modal box and its start does not wait on it.
  setTimeout(() => alert(unreadableSettingsText(problem)), 0);
}

// Never rejects: a version that cannot be read leaves "0.0.0", and the settings client falls back to
// its defaults when the shell cannot answer.
export async function startSettingsPage() {
  redrawOnRefresh(SETTINGS_REFRESH_EVENT, drawFromStoredSettings);
  followSettingsFile(() => [getNotesSettings(), settingsLoadProblem()], drawFromStoredSettings);
  try {
    versionText = String(await appVersion());
  } catch (error) {
    console.warn('[QEV] Failed to read the application version', error);
  }
  await drawWithStoredTheme(drawFromStoredSettings);
  bindSettingsEvents();
}

// The shell provides the bridge before any page script runs; tests import the module without one and
// start the page themselves.
if (globalThis.__QEV_BRIDGE__) startSettingsPage();
