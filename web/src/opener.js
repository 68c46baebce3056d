// Opens web, mail and telephone addresses with the desktop's default handler.
import { invoke } from './bridge.js';

export const openUrl = (url) => invoke('plugin:opener|open_url', { url });
