// A page's timers run on the monotonic clock, which stands still while the machine sleeps and takes no
// part in a step of the wall clock; the date on the card and a reminder's moment are on the wall clock.
// No event tells a page that the two have parted (after a night of suspend it would wait for the
// user's first click), so a light look at both every few seconds does.

// A wake-up every 10 s costs nothing to speak of, and the card and the reminders catch up well within
// half a minute of a resume.
export const WALL_CLOCK_CHECK_MS = 10_000;
// Below this the two clocks are taken as one: timers fire a few milliseconds late, and the wall clock
// is slewed while it is set right.
export const CLOCK_SLACK_MS = 1000;

// How far the wall clock is ahead of the monotonic one: it holds still while both run on.
export const clockLead = () => Date.now() - performance.now();

const listeners = [];
let seenLead = null;
let checking = null;

function check() {
  const lead = clockLead();
  if (Math.abs(lead - seenLead) <= CLOCK_SLACK_MS) return;
  seenLead = lead;
  for (const listener of listeners) listener();
}

// `listener` is called after each move of the wall clock that the page's timers cannot follow: a
// resume, a step of the clock. One check serves every listener of the page.
export function onWallClockMove(listener) {
  listeners.push(listener);
  if (checking !== null) return;
  seenLead = clockLead();
  checking = setInterval(check, WALL_CLOCK_CHECK_MS);
}
