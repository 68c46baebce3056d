// Ends or restarts the whole program.
import { invoke } from './bridge.js';

export const exitProcess = (code = 0) => invoke('plugin:process|exit', { code });
export const relaunch = () => invoke('plugin:process|restart');
