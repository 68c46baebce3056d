import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { resetPage } from './bridge-stand-in.js';
import { removePageListeners, trackPageListeners } from './page-listeners.js';

// A stand-in for the shared notes store and this page's copy of it: `fake.store` is what every window
// would read, `fake.page` this page's list. A mark joins the store's list and the page takes that
// list, as the store client does; the occurrence rules are the real ones.
const fake = vi.hoisted(() => ({ store: [], page: [], subscribers: [], shown: [], fail: false, hold: null, enabled: true, calls: [], handlers: new Map() }));

vi.mock('../../web/src/notes-store.js', async (importOriginal) => {
  const notify = () => fake.subscribers.forEach((subscriber) => subscriber([...fake.page]));
  return {
    ...(await importOriginal()),
    getNotes: () => [...fake.page],
    // What any window reads of the shared store at this moment.
    storedNote: async (id) => (fake.storeOpen ? structuredClone(fake.store.find((note) => note.id === id) ?? null) : null),
    subscribeNotes: (subscriber) => {
      fake.subscribers.push(subscriber);
      return () => {};
    },
    markReminderNotified: async (id, key) => {
      const stored = fake.store.find((note) => note.id === id);
      if (!stored) throw new Error(`[QEV] updateNote: note not found: ${id}`);
      stored.remind.notified = { ...stored.remind.notified, [key]: true };
      fake.page = structuredClone(fake.store);
      notify();
    },
  };
});

vi.mock('../../web/src/theme.js', async (importOriginal) => ({
  ...(await importOriginal()),
  getNotesSettings: () => ({ globalRemindDaysBefore: 1, notificationEnabled: fake.enabled }),
}));

vi.mock('../../web/src/bridge.js', async () =>
  (await import('./bridge-stand-in.js')).bridgeStandIn(fake, async (command, args) => {
    if (command !== 'show_reminder_notification') return null;
    if (fake.hold) await fake.hold;
    if (fake.fail) throw 'notification service unavailable';
    fake.shown.push({ ...args, at: new Date() });
    return null;
  }),
);

let nextUpdatedAt = 100;
async function note(id, { date, remind, ...fields }) {
  const { normalizeNote } = await import('../../web/src/note-record.js');
  return normalizeNote({
    id,
    title: `Ghi chú ${id}`,
    date,
    remind: { enabled: true, daysBefore: 1, timeOfDay: '08:00', notified: {}, ...remind },
    updatedAt: nextUpdatedAt--,
    ...fields,
  });
}

// The same list in the store and in the page, as after the page's start.
async function withNotes(...notes) {
  fake.store = await Promise.all(notes);
  fake.page = structuredClone(fake.store);
}

const d = (year, month, day) => ({ year, month, day });
const keysOf = (id) => Object.keys(fake.store.find((n) => n.id === id).remind.notified);
const shownAt = () => fake.shown.map(({ at }) => at.toString());
const settle = () => vi.advanceTimersByTimeAsync(0);
// The reminders' timers: the page's look at the wall clock is one more.
const armedTimers = () => vi.getTimerCount() - 1;

async function startAt(moment) {
  vi.setSystemTime(moment);
  vi.resetModules();
  const scheduler = await import('../../web/src/notification-scheduler.js');
  await scheduler.startScheduler();
  await settle();
  return scheduler;
}

beforeEach(() => {
  vi.useFakeTimers();
  trackPageListeners();
  Object.assign(fake, { store: [], page: [], subscribers: [], shown: [], fail: false, hold: null, enabled: true, storeOpen: true });
  resetPage(fake);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  removePageListeners();
});

describe('when a reminder is raised', () => {
  test('a day ahead at 08:00: armed at 07:00, raised at 08:00, marked under the occurrence, then left alone', async () => {
    await withNotes(note('n', { date: d(2025, 3, 10), remind: { daysBefore: 1 } }));
    await startAt(new Date(2025, 2, 9, 7, 0));
    expect(fake.shown).toEqual([]);
    expect(armedTimers()).toBe(1);

    await vi.advanceTimersByTimeAsync(60 * 60 * 1000);
    expect(shownAt()).toEqual([new Date(2025, 2, 9, 8, 0).toString()]);
    expect(keysOf('n')).toEqual(['2025-03-10']);
    // the mark's change rescheduled: nothing is armed for it any more
    expect(armedTimers()).toBe(0);
    await vi.advanceTimersByTimeAsync(3 * 24 * 60 * 60 * 1000);
    expect(fake.shown).toHaveLength(1);
  });

  test.each([
    // [case, note date, remind, now, raised at once, timers armed]
    ['a day ahead, started after the time: at once', d(2025, 3, 10), { daysBefore: 1 }, new Date(2025, 2, 9, 9, 0), 1, 0],
    ['a day ahead of an occurrence today: its time was yesterday', d(2025, 3, 10), { daysBefore: 1 }, new Date(2025, 2, 10, 9, 0), 0, 0],
    ['on the day, at a passed time', d(2025, 3, 10), { daysBefore: 0 }, new Date(2025, 2, 10, 9, 0), 1, 0],
    ['on the day, already marked', d(2025, 3, 10), { daysBefore: 0, notified: { '2025-03-10': true } }, new Date(2025, 2, 10, 9, 0), 0, 0],
    ['on the day, before its time', d(2025, 3, 10), { daysBefore: 0 }, new Date(2025, 2, 10, 7, 0), 0, 1],
    ['7 days ahead of today + 7, passed', d(2025, 3, 17), { daysBefore: 7 }, new Date(2025, 2, 10, 9, 0), 1, 0],
    ['7 days ahead of today + 7, to come', d(2025, 3, 17), { daysBefore: 7 }, new Date(2025, 2, 10, 7, 0), 0, 1],
    ['7 days ahead of today + 8: not looked at yet', d(2025, 3, 18), { daysBefore: 7 }, new Date(2025, 2, 10, 7, 0), 0, 0],
    ['8 days ahead, passed', d(2025, 3, 18), { daysBefore: 8 }, new Date(2025, 2, 10, 9, 0), 1, 0],
    ['8 days ahead, to come', d(2025, 3, 18), { daysBefore: 8 }, new Date(2025, 2, 10, 7, 0), 0, 1],
    ['30 days ahead, passed', d(2025, 4, 9), { daysBefore: 30 }, new Date(2025, 2, 10, 9, 0), 1, 0],
    ['30 days ahead, to come, across a month end', d(2025, 4, 9), { daysBefore: 30 }, new Date(2025, 2, 10, 7, 0), 0, 1],
    ['30 days ahead of a later day: not yet', d(2025, 4, 10), { daysBefore: 30 }, new Date(2025, 2, 10, 7, 0), 0, 0],
    ['an empty time of day is 08:00', d(2025, 3, 10), { daysBefore: 0, timeOfDay: '' }, new Date(2025, 2, 10, 7, 59), 0, 1],
    ['a switched-off reminder', d(2025, 3, 10), { daysBefore: 0, enabled: false }, new Date(2025, 2, 10, 9, 0), 0, 0],
  ])('%s', async (_, date, remind, now, raised, armed) => {
    await withNotes(note('n', { date, remind }));
    await startAt(now);
    expect(fake.shown).toHaveLength(raised);
    expect(armedTimers()).toBe(armed);
  });

  test('an armed reminder 30 days ahead fires at its time and marks the occurrence date', async () => {
    await withNotes(note('n', { date: d(2025, 4, 9), remind: { daysBefore: 30, timeOfDay: '18:30' } }));
    await startAt(new Date(2025, 2, 10, 7, 0));
    await vi.advanceTimersByTimeAsync(24 * 60 * 60 * 1000);
    expect(shownAt()).toEqual([new Date(2025, 2, 10, 18, 30).toString()]);
    expect(keysOf('n')).toEqual(['2025-04-09']);
  });

  test('hours and minutes out of range carry over', async () => {
    await withNotes(note('n', { date: d(2025, 3, 10), remind: { daysBefore: 1, timeOfDay: '23:90' } }));
    await startAt(new Date(2025, 2, 9, 7, 0));
    await vi.advanceTimersByTimeAsync(24 * 60 * 60 * 1000);
    expect(shownAt()).toEqual([new Date(2025, 2, 10, 0, 30).toString()]);
  });

  test('a weekly note: one raising and one mark per week', async () => {
    await withNotes(note('w', { date: d(2025, 1, 1), repeat: 'weekly', remind: { daysBefore: 0, timeOfDay: '08:00' } }));
    // Wednesday 5 March 2025
    await startAt(new Date(2025, 2, 5, 9, 0));
    expect(keysOf('w')).toEqual(['2025-03-05']);
    // next Wednesday's is armed, the mark of this one does not stop it
    expect(armedTimers()).toBe(1);
    await vi.advanceTimersByTimeAsync(7 * 24 * 60 * 60 * 1000);
    expect(shownAt()).toEqual([new Date(2025, 2, 5, 9, 0).toString(), new Date(2025, 2, 12, 8, 0).toString()]);
    expect(keysOf('w')).toEqual(['2025-03-05', '2025-03-12']);
  });

  test('notifications switched off: nothing armed, nothing raised', async () => {
    fake.enabled = false;
    await withNotes(note('a', { date: d(2025, 3, 10), remind: { daysBefore: 0 } }), note('b', { date: d(2025, 3, 11), remind: { daysBefore: 0 } }));
    await startAt(new Date(2025, 2, 10, 9, 0));
    expect(armedTimers()).toBe(0);
    await vi.advanceTimersByTimeAsync(2 * 24 * 60 * 60 * 1000);
    expect(fake.shown).toEqual([]);
  });

  test('an archived note is never raised', async () => {
    await withNotes(note('a', { date: d(2025, 3, 10), remind: { daysBefore: 0 }, archived: true }));
    await startAt(new Date(2025, 2, 10, 9, 0));
    expect(fake.shown).toEqual([]);
  });
});

describe('what the notification says', () => {
  test.each([
    ['three lines', { date: d(2025, 3, 10), remind: { daysBefore: 3 }, body: '' }, 'Sự kiện: 10/03/2025\nNhắc trước: 3 ngày\nGiờ nhắc: 08:00'],
    ['on the day', { date: d(2025, 3, 10), remind: { daysBefore: 0, timeOfDay: '' } }, 'Sự kiện: 10/03/2025\nNhắc: đúng ngày\nGiờ nhắc: 08:00'],
    ['a body of blanks', { date: d(2025, 3, 10), remind: { daysBefore: 1, timeOfDay: '19:05' }, body: '  \n ' }, 'Sự kiện: 10/03/2025\nNhắc trước: 1 ngày\nGiờ nhắc: 19:05'],
    ['a body, trimmed, its line feeds kept', { date: d(2025, 3, 10), remind: { daysBefore: 30 }, body: '  Mua <hoa> &\nquà  ' }, 'Sự kiện: 10/03/2025\nNhắc trước: 30 ngày\nGiờ nhắc: 08:00\nNội dung: Mua <hoa> &\nquà'],
  ])('%s', async (_, fields, body) => {
    const { reminderBody } = await import('../../web/src/notification-scheduler.js');
    const value = await note('n', fields);
    expect(reminderBody(value, 2025, 3, 10)).toBe(body);
  });

  test('a note without reminder has the date line and its text only', async () => {
    const { reminderBody } = await import('../../web/src/notification-scheduler.js');
    expect(reminderBody({ id: 'n', title: 't', body: ' x ' }, 2025, 1, 2)).toBe('Sự kiện: 02/01/2025\nNội dung: x');
  });

  test('the title carries the icon with one blank, or none; markup goes as typed', async () => {
    await withNotes(
      note('cake', { date: d(2025, 3, 10), remind: { daysBefore: 0 }, icon: '🎂', title: 'Sinh nhật <b>mẹ</b> & "bố"', updatedAt: 9 }),
      note('plain', { date: d(2025, 3, 10), remind: { daysBefore: 0 }, title: 'Họp', updatedAt: 1 }),
    );
    await startAt(new Date(2025, 2, 10, 9, 0));
    expect(fake.shown.map(({ title }) => title)).toEqual(['QEV Dovuzova - 🎂 Sinh nhật <b>mẹ</b> & "bố"', 'QEV Dovuzova - Họp']);
  });
});

describe('one raising per occurrence', () => {
  test('a failed notification is a warning, leaves no mark, and is tried again the same day', async () => {
    fake.fail = true;
    await withNotes(note('n', { date: d(2025, 3, 10), remind: { daysBefore: 0 } }));
    const scheduler = await startAt(new Date(2025, 2, 10, 9, 0));
    expect(console.warn).toHaveBeenCalledWith('[QEV] Notification failed:', 'notification service unavailable');
    expect(keysOf('n')).toEqual([]);

    fake.fail = false;
    scheduler.reschedule();
    await settle();
    expect(fake.shown).toHaveLength(1);
    expect(keysOf('n')).toEqual(['2025-03-10']);
  });

  test.each([
    ['its mark saved', true, ['2025-03-10']],
    // Deleted from the store meanwhile: no mark stops a raising queued behind this one.
    ['its mark lost with the note', false, null],
  ])('reschedulings while the raising waits for the notification do not raise it again: %s', async (_, kept, marks) => {
    let release;
    fake.hold = new Promise((resolve) => (release = resolve));
    await withNotes(note('n', { date: d(2025, 3, 10), remind: { daysBefore: 0 } }));
    if (!kept) fake.store = [];
    const scheduler = await startAt(new Date(2025, 2, 10, 9, 0));
    for (let i = 0; i < 3; i += 1) {
      scheduler.reschedule();
      window.dispatchEvent(new Event('focus'));
    }
    await settle();
    release();
    await settle();
    expect(fake.shown).toHaveLength(1);
    if (marks) expect(keysOf('n')).toEqual(marks);
  });

  test('without a store this page still raises an occurrence once', async () => {
    fake.storeOpen = false;
    let release;
    fake.hold = new Promise((resolve) => (release = resolve));
    await withNotes(note('n', { date: d(2025, 3, 10), remind: { daysBefore: 0 } }));
    const scheduler = await startAt(new Date(2025, 2, 10, 9, 0));
    scheduler.reschedule();
    release();
    await settle();
    expect(fake.shown).toHaveLength(1);
  });

  test('an occurrence another window marked since this page read the notes is not raised', async () => {
    await withNotes(note('n', { date: d(2025, 3, 10), remind: { daysBefore: 0 } }), note('other', { date: d(2025, 3, 10), remind: { daysBefore: 0 } }));
    fake.store[0].remind.notified = { '2025-03-10': true };
    await startAt(new Date(2025, 2, 10, 9, 0));
    expect(fake.shown.map(({ title }) => title)).toEqual(['QEV Dovuzova - Ghi chú other']);
  });

  test('a notification service that keeps failing is tried once per occurrence and trigger', async () => {
    fake.fail = true;
    await withNotes(note('a', { date: d(2025, 3, 10), remind: { daysBefore: 0 } }), note('b', { date: d(2025, 3, 10), remind: { daysBefore: 0 } }));
    await startAt(new Date(2025, 2, 10, 9, 0));
    await vi.advanceTimersByTimeAsync(1000);
    expect(console.warn).toHaveBeenCalledTimes(2);
  });

  test('a note deleted meanwhile is still raised once; its mark is dropped silently', async () => {
    await withNotes(note('n', { date: d(2025, 3, 10), remind: { daysBefore: 0 } }));
    fake.store = [];
    await startAt(new Date(2025, 2, 10, 9, 0));
    expect(fake.shown).toHaveLength(1);
  });
});

describe('triggers', () => {
  test('ready after the first rescheduling; a change of the notes, focus and visibility reschedule', async () => {
    await withNotes();
    await startAt(new Date(2025, 2, 10, 9, 0));
    expect(console.log).toHaveBeenCalledWith('[QEV] Notification scheduler ready');

    // the notes change: a note due now is raised at once
    fake.store = [await note('new', { date: d(2025, 3, 10), remind: { daysBefore: 0 } })];
    fake.page = structuredClone(fake.store);
    fake.subscribers.forEach((subscriber) => subscriber(fake.page));
    await settle();
    expect(fake.shown.map(({ title }) => title)).toEqual(['QEV Dovuzova - Ghi chú new']);

    // midnight alone moves nothing; the next focus or visibility takes the new day
    fake.store.push(await note('tomorrow', { date: d(2025, 3, 11), remind: { daysBefore: 0, timeOfDay: '06:00' } }));
    fake.page = structuredClone(fake.store);
    vi.setSystemTime(new Date(2025, 2, 11, 9, 0));
    window.dispatchEvent(new Event('focus'));
    await settle();
    expect(fake.shown).toHaveLength(2);

    fake.store.push(await note('later', { date: d(2025, 3, 11), remind: { daysBefore: 0, timeOfDay: '07:00' } }));
    fake.page = structuredClone(fake.store);
    document.dispatchEvent(new Event('visibilitychange'));
    await settle();
    expect(fake.shown.map(({ title }) => title)).toEqual(['QEV Dovuzova - Ghi chú new', 'QEV Dovuzova - Ghi chú tomorrow', 'QEV Dovuzova - Ghi chú later']);
  });

  describe('a reminder armed before the clock moved is raised at its moment on the wall clock', () => {
    const changeB = async (title) => {
      fake.page = fake.page.map((item) => (item.id === 'b' ? { ...item, title } : item));
      fake.subscribers.forEach((subscriber) => subscriber([...fake.page]));
      await settle();
    };
    const withTenOClock = () =>
      withNotes(
        note('a', { date: d(2025, 3, 10), remind: { daysBefore: 0, timeOfDay: '10:00' } }),
        note('b', { date: d(2025, 3, 12), remind: { daysBefore: 0, enabled: false } }),
      );

    test('after a sleep', async () => {
      await withTenOClock();
      await startAt(new Date(2025, 2, 10, 7, 0));
      await changeB('một');
      await vi.advanceTimersByTimeAsync(30 * 60 * 1000);
      // The machine slept from 07:30 to 08:30: its timers stood still meanwhile.
      vi.setSystemTime(new Date(2025, 2, 10, 8, 30));
      await changeB('hai');
      await vi.advanceTimersByTimeAsync(90 * 60 * 1000);
      expect(shownAt()).toEqual([new Date(2025, 2, 10, 10, 0).toString()]);
      await vi.advanceTimersByTimeAsync(2 * 60 * 60 * 1000);
      expect(fake.shown).toHaveLength(1);
    });

    test('after many steps of the clock, each too small to tell', async () => {
      await withTenOClock();
      await startAt(new Date(2025, 2, 10, 7, 0));
      for (let step = 1; step <= 100; step += 1) {
        vi.setSystemTime(new Date(2025, 2, 10, 7, 0, 0, step * 900));
        await changeB(`bước ${step}`);
      }
      await vi.advanceTimersByTimeAsync(3 * 60 * 60 * 1000);
      expect(shownAt()).toEqual([new Date(2025, 2, 10, 10, 0).toString()]);
    });

    test('after a change of time zone', async () => {
      const zone = process.env.TZ;
      try {
        process.env.TZ = 'UTC';
        await withTenOClock();
        await startAt(new Date(2025, 2, 10, 7, 0));
        // Five hours west: 07:00 UTC is 02:00 here, and 10:00 here is 15:00 UTC.
        process.env.TZ = 'Etc/GMT+5';
        await changeB('một');
        await vi.advanceTimersByTimeAsync(9 * 60 * 60 * 1000);
        expect(shownAt()).toEqual([new Date(2025, 2, 10, 10, 0).toString()]);
      } finally {
        if (zone === undefined) delete process.env.TZ;
        else process.env.TZ = zone;
      }
    });
  });

  // The timers stand still while the machine sleeps and do not follow a step of the clock; nothing
  // but the clock itself tells the page.
  describe('the wall clock moves with no event from the user', () => {
    const MINUTE = 60 * 1000;
    const at = (day, hours, minutes, seconds = 0) => new Date(2025, 2, day, hours, minutes, seconds);
    const onTime = (id, day, timeOfDay) => note(id, { date: d(2025, 3, day), title: id, remind: { daysBefore: 0, timeOfDay } });
    const titles = () => fake.shown.map(({ title }) => title.replace('QEV Dovuzova - ', ''));

    test('after a night of suspend: the reminder missed since midnight at once, the next at its time', async () => {
      await withNotes(onTime('midnight', 11, '00:00'), onTime('later', 11, '08:02'), onTime('yesterday', 10, '23:00'));
      await startAt(at(10, 20, 0));
      await vi.advanceTimersByTimeAsync(MINUTE);
      vi.setSystemTime(at(11, 8, 0));
      await vi.advanceTimersByTimeAsync(30 * 1000);
      expect(titles()).toEqual(['midnight']);
      await vi.advanceTimersByTimeAsync(2 * MINUTE);
      expect(titles()).toEqual(['midnight', 'later']);
      expect(shownAt()[1]).toBe(at(11, 8, 2).toString());
      await vi.advanceTimersByTimeAsync(24 * 60 * MINUTE);
      expect(fake.shown).toHaveLength(2);
    });

    test.each([
      // [case, the clock steps back after this long]
      ['long before the reminder', 10 * 1000],
      ['seconds before its timer fires, before the page looks at the clock again', 110 * 1000],
    ])('after a step back of an hour %s: raised at its time, not before', async (_, after) => {
      await withNotes(onTime('n', 10, '10:02'));
      await startAt(at(10, 10, 0, 5));
      await vi.advanceTimersByTimeAsync(after);
      vi.setSystemTime(new Date(Date.now() - 60 * MINUTE));
      // Past the moment the timer was armed for, by the monotonic clock.
      await vi.advanceTimersByTimeAsync(2 * MINUTE + 30 * 1000 - after);
      expect(fake.shown).toEqual([]);
      await vi.advanceTimersByTimeAsync(60 * MINUTE);
      expect(shownAt()).toEqual([at(10, 10, 2).toString()]);
    });
  });

  test('switching notifications off cancels what was armed at the next rescheduling', async () => {
    await withNotes(note('n', { date: d(2025, 3, 10), remind: { daysBefore: 0, timeOfDay: '10:00' } }));
    const scheduler = await startAt(new Date(2025, 2, 10, 9, 0));
    expect(armedTimers()).toBe(1);
    fake.enabled = false;
    scheduler.reschedule();
    expect(armedTimers()).toBe(0);
    await vi.advanceTimersByTimeAsync(2 * 60 * 60 * 1000);
    expect(fake.shown).toEqual([]);
  });
});
