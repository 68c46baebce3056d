// Start with the desktop session: the program's own start-up entry, kept by the native side.
import { invoke } from './bridge.js';

export function enable() {
  return invoke('plugin:autostart|enable');
}

export function disable() {
  return invoke('plugin:autostart|disable');
}

// Resolves with true when the session starts the program.
export function isEnabled() {
  return invoke('plugin:autostart|is_enabled');
}
