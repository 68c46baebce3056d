import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  canChiOfYear,
  jdFromDate,
  jdToDate,
  lunarToSolar,
  newMoon,
  solarToLunar,
  todayLunar,
} from '../../web/src/lunar.js';

// The two sweeps over every day of the engine's range take seconds alone and many times that beside a
// busy build.
const SWEEP_TIMEOUT_MS = 120_000;

const lunarOf = (d, m, y, tz) => {
  const { day, month, year, isLeap } = solarToLunar(d, m, y, tz);
  return { day, month, year, isLeap };
};

describe('solarToLunar', () => {
  it.each([
    // Tết 2024 and the last day of the year before
    ['2024-02-10', [10, 2, 2024], { day: 1, month: 1, year: 2024, isLeap: false }],
    ['2024-02-09', [9, 2, 2024], { day: 30, month: 12, year: 2023, isLeap: false }],
    ['2024-09-17', [17, 9, 2024], { day: 15, month: 8, year: 2024, isLeap: false }],
    // the first day the notes accept lies before the lunar new year of 1900
    ['1900-01-01', [1, 1, 1900], { day: 1, month: 12, year: 1899, isLeap: false }],
    ['1900-01-31', [31, 1, 1900], { day: 1, month: 1, year: 1900, isLeap: false }],
    // leap month 2 of 2023 repeats the month number
    ['2023-03-21', [21, 3, 2023], { day: 30, month: 2, year: 2023, isLeap: false }],
    ['2023-03-22', [22, 3, 2023], { day: 1, month: 2, year: 2023, isLeap: true }],
    // leap month 11 that opens in December and runs across the Gregorian new year
    ['2033-12-22', [22, 12, 2033], { day: 1, month: 11, year: 2033, isLeap: true }],
    ['2033-12-31', [31, 12, 2033], { day: 10, month: 11, year: 2033, isLeap: true }],
    ['2034-01-01', [1, 1, 2034], { day: 11, month: 11, year: 2033, isLeap: true }],
    ['2034-01-20', [20, 1, 2034], { day: 1, month: 12, year: 2033, isLeap: false }],
    ['2128-12-22', [22, 12, 2128], { day: 1, month: 11, year: 2128, isLeap: true }],
    ['2129-01-20', [20, 1, 2129], { day: 1, month: 12, year: 2128, isLeap: false }],
    // the true new moon trails the mean one so far that the month began with new moon k - 1
    ['2054-05-07', [7, 5, 2054], { day: 30, month: 3, year: 2054, isLeap: false }],
    ['2062-04-09', [9, 4, 2062], { day: 30, month: 2, year: 2062, isLeap: false }],
    // Vietnamese new years that a published Vietnamese calendar gives, a month or a day ahead of China's
    ['1985-01-21', [21, 1, 1985], { day: 1, month: 1, year: 1985, isLeap: false }],
    ['2007-02-17', [17, 2, 2007], { day: 1, month: 1, year: 2007, isLeap: false }],
  ])('%s', (_, [d, m, y], expected) => {
    expect(lunarOf(d, m, y)).toEqual(expected);
  });

  it('takes the day in the time zone it is given', () => {
    // In UTC+8 the same new moons fall on the dates of the Chinese calendar.
    expect(lunarOf(20, 2, 1985, 8)).toEqual({ day: 1, month: 1, year: 1985, isLeap: false });
    expect(lunarOf(21, 1, 1985, 8)).toMatchObject({ day: 1, month: 12, year: 1984 });
    expect(lunarOf(18, 2, 2007, 8)).toEqual({ day: 1, month: 1, year: 2007, isLeap: false });
    expect(lunarOf(17, 2, 2007, 8)).toMatchObject({ day: 30, month: 12, year: 2006 });
  });

  it('builds the whole record with its display strings', () => {
    expect(solarToLunar(17, 9, 2024)).toStrictEqual({
      day: 15,
      month: 8,
      year: 2024,
      isLeap: false,
      monthLength: 30,
      dayName: '15 THÁNG 08 (ĐỦ)',
      shortDate: '15/8 ÂL',
      canChiDay: 'Giáp Thân',
      canChiYear: 'Giáp Thìn',
      fullCanChi: 'Ngày Giáp Thân, Năm Giáp Thìn',
    });
    expect(Object.keys(solarToLunar(1, 1, 2000))).toEqual([
      'day', 'month', 'year', 'isLeap', 'monthLength',
      'dayName', 'shortDate', 'canChiDay', 'canChiYear', 'fullCanChi',
    ]);
    expect(solarToLunar(10, 2, 2024)).toMatchObject({
      monthLength: 29,
      dayName: '1 THÁNG 01 (THIẾU)',
      shortDate: '1/1 ÂL',
      canChiDay: 'Giáp Thìn',
      canChiYear: 'Giáp Thìn',
    });
    expect(solarToLunar(9, 2, 2024)).toMatchObject({ monthLength: 30, canChiYear: 'Quý Mão' });
    expect(solarToLunar(1, 1, 1900)).toMatchObject({ canChiYear: 'Kỷ Hợi' });
    expect(solarToLunar(31, 1, 1900)).toMatchObject({ canChiYear: 'Canh Tý' });
    // the leap mark is the flag alone
    expect(solarToLunar(22, 3, 2023)).toMatchObject({ dayName: '1 THÁNG 02 (THIẾU)', shortDate: '1/2 ÂL' });
    expect(solarToLunar(7, 5, 2054)).toMatchObject({ monthLength: 30 });
  });
});

describe('lunarToSolar', () => {
  it.each([
    ['leap month 2 of 2023', [1, 2, 2023, true], { day: 22, month: 3, year: 2023 }],
    ['month 2 of 2023 before its leap month', [1, 2, 2023, false], { day: 20, month: 2, year: 2023 }],
    ['leap month 11 of 2033', [1, 11, 2033, true], { day: 22, month: 12, year: 2033 }],
    ['month 12 of 2033 after the leap month', [1, 12, 2033, false], { day: 20, month: 1, year: 2034 }],
    ['leap month 11 of 2128', [1, 11, 2128, true], { day: 22, month: 12, year: 2128 }],
    ['day 30 found through new moon k - 1', [30, 3, 2054, false], { day: 7, month: 5, year: 2054 }],
    ['Tết 2024', [1, 1, 2024, false], { day: 10, month: 2, year: 2024 }],
  ])('%s', (_, [d, m, y, leap], expected) => {
    expect(lunarToSolar(d, m, y, leap)).toEqual(expected);
  });

  it.each([
    ['a leap flag in a year without leap month', [1, 3, 2024, true]],
    ['a leap flag on a month that is not the leap month', [1, 3, 2023, true]],
    ['day 30 of a 29-day month', [30, 1, 2024, false]],
    ['day 0', [0, 1, 2024, false]],
    ['month 0', [1, 0, 2024, false]],
    ['month 13', [1, 13, 2024, false]],
  ])('gives null for %s', (_, [d, m, y, leap]) => {
    expect(lunarToSolar(d, m, y, leap)).toBeNull();
  });

  it('gives back every day from 1900 to 2200 that solarToLunar converted', () => {
    const mismatches = [];
    const last = jdFromDate(31, 12, 2200);
    for (let jd = jdFromDate(1, 1, 1900); jd <= last; jd += 1) {
      const solar = jdToDate(jd);
      const lunar = solarToLunar(solar.day, solar.month, solar.year);
      const back = lunarToSolar(lunar.day, lunar.month, lunar.year, lunar.isLeap);
      if (back?.day !== solar.day || back.month !== solar.month || back.year !== solar.year) {
        mismatches.push({ solar, lunar: lunarOf(solar.day, solar.month, solar.year), back });
        if (mismatches.length >= 10) break;
      }
    }
    expect(mismatches).toEqual([]);
  }, SWEEP_TIMEOUT_MS);
});

describe('day numbers and names', () => {
  it('reads dates before 1582-10-15 in the Julian calendar', () => {
    expect(jdFromDate(4, 10, 1582)).toBe(2299160);
    expect(jdFromDate(15, 10, 1582)).toBe(2299161);
    expect(jdToDate(2299160)).toEqual({ day: 4, month: 10, year: 1582 });
    expect(jdToDate(2299161)).toEqual({ day: 15, month: 10, year: 1582 });
    expect(jdFromDate(1, 1, 1900)).toBe(2415021);
    expect(jdFromDate(1, 1, 2000)).toBe(2451545);
    // a day past the month's end counts on into the next month
    expect(jdFromDate(31, 2, 2024)).toBe(jdFromDate(2, 3, 2024));
  });

  it('places new moon 0 at the epoch the conversions count from', () => {
    expect(newMoon(0)).toBe(2415021.076998695);
  });

  // A fingerprint of every answer from 1900 to 2200, taken from the engine before it was made faster:
  // a change to the arithmetic that moves one new moon or one solar term by a day shows here.
  it('gives the same answer for every day from 1900 to 2200', () => {
    let hash = 0x811c9dc5;
    const mix = (text) => {
      for (let i = 0; i < text.length; i += 1) {
        hash ^= text.charCodeAt(i);
        hash = Math.imul(hash, 0x01000193) >>> 0;
      }
    };
    for (let jd = jdFromDate(1, 1, 1900); jd <= jdFromDate(31, 12, 2200); jd += 1) {
      const { day, month, year } = jdToDate(jd);
      const lunar = solarToLunar(day, month, year);
      mix(`${lunar.day}/${lunar.month}/${lunar.year}/${lunar.isLeap}/${lunar.monthLength};`);
      if (lunar.day === 1) {
        const other = lunarToSolar(1, lunar.month, lunar.year, !lunar.isLeap);
        mix(other ? `${other.day}/${other.month}/${other.year};` : 'none;');
      }
    }
    expect(hash.toString(16)).toBe('7735a09d');
  }, SWEEP_TIMEOUT_MS);

  it.each([
    [2024, 'Giáp Thìn'],
    [2025, 'Ất Tỵ'],
    [1900, 'Canh Tý'],
  ])('canChiOfYear(%i) is %s', (year, name) => {
    expect(canChiOfYear(year)).toBe(name);
  });
});

describe('todayLunar', () => {
  const savedZone = process.env.TZ;
  afterEach(() => {
    vi.useRealTimers();
    if (savedZone === undefined) delete process.env.TZ;
    else process.env.TZ = savedZone;
  });

  it.each([
    // 2024-02-10 02:00 UTC is already Tết in UTC+7 but still 9 February in Los Angeles
    ['America/Los_Angeles', 480, '2024-02-10T02:00:00Z', { day: 30, month: 12, year: 2023, isLeap: false }],
    // 2024-02-09 10:30 UTC is still 9 February in UTC+7 but already 10 February in UTC+14
    ['Pacific/Kiritimati', -840, '2024-02-09T10:30:00Z', { day: 1, month: 1, year: 2024, isLeap: false }],
  ])('converts the local date in %s', (zone, offsetMinutes, instant, expected) => {
    process.env.TZ = zone;
    vi.useFakeTimers();
    vi.setSystemTime(new Date(instant));
    // guards against a runtime that ignores TZ, which would make the case prove nothing
    expect(new Date().getTimezoneOffset()).toBe(offsetMinutes);
    const { day, month, year, isLeap } = todayLunar();
    expect({ day, month, year, isLeap }).toEqual(expected);
  });
});
