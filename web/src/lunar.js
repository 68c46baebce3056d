// The Vietnamese lunar calendar: Gregorian dates to lunar dates and back, can-chi names and the
// lunar display strings. New moons and the sun's longitude follow Meeus' series; every calendar day
// is taken in UTC+7 unless a caller asks otherwise, so the Vietnamese calendar parts from the Chinese
// one where a new moon or a solar term falls between 16:00 and 17:00 UT.
//
// Deliberately pure and uncached: the pages call it for every cell and note they show, and the
// arithmetic is cheap enough that a cache would only add state to keep right.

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
  const C1 =
    (0.1734 - 0.000393 * T) * sinDeg(M) + 0.0021 * sinDeg(2 * M) -
    0.4068 * sinDeg(Mpr) + 0.0161 * sinDeg(2 * Mpr) - 0.0004 * sinDeg(3 * Mpr) +
    0.0104 * sinDeg(2 * F) - 0.0051 * sinDeg(M + Mpr) - 0.0074 * sinDeg(M - Mpr) +
    0.0004 * sinDeg(2 * F + M) - 0.0004 * sinDeg(2 * F - M) - 0.0006 * sinDeg(2 * F + Mpr) +
    0.001 * sinDeg(2 * F - Mpr) + 0.0005 * sinDeg(2 * Mpr + M);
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
  const off = jdFromDate(31, 12, year) - DAY_1900_01_01;
  const k = floor(off / SYNODIC_MONTH);
  const nm = newMoonDay(k, timeZone);
  // A month that opens with the sun already past 270° began after the solstice: month 11 is the one before.
  if (sunSector(nm, timeZone) >= 9) {
    return newMoonDay(k - 1, timeZone);
  }
  return nm;
}

export function leapMonthOffset(a11, timeZone = VIETNAM_TIME_ZONE) {
  const k = floor(0.5 + (a11 - NEW_MOON_EPOCH) / SYNODIC_MONTH);
  let i = 1;
  let arc = sunSector(newMoonDay(k + i, timeZone), timeZone);
  let last;
  do {
    last = arc;
    i += 1;
    arc = sunSector(newMoonDay(k + i, timeZone), timeZone);
  } while (arc !== last && i < 14);
  return i - 1;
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
    dayName: `${day} THÁNG ${String(month).padStart(2, '0')} (${monthLength === 30 ? 'ĐỦ' : 'THIẾU'})`,
    shortDate: `${day}/${month} ÂL`,
    canChiDay,
    canChiYear,
    fullCanChi: `Ngày ${canChiDay}, Năm ${canChiYear}`,
  };
}

export function solarToLunar(day, month, year, timeZone = VIETNAM_TIME_ZONE) {
  const jd = jdFromDate(day, month, year);
  const k = floor((jd - NEW_MOON_EPOCH) / SYNODIC_MONTH);
  // The true new moon can trail the mean one by more than the days elapsed since it, so the month
  // holding jd may have begun as early as new moon k - 1.
  let n = k + 1;
  if (newMoonDay(n, timeZone) > jd) {
    n = k;
    if (newMoonDay(k, timeZone) > jd) n = k - 1;
  }
  const monthStart = newMoonDay(n, timeZone);

  const a11 = lunarMonth11(year, timeZone);
  let lunarYear;
  let startA;
  let startB;
  if (a11 > monthStart) {
    lunarYear = year - 1;
    startA = lunarMonth11(year - 1, timeZone);
    startB = a11;
  } else {
    lunarYear = year;
    startA = a11;
    startB = lunarMonth11(year + 1, timeZone);
  }

  const diff = floor((monthStart - startA) / 29);
  let lunarMonth = diff + 11;
  let isLeap = false;
  if (startB - startA > 365) {
    const leapOffset = leapMonthOffset(startA, timeZone);
    if (diff >= leapOffset) {
      lunarMonth = diff + 10;
      isLeap = diff === leapOffset;
    }
  }
  if (lunarMonth > 12) lunarMonth -= 12;
  if (lunarMonth <= 10) lunarYear += 1;

  const lunarDay = jd - monthStart + 1;
  const monthLength = newMoonDay(n + 1, timeZone) - monthStart;
  return buildLunarDate(lunarDay, lunarMonth, lunarYear, isLeap, monthLength, jd);
}

export function lunarToSolar(day, month, year, isLeap = false, timeZone = VIETNAM_TIME_ZONE) {
  // No lunar month lies outside 1..12; without this the arithmetic below would map such a month
  // onto some neighbouring real month and hand back a date that looks valid.
  if (month < 1 || month > 12) return null;

  let startA;
  let startB;
  if (month < 11) {
    startA = lunarMonth11(year - 1, timeZone);
    startB = lunarMonth11(year, timeZone);
  } else {
    startA = lunarMonth11(year, timeZone);
    startB = lunarMonth11(year + 1, timeZone);
  }

  let off = month - 11;
  if (off < 0) off += 12;

  if (startB - startA > 365) {
    const leapOffset = leapMonthOffset(startA, timeZone);
    let leapMonth = leapOffset - 2;
    if (leapMonth < 0) leapMonth += 12;
    if (isLeap && month !== leapMonth) return null;
    if (isLeap || off >= leapOffset) off += 1;
  } else if (isLeap) {
    return null;
  }

  const k = floor(0.5 + (startA - NEW_MOON_EPOCH) / SYNODIC_MONTH);
  const monthStart = newMoonDay(k + off, timeZone);
  const monthLength = newMoonDay(k + off + 1, timeZone) - monthStart;
  if (day < 1 || day > monthLength) return null;
  return jdToDate(monthStart + day - 1);
}

// The machine's own calendar date, not the date in UTC+7: the widget shows the day its user lives in.
export function todayLunar(timeZone = VIETNAM_TIME_ZONE) {
  const now = new Date();
  return solarToLunar(now.getDate(), now.getMonth() + 1, now.getFullYear(), timeZone);
}
