// The converter page: one small form that turns a solar date into a lunar one or back.
//
// The form's controls are the page's only state. A conversion stores nothing and calls no command;
// the only commands are the settings client's, at start-up and on each refresh.

import { drawWithStoredTheme, followSettingsFile, redrawOnRefresh } from './themed-page.js';
import { keepingFocus } from './kept-focus.js';
import { lunarToSolar, solarToLunar } from './lunar.js';
import { CONVERTER_REFRESH_EVENT } from './page-events.js';
import { pad2 } from './text.js';

const TITLE = 'Chuyển đổi Dương / Âm';
const PROMPT = 'Nhập ngày rồi bấm Chuyển.';
const INVALID_LUNAR = 'Ngày âm không hợp lệ';

function appRoot() {
  return document.querySelector('#app');
}

// Every value placed in the markup is a number taken from the local clock, so it needs no escaping.
function converterMarkup(today) {
  return `<div class="converter-window">
  <h1 class="converter-title">${TITLE}</h1>
  <label class="converter-field">
    <span>Loại ngày nhập</span>
    <select class="converter-input" data-convert-type>
      <option value="solar" selected>Dương lịch</option>
      <option value="lunar">Âm lịch</option>
    </select>
  </label>
  <div class="converter-grid">
    <label class="converter-field">
      <span>Ngày</span>
      <input class="converter-input" type="number" min="1" max="31" value="${today.getDate()}" data-convert-day />
    </label>
    <label class="converter-field">
      <span>Tháng</span>
      <input class="converter-input" type="number" min="1" max="12" value="${today.getMonth() + 1}" data-convert-month />
    </label>
    <label class="converter-field">
      <span>Năm</span>
      <input class="converter-input" type="number" min="1900" max="2100" value="${today.getFullYear()}" data-convert-year />
    </label>
  </div>
  <label class="converter-leap"><input type="checkbox" data-convert-leap /> Tháng nhuận (chỉ dùng cho Âm lịch)</label>
  <button class="converter-button" type="button" data-convert-submit>Chuyển</button>
  <div class="converter-result" data-convert-result>${PROMPT}</div>
</div>`;
}

// Draws the form afresh with today's local date, dropping whatever was typed and the last result.
export function renderConverter() {
  const app = appRoot();
  if (!app) return;
  // A refresh comes from elsewhere (a widget's lock, the window opened anew): the field the user was in
  // keeps the keyboard.
  keepingFocus(app, () => {
    app.innerHTML = converterMarkup(new Date());
  });
}

// An empty input reads as 0 and values outside the spin buttons' range are used as typed: the lunar
// engine decides what such a date means.
function numberOf(input) {
  return Number(input.value);
}

// Whole numbers only, however far out of range (day 0 or 31/2 roll over as the engine reckons
// them); a fraction, a non-number or a year beyond what the arithmetic holds exactly has no date.
const wholeNumbers = (...values) => values.every(Number.isSafeInteger);
const plausible = (date, lastDay) =>
  !!date &&
  wholeNumbers(date.day, date.month, date.year) &&
  date.day >= 1 &&
  date.day <= lastDay &&
  date.month >= 1 &&
  date.month <= 12;

function solarResult(day, month, year) {
  if (!wholeNumbers(day, month, year)) return INVALID_LUNAR;
  const lunar = solarToLunar(day, month, year);
  if (!plausible(lunar, 30)) return INVALID_LUNAR;
  const leap = lunar.isLeap ? ' nhuận' : '';
  return `Âm lịch: ${lunar.day}/${lunar.month}/${lunar.year}${leap} - ${lunar.canChiYear}`;
}

function lunarResult(day, month, year, isLeap) {
  if (!wholeNumbers(day, month, year)) return INVALID_LUNAR;
  const solar = lunarToSolar(day, month, year, isLeap);
  if (!plausible(solar, 31)) return INVALID_LUNAR;
  return `Dương: ${pad2(solar.day)}/${pad2(solar.month)}/${solar.year}`;
}

// Converts the date typed into one drawn form and shows the outcome on its result line.
export function convertInput(form) {
  const kind = form.querySelector('[data-convert-type]');
  const day = form.querySelector('[data-convert-day]');
  const month = form.querySelector('[data-convert-month]');
  const year = form.querySelector('[data-convert-year]');
  const leap = form.querySelector('[data-convert-leap]');
  const result = form.querySelector('[data-convert-result]');
  if (!kind || !day || !month || !year || !leap || !result) return;

  const text =
    kind.value === 'lunar'
      ? lunarResult(numberOf(day), numberOf(month), numberOf(year), leap.checked)
      : solarResult(numberOf(day), numberOf(month), numberOf(year));
  result.textContent = text;
}

function handleClick(event) {
  const target = event.target;
  if (!(target instanceof Element)) return;
  const button = target.closest('[data-convert-submit]');
  const form = button?.closest('.converter-window');
  if (form) convertInput(form);
}

// Focus, page-show and visibility only fill an empty page: a drawn form keeps what the user typed.
function drawIfMissing() {
  const app = appRoot();
  if (app && !app.querySelector('.converter-window')) renderConverter();
}

async function firstDraw() {
  await drawWithStoredTheme(renderConverter);
  appRoot()?.addEventListener('click', handleClick);
}

// Returns the start-up sequence's promise, which never rejects: the settings client falls back to
// its defaults when the shell cannot answer.
export function startConverter() {
  const started = firstDraw();

  window.addEventListener('focus', drawIfMissing);
  window.addEventListener('pageshow', drawIfMissing);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') drawIfMissing();
  });

  redrawOnRefresh(CONVERTER_REFRESH_EVENT, renderConverter);
  followSettingsFile();

  return started;
}

// The shell provides the bridge before any page script runs; tests import the module without one
// and start the page themselves.
if (globalThis.__QEV_BRIDGE__) startConverter();
