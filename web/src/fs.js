// Text files at paths that a file dialog of this window answered; any other path is refused.
import { invoke } from './bridge.js';

// Resolves with the file's text (a leading byte-order mark dropped, bytes that are not UTF-8 replaced).
export function readTextFile(path) {
  return invoke('plugin:fs|read_text_file', { path });
}

// Replaces the file's text (UTF-8); an old file stays whole if the write fails.
export function writeTextFile(path, contents) {
  return invoke('plugin:fs|write_text_file', { path, contents });
}
