// Small text forms every page shares.

// A day, month, hour or minute with a leading zero below ten.
export const pad2 = (value) => String(value).padStart(2, '0');

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// One rule for text and attribute values alike, so no value can end an attribute or open a tag.
export function escapeHtml(value) {
  return String(value ?? '').replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// What a failure says: an error's message, or the text the shell rejected with.
export const errorText = (error) => String(error?.message ?? error);
