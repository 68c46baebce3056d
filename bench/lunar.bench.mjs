// Rate of the lunar conversions; every call recomputes its new moons, so this is the cost a page
// pays per calendar cell or note test.
// Run from the repository root: node bench/lunar.bench.mjs
import { performance } from 'node:perf_hooks';
import { jdFromDate, jdToDate, lunarToSolar, solarToLunar } from '../web/src/lunar.js';

const COUNT = 100_000;
const FIRST_DAY = jdFromDate(1, 1, 1900);
const SPAN = jdFromDate(31, 12, 2200) - FIRST_DAY + 1;

// Dates spread over the whole supported range (a stride coprime to the span), prepared up front so
// only the conversions are timed.
const solarDates = Array.from({ length: COUNT }, (_, i) => jdToDate(FIRST_DAY + ((i * 7919) % SPAN)));
const lunarDates = solarDates.map(({ day, month, year }) => solarToLunar(day, month, year));

function time(label, run) {
  run(Math.min(COUNT, 5_000)); // warm-up
  const start = performance.now();
  const checksum = run(COUNT);
  const ms = performance.now() - start;
  const rate = Math.round(COUNT / (ms / 1000));
  console.log(
    `${label}: ${COUNT} conversions in ${ms.toFixed(1)} ms, ${rate.toLocaleString('en-US')} per second, ` +
      `${((ms * 1000) / COUNT).toFixed(2)} µs each (checksum ${checksum})`,
  );
}

time('solarToLunar', (n) => {
  let sum = 0;
  for (let i = 0; i < n; i += 1) {
    const { day, month, year } = solarDates[i];
    sum += solarToLunar(day, month, year).day;
  }
  return sum;
});

time('lunarToSolar', (n) => {
  let sum = 0;
  for (let i = 0; i < n; i += 1) {
    const { day, month, year, isLeap } = lunarDates[i];
    sum += lunarToSolar(day, month, year, isLeap).day;
  }
  return sum;
});
