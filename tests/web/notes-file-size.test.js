import { afterEach, describe, expect, test, vi } from 'vitest';
import { installFakeStore } from './fake-store.js';
import { storeFileBytes as fileBytes } from './store-file-bytes.js';
import { mergedFileBytes, notesFileBytes } from '../../web/src/notes-file-size.js';

const TONES = 'aàáảãạ ăằắẳẵặ âầấẩẫậ eèéẻẽẹ êềếểễệ iìíỉĩị oòóỏõọ ôồốổỗộ ơờớởỡợ uùúủũụ ưừứửữự yỳýỷỹỵ đĐ';
const note = (fields = {}) => ({ id: 'n', title: 'Ghi chú', createdAt: 1700000000000, updatedAt: 1700000000001, ...fields });

afterEach(() => {
  delete globalThis.__QEV_BRIDGE__;
  vi.useRealTimers();
});

describe('the bytes of notes.json', () => {
  test.each([
    ['no note', []],
    ['a plain note', [note()]],
    ['every tone mark, small and capital', [note({ title: TONES, body: TONES.toUpperCase() })]],
    ['emoji: pairs, joined and with a variation selector', [note({ icon: '🕯️', title: '👨‍👩‍👧‍👦 🎂🇻🇳 ❤️', body: '𝄞' })]],
    ['quotes, backslashes and control characters', [note({ title: '"Tư" \\ C:\\\\', body: 'a\nb\tc\r\b\f\u0000\u0001\u001f\u007f' })]],
    ['separators that JSON text keeps as they are', [note({ body: '\u2028\u2029\u00a0\ufeff' })]],
    ['keys out of order and odd keys', [{ zeta: 1, 'ý "khóa"': true, alpha: null, id: 'x' }]],
    ['empty and nested parts', [note({ date: {}, remind: { enabled: true, notified: {} }, tags: [], deep: [[{}], [1, [2]]] })]],
    ['numbers that JSON text writes alike', [note({ date: { day: 1.5, month: -3, year: 0 }, daysBefore: 0.25, n: 123.456 })]],
    ['a huge body', [note({ body: `${TONES}\n`.repeat(20000) }), note({ id: 'm' })]],
    ['many notes', Array.from({ length: 500 }, (_, i) => note({ id: `n${i}`, pinned: i % 2 === 0 }))],
  ])('%s', (_, notes) => {
    expect(notesFileBytes(notes)).toBe(fileBytes({ notes }));
  });

  // As the store's writer gives them: the shortest digits, fixed or with an exponent of at least two
  // digits, whichever is shorter; whole numbers within 64 bits as integers.
  test.each([
    [1e21, '1e+21'],
    [1e-7, '1e-07'],
    [2.5e-5, '2.5e-05'],
    [0.001, '0.001'],
    [5e-324, '5e-324'],
    [-1.7976931348623157e308, '-1.7976931348623157e+308'],
    [2 ** 64, '18446744073709551616'],
    [2 ** 63, '9223372036854775808'],
    [-(2 ** 63), '-9223372036854775808'],
    [100000, '100000'],
    [9, '9'],
    [10, '10'],
    [-10, '-10'],
    [999999999999999, '999999999999999'],
    [1e15, '1000000000000000'],
    [1e19, '10000000000000000000'],
  ])('the number %s is written %s', (number, text) => {
    expect(notesFileBytes([{ n: number }]) - notesFileBytes([{ n: 0 }])).toBe(text.length - 1);
  });
});

describe('the bytes of a merge', () => {
  // The merge as the store service's stand-in makes it, whose rules the native service's tests share.
  function merged(held, incoming) {
    const store = installFakeStore({ files: { 'notes.json': { notes: held } } });
    const invoke = (command, args) => globalThis.__QEV_BRIDGE__.invoke(command, args);
    return invoke('plugin:store|load', { path: 'notes.json', defaults: { notes: [] } })
      .then((rid) => invoke('plugin:store|change', { rid, key: 'notes', op: 'merge', notes: incoming }))
      .then((answer) => ({ document: store.files['notes.json'], change: answer.change }));
  }

  const marks = { '2025-01-01': true };
  const remind = { enabled: true, daysBefore: 1, timeOfDay: '08:00', notified: { '2026-01-01': true } };
  test.each([
    {
      name: 'added notes, a newer one that keeps the held body, reminder and marks, and an older one left',
      held: [note({ id: 'a', body: 'thân', remind: { ...remind, notified: marks } }), note({ id: 'b', updatedAt: 9e12 })],
      incoming: [note({ id: 'c', title: TONES }), note({ id: 'a', updatedAt: 2e12 }), note({ id: 'b', title: 'cũ hơn' })],
    },
    {
      name: 'a newer reminder joined by the held marks',
      held: [note({ id: 'a', remind: { ...remind, notified: marks } })],
      incoming: [note({ id: 'a', updatedAt: 2e12, remind })],
    },
    {
      name: 'records the store holds that are no notes, and an id held twice',
      held: [42, 'x', null, { title: 'no id' }, note({ id: 'a' }), note({ id: 'a', body: 'second' })],
      incoming: [note({ id: 'a', updatedAt: 2e12, body: 'mới' }), note({ id: 'd' })],
    },
  ])('$name', async ({ held, incoming }) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1767225600123);
    const count = mergedFileBytes(structuredClone(held), incoming, Date.now());
    const { document, change } = await merged(held, incoming);
    expect(count).toEqual({ bytes: fileBytes(document), added: change.added, updated: change.updated });
  });

  test('a time the shell keeps as a floating number is counted as the store writes it', () => {
    // 1797000000000 as a floating number is "1.797e+12" in the file, four bytes shorter.
    const held = [note({ id: 'a' })];
    const incoming = [note({ id: 'a', updatedAt: 1797000000000 })];
    const round = mergedFileBytes(held, incoming, 1797000000000).bytes;
    expect(mergedFileBytes(held, incoming, 1797000000001).bytes - round).toBe(4);
  });
});
