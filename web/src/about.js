// The about and instructions page: fixed content in the stored theme, and a button that closes the window.
//
// The page keeps no state: every drawing rebuilds the whole of #app, which also scrolls it back to the
// top. The only commands are the settings client's and the window's close.

import iconUrl from './assets/icon.png';
import { ABOUT_REFRESH_EVENT } from './page-events.js';
import { drawWithStoredTheme, followSettingsFile, redrawOnRefresh } from './themed-page.js';
import { closeWindow } from './window.js';

export { iconUrl };

// Built into the page rather than asked of the shell, so the page draws without waiting for an answer.
export const ABOUT_VERSION = import.meta.env.VITE_QEV_VERSION;

const PRODUCT_NAME = 'QEV Dovuzova';
const MAKER_BYLINE = 'bởi QEV';

const INTRODUCTION = [
  'QEV Dovuzova là widget lịch desktop hỗ trợ lịch Dương, lịch Âm, ghi chú theo ngày,',
  'nhắc nhở và chuyển đổi Dương / Âm nhanh. Ứng dụng ưu tiên gọn, nhẹ, dễ nhìn và dùng',
  'trực tiếp từ menu chuột phải.',
].join(' ');

export const GUIDE_ITEMS = [
  ['Đổi kiểu hiển thị', 'Chuột phải vào widget, chọn Lịch ngày, Lịch tháng hoặc Thanh nhỏ gọn.'],
  ['Quản lý ghi chú', 'Chuột phải, chọn Quản lý ghi chú. Ghi chú có thể dùng ngày gốc DL hoặc ÂL.'],
  ['Xem ghi chú trên lịch tháng', 'Ngày có ghi chú sẽ có chấm màu. Click vào ngày đó để xem tối đa 3 ghi chú nhanh.'],
  ['Sửa ghi chú', 'Click ghi chú để xem trước. Bấm Sửa khi cần chỉnh nội dung.'],
  ['Nhắc nhở', 'Bật nhắc nhở trong menu chuột phải và cấu hình số ngày nhắc trước trong từng ghi chú.'],
  ['Sao lưu / phục hồi', 'Dùng nút Sao lưu và Phục hồi trong cửa sổ Quản lý ghi chú để xuất/nhập JSON.'],
  ['Khóa/Ghim vị trí', 'Dùng icon khóa trên widget hoặc mục Khóa/Ghim vị trí trong menu chuột phải.'],
];

const TIP = [
  'Trong lịch tháng, các ngày ÂL đặc biệt như mùng 1, rằm, Tết ÂL và một số ngày lễ ÂL',
  'được tô màu. Hover vào ngày ÂL được đánh dấu để xem tên ngày lễ.',
].join(' ');

const CLOSE_ACTION = 'close-about';

function appRoot() {
  return document.querySelector('#app');
}

// Every text here is fixed, and the picture's address comes from the build, so nothing needs escaping.
function aboutMarkup() {
  const guide = GUIDE_ITEMS.map(
    ([title, text]) => `<div class="about-guide-item"><strong>${title}</strong><span>${text}</span></div>`,
  ).join('');
  return `<div class="about-window">
  <section class="about-hero">
    <img class="about-logo" src="${iconUrl}" alt="${PRODUCT_NAME}" />
    <div>
      <div class="about-title">${PRODUCT_NAME} <span class="about-subtitle">${MAKER_BYLINE}</span></div>
      <div class="about-subtitle">Lịch Dương / Âm nhỏ gọn cho desktop</div>
      <div class="about-version">Phiên bản ${ABOUT_VERSION}</div>
    </div>
  </section>
  <section class="about-section">
    <h2>Giới thiệu</h2>
    <p>${INTRODUCTION}</p>
  </section>
  <section class="about-section">
    <h2>Cách dùng nhanh</h2>
    <div class="about-guide-list">${guide}</div>
  </section>
  <section class="about-section about-tips">
    <h2>Mẹo</h2>
    <p>${TIP}</p>
  </section>
  <div class="about-actions">
    <button class="notes-btn notes-btn-primary" type="button" data-action="${CLOSE_ACTION}">Đóng</button>
  </div>
</div>`;
}

export function renderAboutPage() {
  const app = appRoot();
  if (!app) return;
  app.innerHTML = aboutMarkup();
}

function handleClick(event) {
  const target = event.target;
  if (!(target instanceof Element) || !target.closest(`[data-action="${CLOSE_ACTION}"]`)) return;
  Promise.resolve(closeWindow()).catch((error) => {
    console.warn('[QEV] Failed to close the about window', error);
  });
}

async function firstDraw() {
  await drawWithStoredTheme(renderAboutPage);
  // On #app rather than on the content, so it outlives every redrawing.
  appRoot()?.addEventListener('click', handleClick);
}

// Returns the start-up sequence's promise, which never rejects: the settings client falls back to its
// defaults when the shell cannot answer. A refresh that arrives before it ends simply draws once more.
export function startAboutPage() {
  const started = firstDraw();

  redrawOnRefresh(ABOUT_REFRESH_EVENT, renderAboutPage);
  followSettingsFile();

  return started;
}

// The shell provides the bridge before any page script runs; tests import the module without one and
// start the page themselves.
if (globalThis.__QEV_BRIDGE__) startAboutPage();
