// The widget page's way of calling a native command. A failed command must not stop the caller (a
// failed resize still leaves the layout switched), so the failure becomes a warning and a false answer.

import { invoke } from './bridge.js';

export async function runCommand(command, args = {}) {
  try {
    await invoke(command, args);
    return true;
  } catch (error) {
    console.warn(`[QEV] Command ${command} failed`, error);
    return false;
  }
}
