import { describe, expect, it } from 'vitest';
import storeChanges from '../store-changes.json';
import { installFakeStore } from './fake-store.js';

// The cases the native store service's tests run: the fake the page tests stand on makes each
// change the same way, so it cannot drift from the service.
const { cases } = storeChanges;
const withoutTimes = (notes) => notes.map(({ updatedAt: _time, ...note }) => note);

describe('the fake store changes the notes as the store service does', () => {
  it.each(cases.map((table) => [table.what, table]))('%s', async (_what, table) => {
    const fake = installFakeStore({ files: { 'notes.json': { notes: structuredClone(table.before) } } });
    const bridge = globalThis.__QEV_BRIDGE__;
    const told = [];
    await bridge.listen('store-changed', ({ payload }) => told.push(payload));
    const invoke = (command, args) => bridge.invoke(`plugin:store|${command}`, args);
    const rid = await invoke('load', { path: 'notes.json', defaults: { notes: [] } });
    const notes = async () => (await invoke('get', { rid, key: 'notes' })).value;
    const { revision } = await invoke('get', { rid, key: 'notes' });
    const sent = { ...structuredClone(table.change), rid, key: 'notes', token: `t-${table.what}` };

    if (table.refusal) {
      await expect(invoke('change', sent)).rejects.toBe(table.refusal);
      expect(told).toEqual([]);
      expect(await notes()).toEqual(table.before);
      return;
    }
    const answer = await invoke('change', sent);
    if (table.told === null) {
      expect(answer.change).toBeNull();
      expect(told).toEqual([]);
      if ('found' in table) expect(answer.found).toBe(table.found);
      expect(await notes()).toEqual(table.before);
      return;
    }
    expect(answer.revision).toBe(revision + 1);
    expect(answer.token).toBe(sent.token);
    expect(answer.change).toMatchObject(table.told);
    expect(told).toEqual([answer]);
    expect(withoutTimes(fake.files['notes.json'].notes)).toEqual(table.after);
  });
});
