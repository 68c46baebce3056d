// The Vietnamese lunar calendar: Gregorian dates to lunar dates and back, can-chi names and the
// lunar display strings. New moons and the sun's longitude follow Meeus' series; every calendar day
// is taken in UTC+7 unless a caller asks otherwise, so the Vietnamese calendar parts from the Chinese
// one where a new moon or a solar term falls between 16:00 and 17:00 UT.
//
// Deliberately pure and uncached from one call to the next: the pages call it for every cell and
// note they show, and the arithmetic is cheap enough that a cache would only add state to keep
// right. Within one conversion each new moon is computed once.

import { pad2 } from './text.js';

export const STEMS = Object.freeze(['Giáp', 'Ất', 'Bính', 'Đinh', 'Mậu', 'Kỷ', 'Canh', 'Tân', 'Nhâm', 'Quý']);
export const BRANCHES = Object.freeze(['Tý', 'Sửu', 'Dần', 'Mão', 'Thìn', 'Tỵ', 'Ngọ', 'Mùi', 'Thân', 'Dậu', 'Tuất', 'Hợi']);

const VIETNAM_TIME_ZONE = 7;
// Day number of 1900-01-01 and the instant of new moon 0 (the new moon of that day).
const DAY_1900_01_01 = 2415021;
const NEW_MOON_EPOCH = 2415021.076998695;
const SYNODIC_MONTH = 29.530588853;
// First day of the Gregorian calendar (1582-10-15); earlier day numbers are Julian-calendar dates.
const FIRST_GREGORIAN_DAY = 2299161;

const floor = Math.floor;
const sinDeg = (x) => Math.sin(x * (Math.PI / 180));
const cosDeg = (x) => Math.cos(x * (Math.PI / 180));
const reduceAngle = (x) => x - 360 * floor(x / 360);
// Cycle index that stays in range for years below 4 and negative day numbers as well.
const cycleIndex = (n, length) => ((n % length) + length) % length;

export function jdFromDate(day, month, year) {
  const a = floor((14 - month) / 12);
  const y = year + 4800 - a;
  const m = month + 12 * a - 3;
  const monthDays = floor((153 * m + 2) / 5);
  const jd = day + monthDays + 365 * y + floor(y / 4) - floor(y / 100) + floor(y / 400) - 32045;
  if (jd < FIRST_GREGORIAN_DAY) {
    return day + monthDays + 365 * y + floor(y / 4) - 32083;
  }
  return jd;
}

export function jdToDate(jd) {
  let b;
  let q;
  if (jd > FIRST_GREGORIAN_DAY - 1) {
    const a = jd + 32044;
    b = floor((4 * a + 3) / 146097);
    q = a - floor((146097 * b) / 4);
  } else {
    b = 0;
    q = jd + 32082;
  }
  const d = floor((4 * q + 3) / 1461);
  const e = q - floor((1461 * d) / 4);
  const m = floor((5 * e + 2) / 153);
  return {
    day: e - floor((153 * m + 2) / 5) + 1,
    month: m + 3 - 12 * floor(m / 10),
    year: 100 * b + d - 4800 + floor(m / 10),
  };
}

export function newMoon(k) {
  const T = k / 1236.85;
  const T2 = T * T;
  const T3 = T2 * T;
  const jd1 =
    2415020.75933 + 29.53058868 * k + 0.0001178 * T2 - 0.000000155 * T3 +
    0.00033 * sinDeg(166.56 + 132.87 * T - 0.009173 * T2);
  const M = reduceAngle(359.2242 + 29.10535608 * k - 0.0000333 * T2 - 0.00000347 * T3);
  const Mpr = reduceAngle(306.0253 + 385.81691806 * k + 0.0107306 * T2 + 0.00001236 * T3);
  const F = reduceAngle(21.2964 + 390.67050646 * k - 0.0016528 * T2 - 0.00000239 * T3);
  // The thirteen terms are sines of sums of M, Mpr and F; they come from the sines and cosines of
  // the three angles by the addition formulas, for six calls of the sine and cosine instead of 13.
  const sM = sinDeg(M);
  const cM = cosDeg(M);
  const sP = sinDeg(Mpr);
  const cP = cosDeg(Mpr);
  const sF = sinDeg(F);
  const cF = cosDeg(F);
  const s2M = 2 * sM * cM;
  const s2P = 2 * sP * cP;
  const c2P = cP * cP - sP * sP;
  const s2F = 2 * sF * cF;
  const c2F = cF * cF - sF * sF;
  const C1 =
    (0.1734 - 0.000393 * T) * sM + 0.0021 * s2M -
    0.4068 * sP + 0.0161 * s2P - 0.0004 * (s2P * cP + c2P * sP) +
    0.0104 * s2F - 0.0051 * (sM * cP + cM * sP) - 0.0074 * (sM * cP - cM * sP) +
    0.0004 * (s2F * cM + c2F * sM) - 0.0004 * (s2F * cM - c2F * sM) - 0.0006 * (s2F * cP + c2F * sP) +
    0.001 * (s2F * cP - c2F * sP) + 0.0005 * (s2P * cM + c2P * sM);
  const deltaT =
    T < -11
      ? 0.001 + 0.000839 * T + 0.0002261 * T2 - 0.00000845 * T3 - 0.000000081 * T * T3
      : -0.000278 + 0.000265 * T + 0.000262 * T2;
  return jd1 + C1 - deltaT;
}

export function sunLongitude(jd) {
  const T = (jd - 2451545) / 36525;
  const T2 = T * T;
  const M = reduceAngle(357.5291 + 35999.0503 * T - 0.0001559 * T2 - 0.00000048 * T * T2);
  const L0 = reduceAngle(280.46645 + 36000.76983 * T + 0.0003032 * T2);
  const DL =
    (1.9146 - 0.004817 * T - 0.000014 * T2) * sinDeg(M) +
    (0.019993 - 0.000101 * T) * sinDeg(2 * M) +
    0.00029 * sinDeg(3 * M);
  const L = reduceAngle(L0 + DL);
  const omega = reduceAngle(125.04 - 1934.136 * T);
  return reduceAngle(L - 0.00569 - 0.00478 * sinDeg(omega));
}

export function newMoonDay(k, timeZone = VIETNAM_TIME_ZONE) {
  return floor(newMoon(k) + 0.5 + timeZone / 24);
}

// The sector is read at the local midnight that opens the day, so a solar term on that day counts
// for the next day only.
export function sunSector(jd, timeZone = VIETNAM_TIME_ZONE) {
  return floor(sunLongitude(jd - 0.5 - timeZone / 24) / 30);
}

export function lunarMonth11(year, timeZone = VIETNAM_TIME_ZONE) {
  return new ConversionMoons(floor((jdFromDate(31, 12, year) - DAY_1900_01_01) / SYNODIC_MONTH), timeZone).month11(year);
}

// The offset, counted in months after month 11 (the one starting on a11), of the first month that
// holds no major solar term: the leap month of a 13-month year.
export function leapMonthOffset(a11, timeZone = VIETNAM_TIME_ZONE) {
  const k = floor(0.5 + (a11 - NEW_MOON_EPOCH) / SYNODIC_MONTH);
  return new ConversionMoons(k, timeZone).leapOffsetUpTo(a11, 12) ?? 13;
}

export function canChiOfYear(year) {
  return `${STEMS[cycleIndex(year - 4, 10)]} ${BRANCHES[cycleIndex(year - 4, 12)]}`;
}

export function canChiOfDay(jd) {
  return `${STEMS[cycleIndex(jd + 9, 10)]} ${BRANCHES[cycleIndex(jd + 1, 12)]}`;
}

function buildLunarDate(day, month, year, isLeap, monthLength, jd) {
  const canChiDay = canChiOfDay(jd);
  const canChiYear = canChiOfYear(year);
  return {
    day,
    month,
    year,
    isLeap,
    monthLength,
    dayName: `${day} THÁNG ${pad2(month)} (${monthLength === 30 ? 'ĐỦ' : 'THIẾU'})`,
    shortDate: `${day}/${month} ÂL`,
    canChiDay,
    canChiYear,
    fullCanChi: `Ngày ${canChiDay}, Năm ${canChiYear}`,
  };
}

// The new moons one conversion looks at, each computed at most once within that conversion (the
// month search, the two months 11 and the leap-month search meet on the same ones); nothing is kept
// from one call to the next.
// Room for every new moon a conversion looks at: from the month 11 before its year to the one
// after it, each side of the index it starts from. One outside is computed, just not kept.
const MOON_SLOTS = 32;

class ConversionMoons {
  // `near` is a new moon index near the dates of the conversion; every index it looks at lies
  // within MOON_SLOTS / 2 of it.
  constructor(near, timeZone) {
    this.timeZone = timeZone;
    this.base = near - MOON_SLOTS / 2;
    // 0 and -1 mark what is not computed yet: no new moon falls on day 0, no sector is negative.
    this.days = new Array(MOON_SLOTS).fill(0);
    this.sectors = new Array(MOON_SLOTS).fill(-1);
  }

  day(k) {
    const slot = k - this.base;
    if (slot < 0 || slot >= MOON_SLOTS) return newMoonDay(k, this.timeZone);
    let day = this.days[slot];
    if (day === 0) {
      day = newMoonDay(k, this.timeZone);
      this.days[slot] = day;
    }
    return day;
  }

  // The sun's sector at the start of the day of new moon k.
  sector(k) {
    const slot = k - this.base;
    if (slot < 0 || slot >= MOON_SLOTS) return sunSector(this.day(k), this.timeZone);
    let sector = this.sectors[slot];
    if (sector === -1) {
      sector = sunSector(this.day(k), this.timeZone);
      this.sectors[slot] = sector;
    }
    return sector;
  }

  // As lunarMonth11.
  month11(year) {
    const k = floor((jdFromDate(31, 12, year) - DAY_1900_01_01) / SYNODIC_MONTH);
    return this.sector(k) >= 9 ? this.day(k - 1) : this.day(k);
  }

  // Whether leapMonthOffset(a11) is at most `limit` (at most 12), and if so that offset; else null.
  // The offset is the first month after a11 whose successor starts in the same sun sector, so the
  // search need not look past `limit`.
  leapOffsetUpTo(a11, limit) {
    const k = floor(0.5 + (a11 - NEW_MOON_EPOCH) / SYNODIC_MONTH);
    for (let i = 1; i <= limit; i += 1) {
      if (this.sector(k + i + 1) === this.sector(k + i)) return i;
    }
    return null;
  }
}

export function solarToLunar(day, month, year, timeZone = VIETNAM_TIME_ZONE) {
  const jd = jdFromDate(day, month, year);
  const k = floor((jd - NEW_MOON_EPOCH) / SYNODIC_MONTH);
  const moons = new ConversionMoons(k, timeZone);
  // The true new moon can trail the mean one by more than the days elapsed since it, so the month
  // holding jd may have begun as early as new moon k - 1.
  let n = k + 1;
  if (moons.day(n) > jd) {
    n = k;
    if (moons.day(k) > jd) n = k - 1;
  }
  const monthStart = moons.day(n);

  const a11 = moons.month11(year);
  let lunarYear;
  let startA;
  let startB;
  if (a11 > monthStart) {
    lunarYear = year - 1;
    startA = moons.month11(year - 1);
    startB = a11;
  } else {
    lunarYear = year;
    startA = a11;
    startB = moons.month11(year + 1);
  }

  const diff = floor((monthStart - startA) / 29);
  let lunarMonth = diff + 11;
  let isLeap = false;
  if (startB - startA > 365) {
    // Only an offset up to diff changes the month; a later leap month lies ahead of this one.
    const leapOffset = moons.leapOffsetUpTo(startA, Math.min(diff, 12));
    if (leapOffset !== null) {
      lunarMonth = diff + 10;
      isLeap = diff === leapOffset;
    }
  }
  if (lunarMonth > 12) lunarMonth -= 12;
  if (lunarMonth <= 10) lunarYear += 1;

  const lunarDay = jd - monthStart + 1;
  const monthLength = moons.day(n + 1) - monthStart;
  return buildLunarDate(lunarDay, lunarMonth, lunarYear, isLeap, monthLength, jd);
}

export function lunarToSolar(day, month, year, isLeap = false, timeZone = VIETNAM_TIME_ZONE) {
  // No lunar month lies outside 1..12; without this the arithmetic below would map such a month
  // onto some neighbouring real month and hand back a date that looks valid.
  if (month < 1 || month > 12) return null;

  // The months it looks at run from the month 11 before the lunar year to the one after it.
  const moons = new ConversionMoons(floor((jdFromDate(1, 1, year) - NEW_MOON_EPOCH) / SYNODIC_MONTH) + 12, timeZone);
  let startA;
  let startB;
  if (month < 11) {
    startA = moons.month11(year - 1);
    startB = moons.month11(year);
  } else {
    startA = moons.month11(year);
    startB = moons.month11(year + 1);
  }

  let off = month - 11;
  if (off < 0) off += 12;

  if (startB - startA > 365) {
    if (isLeap) {
      const leapOffset = moons.leapOffsetUpTo(startA, 12) ?? 13; // as leapMonthOffset
      let leapMonth = leapOffset - 2;
      if (leapMonth < 0) leapMonth += 12;
      if (month !== leapMonth) return null;
      off += 1;
    } else if (moons.leapOffsetUpTo(startA, off) !== null) {
      // An ordinary month at or after the leap month comes one month later.
      off += 1;
    }
  } else if (isLeap) {
    return null;
  }

  const k = floor(0.5 + (startA - NEW_MOON_EPOCH) / SYNODIC_MONTH);
  const monthStart = moons.day(k + off);
  const monthLength = moons.day(k + off + 1) - monthStart;
  if (day < 1 || day > monthLength) return null;
  return jdToDate(monthStart + day - 1);
}

// The machine's own calendar date, not the date in UTC+7: the widget shows the day its user lives in.
export function todayLunar(timeZone = VIETNAM_TIME_ZONE) {
  const now = new Date();
  return solarToLunar(now.getDate(), now.getMonth() + 1, now.getFullYear(), timeZone);
}
