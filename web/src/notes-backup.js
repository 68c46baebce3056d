// "Sao lưu" and "Phục hồi" of the notes page: every note into a backup file that the user names, and
// a backup file merged into the notes or put in their place.
import { open, save } from './dialog.js';
import { readTextFileInParts, writeTextFile } from './fs.js';
import { exportFileReader, parseExportFile } from './note-record.js';
import { BackupTextReader } from './notes-backup-text.js';
import { CountedNote } from './notes-file-size.js';
import { getNotes, mergeBackupNotes, refuseTooLargeMerge, replaceAllNotes } from './notes-store.js';
import { NOTES_CHANGED_EVENT } from './page-events.js';
import { errorText } from './text.js';

const JSON_FILTERS = [{ name: 'JSON', extensions: ['json'] }];

const showAlert = (message) => globalThis.alert(message);

// The name the save dialog proposes; the date is the UTC one.
export function proposedBackupName(now = new Date()) {
  return `qev-notes-${now.toISOString().slice(0, 10)}.json`;
}

// The backup file's text: the keys in this order, two-space indent, no line end after the last brace.
export function backupText(notes, exportedAt = Date.now()) {
  return JSON.stringify({ schemaVersion: 1, exportedAt, app: 'qev-calendar', notes }, null, 2);
}

// A second click while a backup or a restore is under way joins it instead of opening a second dialog.
let running = null;
function alone(task) {
  if (!running) running = task().finally(() => (running = null));
  return running;
}

export function exportNotes() {
  return alone(writeBackup);
}

async function writeBackup() {
  const notes = getNotes();
  if (notes.length === 0) {
    showAlert('Chưa có ghi chú nào để xuất.');
    return;
  }
  let path;
  try {
    path = await save({ defaultPath: proposedBackupName(), filters: JSON_FILTERS, title: 'Sao lưu ghi chú' });
  } catch (error) {
    console.warn('[QEV] Backup dialog failed', error);
    showAlert(`Không mở được hộp thoại lưu file.\n${errorText(error)}`);
    return;
  }
  if (typeof path !== 'string' || path === '') return;
  try {
    await writeTextFile(path, backupText(notes));
  } catch (error) {
    console.warn('[QEV] Failed to write backup', error);
    showAlert(`Không ghi được file sao lưu.\n${errorText(error)}`);
    return;
  }
  showAlert(`Đã xuất ${notes.length} ghi chú.`);
}

// What the note rules did to the file's records, as a sentence after a restore's message; empty
// when they took every record as it was.
function rulesText({ dropped, repeated, changed }) {
  const parts = [];
  if (dropped > 0) parts.push(`${dropped} bản ghi không hợp lệ bị bỏ qua`);
  if (repeated > 0) parts.push(`${repeated} bản ghi trùng id bị bỏ qua (giữ bản mới nhất)`);
  if (changed > 0) parts.push(`${changed} bản ghi được sửa lại cho hợp lệ`);
  return parts.length === 0 ? '' : ` Trong file: ${parts.join(', ')}.`;
}

// The restore mode dialog, outside `#app` so a full drawing of the page leaves it in place. Resolves
// with "merge", "replace" or "cancel"; a click on the overlay beside the box cancels, no key closes it.
export function chooseImportMode() {
  return new Promise((resolve) => {
    const overlay = document.createElement('div');
    overlay.className = 'notes-modal-overlay';
    overlay.innerHTML = `<div class="notes-modal">
  <div class="notes-modal-title">Nhập ghi chú</div>
  <div class="notes-modal-desc">Bạn muốn xử lý thế nào với dữ liệu hiện tại?</div>
  <div class="notes-modal-actions">
    <button type="button" class="notes-btn notes-btn-primary" data-mode="merge">Merge - Giữ note cũ, thêm/cập nhật note mới</button>
    <button type="button" class="notes-btn notes-form-delete" data-mode="replace">Replace - Xoá hết, nhập file mới</button>
    <button type="button" class="notes-btn" data-mode="cancel">Huỷ</button>
  </div>
</div>`;
    overlay.addEventListener('click', (event) => {
      const button = event.target instanceof Element ? event.target.closest('[data-mode]') : null;
      const mode = button ? button.dataset.mode : event.target === overlay ? 'cancel' : null;
      if (!mode) return;
      overlay.remove();
      resolve(mode);
    });
    document.body.append(overlay);
  });
}

async function tell(step, name) {
  try {
    await step();
  } catch (error) {
    console.warn(`[QEV] ${name} failed after the restore`, error);
  }
}

// A backup at least this large is held, until the mode dialog is answered, as what a merge's count
// needs of it: the notes that may update a held one whole, of the others only their sizes.
const COUNTED_FROM_BYTES = 4 * 1024 * 1024;

// The backup's record and the file's stamp, or the message that tells why the file is none. The
// file comes part by part and each of its notes is normalised as it comes: its text whole, or its
// value parsed whole, would each take about as much memory as its notes, and in the shell several
// times that again. With `held` (the ids of the notes held), a large backup's notes that none of
// them has are kept as CountedNotes. `since`: the stamp of an earlier read, which this one must find.
async function readBackup(path, { held, since } = {}) {
  let counted = false;
  const reader = exportFileReader((note) => (counted && !held.has(note.id) ? new CountedNote(note) : note));
  const text = new BackupTextReader((record) => reader.take(record));
  let read = false;
  let parsed;
  let stamp;
  try {
    stamp = await readTextFileInParts(
      path,
      (part, size) => {
        counted = held !== undefined && size >= COUNTED_FROM_BYTES;
        text.push(part);
      },
      since,
    );
    read = true;
    parsed = text.finish();
  } catch (error) {
    console.warn('[QEV] Failed to parse imported JSON', error);
    // A file that could not be read says why; one that is not JSON needs no more.
    const unread = !read && !(error instanceof SyntaxError);
    return { message: unread ? `File JSON không hợp lệ.\n${errorText(error)}` : 'File JSON không hợp lệ.' };
  }
  const { value, listTaken } = parsed;
  const file = listTaken ? reader.finish(value) : parseExportFile(value);
  return file ? { file, stamp, counted } : { message: 'File không hợp lệ hoặc không phải file QEV Dovuzova.' };
}

// `emitNotesChanged` and `refreshNotesList` are the notes page's: other windows reload, this one redraws.
export function importNotes(pageSteps = {}) {
  return alone(() => restoreBackup(pageSteps));
}

async function restoreBackup({ emitNotesChanged = () => {}, refreshNotesList = () => {} }) {
  let path;
  try {
    path = await open({ filters: JSON_FILTERS, title: 'Phục hồi ghi chú' });
  } catch (error) {
    console.warn('[QEV] Restore dialog failed', error);
    showAlert(`Không mở được hộp thoại chọn file.\n${errorText(error)}`);
    return;
  }
  // A list of paths counts as none.
  if (typeof path !== 'string' || path === '') return;

  const first = await readBackup(path, { held: new Set(getNotes().map((note) => note.id)) });
  if (!first.file) {
    showAlert(first.message);
    return;
  }

  const mode = await chooseImportMode();
  if (mode !== 'replace' && mode !== 'merge') return;
  let done;
  let { file } = first;
  try {
    // A merge that would pass the store's limit is refused from the counts; else the backup's notes
    // are read whole, from the file as it was read before the dialog.
    if (first.counted) {
      if (mode === 'merge') await refuseTooLargeMerge(file.notes);
      const again = await readBackup(path, { since: first.stamp });
      if (!again.file) {
        showAlert(again.message);
        return;
      }
      ({ file } = again);
    }
    if (mode === 'replace') {
      await replaceAllNotes(file.notes);
      done = `Đã thay thế bằng ${file.notes.length} ghi chú.`;
    } else {
      const { added, updated } = await mergeBackupNotes(file.notes);
      done = `Merge hoàn tất: ${added} thêm mới, ${updated} cập nhật.`;
    }
  } catch (error) {
    // Nothing was restored, whichever way: the notes are as the store holds them.
    await tell(refreshNotesList, 'The list refresh');
    showAlert(`Không phục hồi được ghi chú, dữ liệu hiện tại được giữ nguyên.\n${errorText(error)}`);
    return;
  }
  await tell(emitNotesChanged, NOTES_CHANGED_EVENT);
  await tell(refreshNotesList, 'The list refresh');
  showAlert(done + rulesText(file));
}
