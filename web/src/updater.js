// The platform's updater: the release check and the signed download and install.
import { invoke, listen } from './bridge.js';

let nextChannel = 1;

// Resolves with null when no newer release exists, else with the update record
// {rid, currentVersion, version, date, body, rawJson}; rejects with the updater's text.
export const checkForUpdate = () => invoke('plugin:updater|check');

// Calls `onEvent` with each download notice ({event: "Started", data: {contentLength}},
// {event: "Progress", data: {chunkLength}}, {event: "Finished"}); resolves on {event: "Installed"}
// and rejects with the updater's text on {event: "Failed", data: {message}}. This program's updater
// ends the program once the update is in place, so here only a failure ever settles it. The shell
// sends the notices and the outcome on one event channel of this page, so they arrive in the order
// they happened.
export async function downloadAndInstall(update, onEvent) {
  const channel = `qev:updater-download:${nextChannel++}`;
  let settle;
  const outcome = new Promise((resolve, reject) => {
    settle = { resolve, reject };
  });
  const unlisten = await listen(channel, ({ payload }) => {
    if (payload?.event === 'Failed') settle.reject(payload.data?.message ?? 'the update failed');
    else if (payload?.event === 'Installed') settle.resolve();
    else onEvent(payload);
  });
  try {
    await invoke('plugin:updater|download_and_install', { rid: update.rid, channel });
    await outcome;
  } finally {
    Promise.resolve(unlisten()).catch(() => {});
  }
}
