// Where a widget window stands, and whether it is locked in place.
//
// The window's outer position is saved in this window's own settings entry whenever it changes and
// is put back at the next start, kept inside the monitors' work areas. Locking pins the widget: the
// window goes to the bottom and no longer takes the focus, its drag handle stops working (the root
// class `is-locked`) and the page drops every click but the one on its padlock.

import { emitTo } from './bridge.js';
import { CONVERTER_REFRESH_EVENT, LOCK_CHANGE_EVENT } from './page-events.js';
import { runCommand } from './run-command.js';
import { updateSettings } from './theme.js';
import { tellUnstoredSettings } from './widget-notice.js';
import {
  availableMonitors,
  onFocusChanged,
  onMoved,
  onScreenChanged,
  outerPosition,
  outerSize,
  setPosition,
} from './window.js';

export const MOVE_SAVE_DELAY_MS = 300;

// The position last read at start, restored or saved; only other positions are saved.
let lastPosition = null;
let moveTimer = null;
// The page's own view of the lock: what the next toggle inverts.
let lockFlag = false;
// Set while this window is being closed: its entry is gone and must not be written back.
let savesStopped = false;

const asPosition = (value) => ({ x: value.x, y: value.y });
const samePosition = (a, b) => a !== null && a.x === b.x && a.y === b.y;

// --- position persistence -------------------------------------------------------------------------

function saveAfterMove(position) {
  moveTimer = null;
  if (savesStopped) return;
  console.log('[QEV] Window moved', position);
  lastPosition = asPosition(position);
  // Not retried on failure: the next move to another place saves again.
  updateSettings({ windowPosition: asPosition(position) }).catch(() => {});
}

export async function startPositionPersistence() {
  try {
    lastPosition = asPosition(await outerPosition());
    console.log('[QEV] Position persistence started', lastPosition);
  } catch (error) {
    console.warn('[QEV] Failed to read initial window position', error);
  }
  try {
    // A drag reports every step; only the place where the window comes to rest is saved.
    await onMoved((position) => {
      clearTimeout(moveTimer);
      moveTimer = savesStopped ? null : setTimeout(() => saveAfterMove(position), MOVE_SAVE_DELAY_MS);
    });
  } catch (error) {
    console.warn('[QEV] Failed to listen for window movement', error);
  }
  try {
    await onFocusChanged((focused) => {
      if (!focused) void savePositionIfChanged();
    });
    window.addEventListener('beforeunload', () => void savePositionIfChanged());
  } catch (error) {
    console.warn('[QEV] Failed to listen for window focus', error);
  }
}

export async function savePositionIfChanged() {
  if (savesStopped) return;
  try {
    const position = asPosition(await outerPosition());
    if (samePosition(lastPosition, position) || savesStopped) return;
    console.log('[QEV] Window position changed', position);
    // Taken before the answer, so a failed save is tried again only at another position.
    lastPosition = position;
    await updateSettings({ windowPosition: position });
  } catch (error) {
    console.warn('[QEV] Failed to save window position', error);
  }
}

// Closing a widget removes its entry first; a save after that (a pending one after a move, the one
// on focus loss or unload) would bring the entry back with a single key.
export function stopPositionSaves() {
  savesStopped = true;
  clearTimeout(moveTimer);
  moveTimer = null;
}

export function resumePositionSaves() {
  savesStopped = false;
}

// One box around all work areas: a place in the box but beside a smaller monitor stays as it is.
export async function clampToMonitors(position) {
  const [monitors, size] = await Promise.all([availableMonitors(), outerSize()]);
  if (!Array.isArray(monitors) || monitors.length === 0) return asPosition(position);
  const areas = monitors.map((monitor) => monitor.workArea);
  const minX = Math.min(...areas.map((area) => area.position.x));
  const minY = Math.min(...areas.map((area) => area.position.y));
  const maxX = Math.max(...areas.map((area) => area.position.x + area.size.width));
  const maxY = Math.max(...areas.map((area) => area.position.y + area.size.height));
  const largestX = Math.max(minX, maxX - size.width);
  const largestY = Math.max(minY, maxY - size.height);
  return {
    x: Math.min(Math.max(position.x, minX), largestX),
    y: Math.min(Math.max(position.y, minY), largestY),
  };
}

// `lastPosition` keeps the stored place, not the clamped one, so that a clamped window is saved at
// its new place by the next save trigger.
export async function restorePosition(stored) {
  if (!stored) return;
  try {
    const target = await clampToMonitors(stored);
    await setPosition(target.x, target.y);
    lastPosition = asPosition(stored);
  } catch (error) {
    console.warn('[QEV] Failed to restore window position', error);
  }
}

// A monitor unplugged or a resolution lowered can leave the window out of the user's reach, locked or
// not; it is put where a start would put it, and its move is saved as a drag's is. A window the box
// still holds stays where it is, so a screen that grows again moves nothing.
export async function bringBackOnScreen() {
  try {
    const position = asPosition(await outerPosition());
    const target = await clampToMonitors(position);
    if (samePosition(position, target)) return;
    console.log('[QEV] Window brought back on screen', target);
    await setPosition(target.x, target.y);
  } catch (error) {
    console.warn('[QEV] Failed to bring the window back on screen', error);
  }
}

// One check at a time, each with the monitors as they are when it runs: changes can come in a burst.
let screenCheck = Promise.resolve();

export async function followScreenChanges() {
  try {
    await onScreenChanged(() => {
      screenCheck = screenCheck.then(bringBackOnScreen);
    });
  } catch (error) {
    console.warn('[QEV] Failed to listen for screen changes', error);
  }
}

// --- the lock ---------------------------------------------------------------------------------------

export function isLockFlagSet() {
  return lockFlag;
}

// The page never turns click-through on, so the root carries only the lock's class.
export function applyWindowClasses() {
  document.documentElement.classList.toggle('is-locked', lockFlag);
}

// The stored lock, taken at start before any command is sent.
export function initLockState(locked) {
  lockFlag = locked === true;
  applyWindowClasses();
}

export async function applyLock(enabled) {
  if (!(await runCommand('set_always_on_bottom', { enabled }))) return false;
  lockFlag = enabled;
  applyWindowClasses();
  return true;
}

// False when the lock is left as it was. A new state the settings file does not take is told, and the
// window goes back to the stored one, so the widget shows what the next start shows.
export async function toggleLock() {
  const next = !lockFlag;
  if (!(await applyLock(next))) return false;
  try {
    await updateSettings({ locked: next });
  } catch (error) {
    tellUnstoredSettings(error);
    // The refused command is warned of by runCommand; this says that the window is left unlike the
    // stored lock.
    if (!(await applyLock(!next))) console.warn('[QEV] Failed to put the window back on its stored lock');
    return false;
  }
  // An open converter page re-reads the settings; with none open nothing happens.
  emitTo('converter', CONVERTER_REFRESH_EVENT).catch(() => {});
  window.dispatchEvent(new Event(LOCK_CHANGE_EVENT));
  return true;
}

export function bindLockToggle(app, onToggled) {
  app.addEventListener('click', (click) => {
    if (!(click.target instanceof Element) || !click.target.closest('[data-action="toggle-lock"]')) return;
    click.preventDefault();
    click.stopPropagation();
    // toggleLock tells its own failures and never rejects.
    void toggleLock().then((toggled) => {
      if (toggled) onToggled();
    });
  });
}
