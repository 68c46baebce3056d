// The about and instructions page takes the stored theme and shows the application picture; its
// contents come with their own work.
import iconUrl from './assets/icon.png';
import { applyTheme, initSettings } from './theme.js';

export { iconUrl };

if (globalThis.__QEV_BRIDGE__) initSettings('main').then((settings) => applyTheme(settings.theme));
