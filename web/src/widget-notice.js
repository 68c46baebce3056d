// What a widget window tells its user: a message box over that window alone. The widget windows share
// one web process, so an alert() in one would stop the clock, the bell and the reminders of all of
// them until it was answered; the box holds no script.

import { message } from './dialog.js';
import { unstoredSettingsText } from './theme.js';

// A change from the widget that the settings file did not take, with the reason.
export function tellUnstoredSettings(error) {
  console.warn('[QEV] Failed to store the settings', error);
  Promise.resolve(message(unstoredSettingsText(error))).catch((failure) =>
    console.warn('[QEV] Failed to show a message', failure),
  );
}
