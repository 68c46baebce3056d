// Stand-in for the shell's store service, answering the store commands the way the native service
// does: one store per file for every "page" that imports the modules, a revision that every change
// moves on, changes of the notes list applied in the store and written at once, then told to every
// listening page before the caller's answer. store-changes.test.js runs every case of the table the
// native service's tests run (tests/store-changes.json) against these changes. `files` holds what a
// write left (the document object); `failing` makes the named command reject (`failing.write` fails
// every write: nothing is kept but a reminder's mark, which the store holds for the next write);
// `quiet` keeps the events from the pages, as for a window that missed them. `commands` answers
// other commands, by name.
export function installFakeStore({ files = {}, failing = {}, commands: others = {} } = {}) {
  const stores = new Map(); // path -> { rid, data, revision, defaults }
  const byRid = new Map();
  const calls = [];
  const listeners = [];
  const fake = { files, calls, failing, stores, quiet: false };
  let nextRid = 1;

  const storeOf = (rid) => {
    const store = byRid.get(rid);
    if (!store) throw new Error(`store ${rid} not found`);
    return store;
  };
  const pathOf = (store) => [...stores].find(([, s]) => s === store)[0];

  const write = (store) => {
    if (failing.write) throw failing.write;
    files[pathOf(store)] = structuredClone(store.data);
  };

  // The marks the store holds that the caller's copy (`base`) did not have are kept.
  const keepMarks = (note, old, base) => {
    const stored = old.remind?.notified;
    if (!stored || typeof note.remind !== 'object' || note.remind === null) return;
    const notified = { ...(note.remind.notified ?? {}) };
    for (const [key, value] of Object.entries(stored)) {
      if (value === true && !base.includes(key) && !Object.hasOwn(notified, key)) notified[key] = true;
    }
    note.remind.notified = notified;
  };

  // A backup's notes: a new id added, a held one replaced by a later note, which keeps the held
  // body and reminder when it has none and the held reminder's marks; each compared with the list
  // before the merge.
  function merge(notes, incoming) {
    if (!Array.isArray(incoming)) throw new Error('plugin:store|change `merge` needs a list `notes`');
    if (incoming.some((note) => typeof note?.id !== 'string')) {
      throw new Error('plugin:store|change `merge` needs notes with a text `id`');
    }
    const held = new Map();
    notes.forEach((note, index) => {
      if (typeof note?.id === 'string' && !held.has(note.id)) held.set(note.id, index);
    });
    const next = [...notes];
    const replaced = new Set();
    for (const value of incoming) {
      const index = held.get(value.id);
      const note = structuredClone(value);
      if (index === undefined) {
        next.push(note);
        continue;
      }
      const old = next[index];
      if (!(typeof note.updatedAt === 'number' && typeof old.updatedAt === 'number' && note.updatedAt > old.updatedAt)) continue;
      keepMarks(note, old, []);
      for (const kept of ['body', 'remind']) if (!(kept in note) && kept in old) note[kept] = old[kept];
      note.updatedAt = Date.now();
      next[index] = note;
      replaced.add(index);
    }
    const added = next.length - notes.length;
    if (added === 0 && replaced.size === 0) return [null, {}];
    return [next, { op: 'all', added, updated: replaced.size }];
  }

  // Answers [changed list, what pages are told], or [null, extra answer fields] when nothing changes.
  function applyChange(list, args) {
    if (args.op === 'all') return [structuredClone(args.value), { op: 'all' }];
    const notes = Array.isArray(list) ? list : [];
    if (args.op === 'merge') return merge(notes, args.notes);
    if (args.op === 'append') return [[...notes, structuredClone(args.note)], { op: 'append', note: structuredClone(args.note) }];
    if (args.op === 'remove') {
      const next = notes.filter((note) => note.id !== args.id);
      return next.length === notes.length ? [null, {}] : [next, { op: 'remove', id: args.id }];
    }
    if (args.op !== 'update' && args.op !== 'mark') throw new Error(`plugin:store|change: unknown \`op\` ${args.op}`);
    const index = notes.findIndex((note) => note.id === args.id);
    if (index < 0) return [null, { found: false }];
    const note = structuredClone(notes[index]);
    if (args.op === 'mark') {
      if (typeof note.remind !== 'object' || note.remind === null) return [null, {}];
      note.remind.notified = { ...(note.remind.notified ?? {}), [args.date]: true };
    } else {
      for (const [field, value] of Object.entries(args.patch)) {
        if (value === null) delete note[field];
        else note[field] = structuredClone(value);
      }
      if (Array.isArray(args.baseMarks)) keepMarks(note, notes[index], args.baseMarks);
    }
    // An edit of an older version than the stored one replaces that version, and says so.
    const replaced =
      typeof args.baseUpdatedAt === 'number' && notes[index].updatedAt !== args.baseUpdatedAt
        ? { replaced: [{ id: args.id, title: note.title, replacedTitle: notes[index].title, kept: 'program' }] }
        : {};
    note.updatedAt = Date.now();
    const next = [...notes];
    next[index] = note;
    return [next, { op: 'update', id: args.id, note: structuredClone(note), ...replaced }];
  }

  const tell = (payload) => {
    if (fake.quiet) return;
    for (const handler of [...listeners]) handler({ event: 'store-changed', payload: structuredClone(payload) });
  };

  const commands = {
    load({ path, defaults }) {
      if (stores.has(path)) return stores.get(path).rid;
      const existing = files[path];
      if (existing !== undefined && (typeof existing !== 'object' || existing === null || Array.isArray(existing))) {
        throw new Error(`/data/${path}: the file does not hold a JSON object`);
      }
      const store = { rid: nextRid++, data: { ...defaults, ...structuredClone(existing ?? {}) }, revision: 0, defaults };
      stores.set(path, store);
      byRid.set(store.rid, store);
      return store.rid;
    },
    get({ rid, key }) {
      const store = storeOf(rid);
      if (store.problem) throw new Error(store.problem);
      const exists = Object.hasOwn(store.data, key);
      return { exists, value: exists ? structuredClone(store.data[key]) : null, revision: store.revision, path: `/data/${pathOf(store)}` };
    },
    revision({ rid }) {
      return storeOf(rid).revision;
    },
    set({ rid, key, value }) {
      const store = storeOf(rid);
      store.data[key] = structuredClone(value);
      store.revision += 1;
      return null;
    },
    change({ rid, key, token, ...args }) {
      const store = storeOf(rid);
      if (store.problem) throw new Error(store.problem);
      const [next, told] = applyChange(store.data[key], args);
      if (next === null) return { key, revision: store.revision, change: null, ...told };
      const before = store.data[key];
      store.data[key] = next;
      try {
        write(store);
      } catch (error) {
        // The store goes back to what the file holds, with the marks it keeps, and every page reads
        // it again.
        if (args.op !== 'mark') store.data[key] = before;
        store.revision += 1;
        tell({ key, revision: store.revision, change: { op: 'all' } });
        throw error;
      }
      store.revision += 1;
      const payload = { key, revision: store.revision, change: told, token };
      tell(payload);
      return payload;
    },
    save({ rid }) {
      write(storeOf(rid));
      return null;
    },
  };

  // Another program's text of the file `path`, as the service takes it up (`data`, the document), or
  // leaves it when it does not read (`problem`): the payload every page is told, which the test sends.
  fake.takeUp = (path, data) => {
    const store = stores.get(path);
    store.data = { ...store.defaults, ...structuredClone(data) };
    store.problem = null;
    files[path] = structuredClone(data);
    store.revision += 1;
    return { key: null, revision: store.revision, change: { op: 'all' } };
  };
  fake.leaveUnreadable = (path, problem) => {
    const store = stores.get(path);
    store.problem = problem;
    store.revision += 1;
    return { key: null, revision: store.revision, change: { op: 'all', problem } };
  };

  globalThis.__QEV_BRIDGE__ = {
    label: 'main',
    invoke(command, args) {
      calls.push({ command, args: structuredClone(args) });
      const name = command.replace('plugin:store|', '');
      if (failing[name]) return Promise.reject(failing[name]);
      const body = commands[name] ?? others[command];
      if (!body) return Promise.reject(`${command} is not available in this program`);
      try {
        return Promise.resolve(body(args));
      } catch (error) {
        return Promise.reject(typeof error === 'string' ? error : error.message);
      }
    },
    listen(event, handler) {
      if (event === 'store-changed') listeners.push(handler);
      return Promise.resolve(() => {});
    },
  };
  return fake;
}
