// The page takes the stored theme; its contents come with their own work.
import { applyTheme, initSettings } from './theme.js';

if (globalThis.__QEV_BRIDGE__) initSettings('main').then((settings) => applyTheme(settings.theme));
