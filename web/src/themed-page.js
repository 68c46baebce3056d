// What every page but the widget does with the settings: take the stored theme before drawing, and
// take it again and redraw on its window's refresh event (sent when the window is opened anew).
import { listen } from './bridge.js';
import { SETTINGS_FILE_CHANGED_EVENT } from './page-events.js';
import { applyTheme, initSettings, reloadSettings } from './theme.js';

// Never rejects: the settings client falls back to its defaults when the shell cannot answer.
export async function drawWithStoredTheme(draw) {
  const settings = await initSettings();
  applyTheme(settings.theme);
  draw();
}

// A page that cannot listen for an event goes on without it, and says so.
export function listenOrWarn(event, handler) {
  Promise.resolve(listen(event, handler)).catch((error) => console.warn(`[QEV] Failed to listen for ${event}`, error));
}

export function redrawOnRefresh(event, draw) {
  listenOrWarn(event, () => drawWithStoredTheme(draw));
}

// Another program's edit of the settings file: the theme and the page follow it, read-only.
export function redrawOnSettingsFileChange(draw) {
  listenOrWarn(SETTINGS_FILE_CHANGED_EVENT, async () => {
    const settings = await reloadSettings();
    if (!settings) return;
    applyTheme(settings.theme);
    draw();
  });
}
