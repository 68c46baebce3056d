// The page takes the stored theme; its contents come with their own work.
import { drawWithStoredTheme } from './themed-page.js';

if (globalThis.__QEV_BRIDGE__) drawWithStoredTheme(() => {});
