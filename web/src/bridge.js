// The one way page modules reach the native shell. The shell injects `__QEV_BRIDGE__` into every
// page before the page's own scripts run; tests install a stand-in under the same name.

import { errorText } from './text.js';

function nativeBridge() {
  const bridge = globalThis.__QEV_BRIDGE__;
  if (!bridge) throw new Error('[QEV] native bridge unavailable');
  return bridge;
}

// Calls a native command; resolves with its JSON answer, rejects with its error text (a string).
// `args` is an object of named arguments, or a Uint8Array sent as a raw byte body.
export function invoke(command, args = {}) {
  try {
    return nativeBridge().invoke(command, args);
  } catch (error) {
    return Promise.reject(errorText(error));
  }
}

// The label of the window that shows this page ("main", "widget-3", "notes", ...).
export function currentLabel() {
  return nativeBridge().label;
}

// Subscribes to an event from any sender. The handler receives { event, payload }.
// Resolves with a function that ends the subscription.
export function listen(event, handler) {
  try {
    return nativeBridge().listen(event, handler);
  } catch (error) {
    return Promise.reject(errorText(error));
  }
}

// Sends an event to every listening page of every window.
export function emit(event, payload = null) {
  return invoke('plugin:event|emit', { event, payload });
}

// Sends an event to the pages of one window only.
export function emitTo(label, event, payload = null) {
  return invoke('plugin:event|emit_to', { target: label, event, payload });
}
