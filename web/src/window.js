import { currentLabel } from './bridge.js'; export { currentLabel };
