// The page's own window: position, size and monitors in physical pixels, moves and focus changes.
import { currentLabel, invoke, listen } from './bridge.js';
import { SCREEN_CHANGED_EVENT, WINDOW_FOCUS_EVENT, WINDOW_MOVED_EVENT } from './page-events.js';

export { currentLabel };

export const outerPosition = () => invoke('plugin:window|outer_position');
export const outerSize = () => invoke('plugin:window|outer_size');
export const innerSize = () => invoke('plugin:window|inner_size');
export const scaleFactor = () => invoke('plugin:window|scale_factor');
// Each monitor: { name, position: {x, y}, size: {width, height}, workArea: {position, size}, scaleFactor }.
export const availableMonitors = () => invoke('plugin:window|available_monitors');
export const currentMonitor = () => invoke('plugin:window|current_monitor');
export const setPosition = (x, y) => invoke('plugin:window|set_position', { x, y });
export const closeWindow = () => invoke('plugin:window|close');
export const appVersion = () => invoke('plugin:app|version');

// The handler receives the window's new outer position {x, y}; resolves to an unlisten function.
export const onMoved = (handler) => listen(WINDOW_MOVED_EVENT, ({ payload }) => handler(payload));
// The handler receives true when the window gains the focus and false when it loses it.
export const onFocusChanged = (handler) => listen(WINDOW_FOCUS_EVENT, ({ payload }) => handler(payload));
// The handler runs once the screen's monitors or work areas have changed; resolves to an unlisten function.
export const onScreenChanged = (handler) => listen(SCREEN_CHANGED_EVENT, () => handler());
