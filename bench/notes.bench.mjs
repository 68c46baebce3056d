// The widget's month grid asks notesForDate for each of its 42 cells: the time of one whole grid
// with 1 000 and with 10 000 notes, half of them lunar, against one frame (16 ms). Also the grid's
// reminder bells (remindersDueOn for each cell). Then the way the widget draws its grid: the index of
// the notes by day, built once per change of the notes, and the grid's marks read from it.
// Run from the repository root: node bench/notes.bench.mjs
import { performance } from 'node:perf_hooks';
import { indexNotes } from '../web/src/note-days.js';
import { normalizeNote, notesForDate, remindersDueOn } from '../web/src/note-occurrences.js';

const FRAME_MS = 16;
const ROUNDS = 15;
const REPEATS = ['none', 'none', 'yearly', 'yearly', 'yearly', 'yearly', 'monthly', 'weekly'];

// A fixed pseudo-random sequence, so every run times the same notes.
function generator(seed) {
  let state = seed;
  return (n) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state % n;
  };
}

function makeNotes(count) {
  const next = generator(count);
  return Array.from({ length: count }, (_, i) =>
    normalizeNote({
      id: `note-${i}`,
      title: `Ghi chú ${i}`,
      anchor: i % 2 === 0 ? 'solar' : 'lunar',
      date: { day: 1 + next(i % 2 === 0 ? 28 : 30), month: 1 + next(12), year: 2020 + next(10), isLeap: next(40) === 0 },
      repeat: REPEATS[next(REPEATS.length)],
      pinned: next(10) === 0,
      color: '#2196F3',
      updatedAt: 1_700_000_000_000 + next(1_000_000),
      remind: { enabled: next(2) === 0, daysBefore: next(8) },
    }),
  );
}

// The 42 cells of the grid of March 2025: from Monday 24 February to Sunday 6 April.
const cells = Array.from({ length: 42 }, (_, i) => {
  const date = new Date(2025, 1, 24 + i);
  return [date.getFullYear(), date.getMonth() + 1, date.getDate()];
});

function time(label, run) {
  run();
  const rounds = [];
  let found = 0;
  for (let round = 0; round < ROUNDS; round += 1) {
    const start = performance.now();
    found = run();
    rounds.push(performance.now() - start);
  }
  rounds.sort((a, b) => a - b);
  const best = rounds[0];
  const median = rounds[Math.floor(ROUNDS / 2)];
  console.log(
    `${label}: best ${best.toFixed(2)} ms, median ${median.toFixed(2)} ms ` +
      `(${found} marks; ${best <= FRAME_MS ? 'within' : 'over'} one ${FRAME_MS} ms frame)`,
  );
}

for (const count of [1_000, 10_000]) {
  const notes = makeNotes(count);
  time(`month grid, ${count.toLocaleString('en-US')} notes`, () =>
    cells.reduce((sum, [y, m, d]) => sum + notesForDate(notes, y, m, d).length, 0),
  );
  time(`reminder bells of the grid, ${count.toLocaleString('en-US')} notes`, () =>
    cells.reduce((sum, [y, m, d]) => sum + remindersDueOn(notes, y, m, d).length, 0),
  );
  time(`index of the notes by day, ${count.toLocaleString('en-US')} notes`, () => indexNotes(notes).notesOn(2025, 3, 1).length);
  const index = indexNotes(notes);
  time(`month grid from the index, ${count.toLocaleString('en-US')} notes`, () =>
    cells.reduce((sum, [y, m, d]) => sum + index.marksOn(y, m, d).count, 0),
  );
}
