// The desktop's dialogs, modal over the page's window. Each file dialog picks one file and resolves
// with its path, or with null when the user cancels. The path that a dialog answers is the only one
// the page may then read (open) or write (save) through the text-file service.
import { invoke } from './bridge.js';

// A message box with an OK button; resolves once it is gone. Unlike alert(), it holds no script: the
// widget windows share one web process, and an alert in one would stop them all until answered.
export function message(text) {
  return invoke('plugin:dialog|message', { message: String(text) });
}

// `filters`: [{ name, extensions: ['json'] }]; `defaultPath`: the proposed file name.
export function save({ defaultPath, filters, title } = {}) {
  return invoke('plugin:dialog|save', { defaultPath, filters, title });
}

export function open({ filters, title } = {}) {
  return invoke('plugin:dialog|open', { filters, title, multiple: false, directory: false });
}
