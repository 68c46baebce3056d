// The shell's file-backed JSON key-value store. One store per file for the whole program, shared by
// every window: a handle names that store, not a copy of it.
import { invoke } from './bridge.js';

export class Store {
  constructor(rid) {
    this.rid = rid;
  }

  // { exists, value, revision, path }: the key's value as the store holds it now, the store's
  // revision at that moment, for a `set` that must not overwrite a change made since, and the
  // store's file, as the store's refusals name it.
  entry(key) {
    return invoke('plugin:store|get', { rid: this.rid, key });
  }

  async get(key) {
    const { exists, value } = await this.entry(key);
    return exists ? value : undefined;
  }

  // Replaces the key's value and arms the autosave. With a revision the store refuses
  // when anyone changed it after the `entry` that gave that revision.
  set(key, value, revision) {
    const args = { rid: this.rid, key, value };
    if (revision !== undefined) args.revision = revision;
    return invoke('plugin:store|set', args);
  }

  // Applies one change (`op` and its fields) to the key's value in the shell; resolves once the
  // file holds it with { key, revision, change } as every page is told, rejects with the reason
  // the store could not keep it (the store is then back to what the file holds, but for the
  // reminder marks, which it keeps for the next write).
  change(key, args) {
    return invoke('plugin:store|change', { rid: this.rid, key, ...args });
  }

  // The store's revision now, which every change moves on.
  revision() {
    return invoke('plugin:store|revision', { rid: this.rid });
  }

  has(key) {
    return invoke('plugin:store|has', { rid: this.rid, key });
  }

  delete(key) {
    return invoke('plugin:store|delete', { rid: this.rid, key });
  }

  keys() {
    return invoke('plugin:store|keys', { rid: this.rid });
  }

  values() {
    return invoke('plugin:store|values', { rid: this.rid });
  }

  entries() {
    return invoke('plugin:store|entries', { rid: this.rid });
  }

  length() {
    return invoke('plugin:store|length', { rid: this.rid });
  }

  clear() {
    return invoke('plugin:store|clear', { rid: this.rid });
  }

  reset() {
    return invoke('plugin:store|reset', { rid: this.rid });
  }

  reload() {
    return invoke('plugin:store|reload', { rid: this.rid });
  }

  // Cancels the armed write and writes the file now; rejects with the reason when that fails.
  save() {
    return invoke('plugin:store|save', { rid: this.rid });
  }
}

// Opens the store of `path` (a bare file name, resolved in the program's data folder). The first
// open in the program decides the defaults and the autosave delay; later opens share that store.
export async function loadStore(path, { defaults = {}, autoSave = 100 } = {}) {
  const rid = await invoke('plugin:store|load', { path, defaults, autoSave });
  return new Store(rid);
}

// The store of `path` if some window has opened it already, else null.
export async function getStore(path) {
  const rid = await invoke('plugin:store|get_store', { path });
  return rid === null || rid === undefined ? null : new Store(rid);
}
