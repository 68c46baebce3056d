import { vi } from 'vitest';

// Every test loads fresh page modules, but the document and window stay: listeners that an earlier
// test's copy left there would answer the next test's events. Call `trackPageListeners` before the
// modules load and `removePageListeners` after the test.
let added = [];

function track(target) {
  const add = target.addEventListener;
  vi.spyOn(target, 'addEventListener').mockImplementation(function (type, listener, options) {
    added.push([target, type, listener, options]);
    return add.call(this, type, listener, options);
  });
}

export function trackPageListeners() {
  track(window);
  track(document);
}

export function removePageListeners() {
  for (const [target, type, listener, options] of added) target.removeEventListener(type, listener, options);
  added = [];
}
