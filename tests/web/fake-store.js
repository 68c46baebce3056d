// Stand-in for the shell's store service, answering the store commands the way the native service
// does: one store per file for every "page" that imports the modules, a revision that every change
// moves on, and `set` refused when the caller's revision is out of date. `files` holds what a save
// wrote (the document object); `failing` makes the named command reject.
export function installFakeStore({ files = {}, failing = {} } = {}) {
  const stores = new Map(); // path -> { rid, data, revision, defaults }
  const byRid = new Map();
  const calls = [];
  let nextRid = 1;

  const storeOf = (rid) => {
    const store = byRid.get(rid);
    if (!store) throw new Error(`store ${rid} not found`);
    return store;
  };

  const commands = {
    load({ path, defaults }) {
      if (stores.has(path)) return stores.get(path).rid;
      const existing = files[path];
      if (existing !== undefined && (typeof existing !== 'object' || existing === null || Array.isArray(existing))) {
        throw new Error(`${path} does not hold a JSON object`);
      }
      const store = { rid: nextRid++, data: { ...defaults, ...structuredClone(existing ?? {}) }, revision: 0, defaults };
      stores.set(path, store);
      byRid.set(store.rid, store);
      return store.rid;
    },
    get({ rid, key }) {
      const store = storeOf(rid);
      const exists = Object.hasOwn(store.data, key);
      return { exists, value: exists ? structuredClone(store.data[key]) : null, revision: store.revision };
    },
    set({ rid, key, value, revision }) {
      const store = storeOf(rid);
      if (revision !== undefined && revision !== store.revision) throw 'store changed since it was read';
      store.data[key] = structuredClone(value);
      store.revision += 1;
      return null;
    },
    save({ rid }) {
      const store = storeOf(rid);
      const path = [...stores].find(([, s]) => s === store)[0];
      files[path] = structuredClone(store.data);
      return null;
    },
  };

  globalThis.__QEV_BRIDGE__ = {
    label: 'main',
    invoke(command, args) {
      calls.push({ command, args: structuredClone(args) });
      const name = command.replace('plugin:store|', '');
      if (failing[name]) return Promise.reject(failing[name]);
      const body = commands[name];
      if (!body) return Promise.reject(`${command} is not available in this program`);
      try {
        return Promise.resolve(body(args));
      } catch (error) {
        return Promise.reject(typeof error === 'string' ? error : error.message);
      }
    },
    listen: () => Promise.resolve(() => {}),
  };
  return { files, calls, failing, stores };
}
