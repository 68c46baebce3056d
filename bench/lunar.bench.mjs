// Rate of the lunar conversions beside the npm package `amlich` (the same published algorithm), run
// in the same process over the same dates, so the ratio does not depend on the machine. Every call
// of either side computes its new moons afresh: neither keeps anything from one call to the next.
// Run from the repository root: node bench/lunar.bench.mjs (QEV_BENCH_ROUNDS=1 prints every round).
import { createRequire } from 'node:module';
import { performance } from 'node:perf_hooks';
import { jdFromDate, jdToDate, lunarToSolar, solarToLunar } from '../web/src/lunar.js';

const amlich = createRequire(new URL('../web/package.json', import.meta.url))('amlich');

const COUNT = 100_000;
const ROUNDS = 11;
const ZONE = 7;
const FIRST_DAY = jdFromDate(1, 1, 1900);
const SPAN = jdFromDate(31, 12, 2200) - FIRST_DAY + 1;

// Dates spread over the whole supported range (a stride coprime to the span), prepared up front so
// only the conversions are timed.
const solarDates = Array.from({ length: COUNT }, (_, i) => jdToDate(FIRST_DAY + ((i * 7919) % SPAN)));
// Only the four numbers are kept: a hundred thousand whole lunar dates held for the run would make
// every collection during the timing dearer for one side.
const lunarDates = solarDates.map(({ day, month, year }) => {
  const lunar = solarToLunar(day, month, year);
  return { day: lunar.day, month: lunar.month, year: lunar.year, isLeap: lunar.isLeap };
});

// Both sides must give the same answers before their speeds mean anything. They part only where
// amlich's month search stops one new moon short (the true new moon trailing the mean one, e.g.
// 2062-04-09) and answers day 0; those dates are counted, not hidden.
let differing = 0;
for (let i = 0; i < COUNT; i += 1) {
  const { day, month, year } = solarDates[i];
  const ours = lunarDates[i];
  const theirs = amlich.convertSolar2Lunar(day, month, year, ZONE);
  const same = ours.day === theirs[0] && ours.month === theirs[1] && ours.year === theirs[2] && ours.isLeap === (theirs[3] === 1);
  if (same) continue;
  if (theirs[0] !== 0) throw new Error(`solarToLunar(${day}, ${month}, ${year}) differs from amlich: ${JSON.stringify([ours, theirs])}`);
  differing += 1;
}
for (const { day, month, year, isLeap } of lunarDates) {
  const ours = lunarToSolar(day, month, year, isLeap);
  const theirs = amlich.convertLunar2Solar(day, month, year, isLeap ? 1 : 0, ZONE);
  if (ours.day !== theirs[0] || ours.month !== theirs[1] || ours.year !== theirs[2]) {
    throw new Error(`lunarToSolar(${day}, ${month}, ${year}, ${isLeap}) differs from amlich: ${JSON.stringify([ours, theirs])}`);
  }
}
console.log(`${COUNT} dates from 1900 to 2200; amlich answers day 0 on ${differing} of them, all else agrees`);

const cases = {
  solarToLunar: {
    ours(n) {
      let sum = 0;
      for (let i = 0; i < n; i += 1) {
        const { day, month, year } = solarDates[i];
        sum += solarToLunar(day, month, year).day;
      }
      return sum;
    },
    amlich(n) {
      let sum = 0;
      for (let i = 0; i < n; i += 1) {
        const { day, month, year } = solarDates[i];
        sum += amlich.convertSolar2Lunar(day, month, year, ZONE)[0];
      }
      return sum;
    },
  },
  lunarToSolar: {
    ours(n) {
      let sum = 0;
      for (let i = 0; i < n; i += 1) {
        const { day, month, year, isLeap } = lunarDates[i];
        sum += lunarToSolar(day, month, year, isLeap).day;
      }
      return sum;
    },
    amlich(n) {
      let sum = 0;
      for (let i = 0; i < n; i += 1) {
        const { day, month, year, isLeap } = lunarDates[i];
        sum += amlich.convertLunar2Solar(day, month, year, isLeap ? 1 : 0, ZONE)[0];
      }
      return sum;
    },
  },
};

// The best round of each side: on a shared machine the slower rounds measure the other programs.
const best = (values) => Math.min(...values);

function timeOnce(run) {
  const start = performance.now();
  run(COUNT);
  return performance.now() - start;
}

for (const [name, { ours, amlich: anchor }] of Object.entries(cases)) {
  ours(5_000); // warm-up
  anchor(5_000);
  const oursMs = [];
  const anchorMs = [];
  // Alternating rounds, so a slower stretch of the machine weighs on both sides alike.
  for (let round = 0; round < ROUNDS; round += 1) {
    oursMs.push(timeOnce(ours));
    anchorMs.push(timeOnce(anchor));
  }
  const rate = (ms) => Math.round(COUNT / (best(ms) / 1000)).toLocaleString('en-US');
  const ratio = best(anchorMs) / best(oursMs);
  if (process.env.QEV_BENCH_ROUNDS) console.log(oursMs.map((x) => x.toFixed(0)).join(' '), '|', anchorMs.map((x) => x.toFixed(0)).join(' '));
  console.log(
    `${name}: ${rate(oursMs)} per second (${((best(oursMs) * 1000) / COUNT).toFixed(2)} µs each), ` +
      `amlich ${rate(anchorMs)} per second; ratio ${ratio.toFixed(2)} × amlich`,
  );
}
