// Text files at paths that a file dialog of this window answered; any other path is refused.
import { invoke } from './bridge.js';

// The file's text (a leading byte-order mark dropped, bytes that are not UTF-8 replaced) handed to
// `take` part by part, with the file's size in bytes,, in order, so that a large file never stands whole
// in the shell, on its way to the page or in the page. Rejects, with no more parts, when the file
// changed between two parts or `take` throws. Resolves with the file's stamp, which, given to a
// later read, refuses that read when the file changed since.
export async function readTextFileInParts(path, take, since) {
  let part = await invoke('plugin:fs|read_text_file', since === undefined ? { path, from: 0 } : { path, from: 0, stamp: since });
  const { stamp } = part;
  for (;;) {
    const { text, next, size } = part;
    take(text, size);
    if (next >= size) return stamp;
    part = await invoke('plugin:fs|read_text_file', { path, from: next, stamp });
    if (part.next <= next) throw new Error(`cannot read ${path}: the read stopped at byte ${next}`);
  }
}

// Replaces the file's text (UTF-8); an old file stays whole if the write fails.
export function writeTextFile(path, contents) {
  return invoke('plugin:fs|write_text_file', { path, contents });
}
