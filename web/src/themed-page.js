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

// The settings file changed: the page takes its theme, and draws again only when what `shown` picks
// of the settings is not what it was, so a change of anything else (a widget's place, stored as it is
// dragged) leaves a form being filled in alone. The file is only read: the page never writes it back.
export function followSettingsFile(shown = () => null, draw = () => {}) {
  listenOrWarn(SETTINGS_FILE_CHANGED_EVENT, async () => {
    const before = JSON.stringify(shown());
    const settings = await reloadSettings();
    if (!settings) return;
    applyTheme(settings.theme);
    if (JSON.stringify(shown()) !== before) draw();
  });
}
