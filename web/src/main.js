// The widget page: one copy runs in every widget window (`main`, `widget-<n>`), each with its own
// layout and month shown.

import { currentLabel } from './bridge.js';
import { runCommand } from './run-command.js';
import { applyTheme, getSettings, initSettings } from './theme.js';
import {
  getLayout,
  handleMonthNavigation,
  renderWidget,
  resizeAndSaveLayout,
  setLayout,
  subscribeLayout,
  subscribeViewMonth,
} from './widget-layouts.js';

export { runCommand } from './run-command.js';
export {
  MONTH_GRID_HEADS,
  WEEKDAY_NAMES,
  buildMonthGrid,
  getLayout,
  getTodayInfo,
  getViewMonth,
  handleMonthNavigation,
  lockToggleButton,
  lunarSpecialLabel,
  renderCompactCard,
  renderDayCard,
  renderMonthCard,
  renderWidget,
  resetViewMonth,
  resizeAndSaveLayout,
  setLayout,
  shiftViewMonth,
  subscribeLayout,
  subscribeViewMonth,
} from './widget-layouts.js';

const redraw = () => renderWidget(getLayout());

// Brings the page up in its window: the stored look and layout, the first drawing and the redraws.
// The stored layout is set before any layout subscriber exists, so that it neither draws, resizes nor
// saves; the page draws and sizes itself once instead.
export async function startWidgetPage() {
  const settings = await initSettings(currentLabel());
  applyTheme(settings.theme);
  setLayout(settings.layout);
  redraw();
  subscribeLayout(redraw);
  subscribeViewMonth(redraw);
  subscribeLayout(resizeAndSaveLayout);
  void runCommand('resize_widget', { layout: getLayout() });

  const app = document.getElementById('app');
  app?.addEventListener('click', (click) => {
    if (getSettings().locked) return;
    handleMonthNavigation(click.target);
  });
}

// Only the shell's window carries the bridge; a test that imports this module must not start a page.
if (globalThis.__QEV_BRIDGE__) void startWidgetPage();
