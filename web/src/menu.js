// The native context menu. The shell shows plain text items and separators at a point of the page
// (logical pixels of its client area) and answers with the chosen item's index, or null when the
// menu was dismissed; the chosen item's `action` then runs here, in the page.

import { invoke } from './bridge.js';

// `items`: [{ text, action } | { separator: true }]. Rejects when the menu cannot be built or shown.
export async function popupMenu(items, { x, y }) {
  const index = await invoke('plugin:menu|popup', {
    items: items.map((item) => (item.separator ? { separator: true } : { text: String(item.text) })),
    x,
    y,
  });
  const chosen = Number.isInteger(index) ? items[index] : undefined;
  chosen?.action?.();
  return chosen ? index : null;
}
