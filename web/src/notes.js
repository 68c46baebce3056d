// The page takes the stored theme and loads the notes once at its start; its contents come with
// their own work.
import { loadNotes } from './note-occurrences.js';
import { drawWithStoredTheme } from './themed-page.js';

if (globalThis.__QEV_BRIDGE__) {
  drawWithStoredTheme(() => {});
  loadNotes();
}
