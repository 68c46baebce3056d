// A backup file's JSON text taken in part by part, as the shell reads it, so that neither the whole
// text nor the whole value parsed from it is ever held: the records of the top-level `notes` list
// are parsed as their parts come, a part's worth at a time, and handed on one by one; what stands around the
// list is kept as text and parsed at the end with the list left out. What this accepts, and what it
// hands on, is what JSON.parse of the whole text would give; a text it cannot take that way (not an
// object, or one without a list as `notes`) is kept whole and parsed at the end, as it is small
// or no backup.

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const COLON = 0x3a;
const OPEN_BRACE = 0x7b;
const CLOSE_BRACE = 0x7d;
const OPEN_BRACKET = 0x5b;
const CLOSE_BRACKET = 0x5d;
const isBlankCode = (code) => code === 0x20 || code === 0x0a || code === 0x0d || code === 0x09;

// Stands for the list in the text parsed at the end: a string no JSON text of a backup holds.
const LIST_MARK = '\u0000qev-notes-list';
const LIST_MARK_JSON = JSON.stringify(LIST_MARK);

const isBlank = (text) => /^[ \n\r\t]*$/.test(text);

function notesKey(raw) {
  if (raw === 'notes') return true;
  if (!raw.includes('\\')) return false;
  try {
    return JSON.parse(`"${raw}"`) === 'notes';
  } catch {
    return false;
  }
}

export class BackupTextReader {
  // `take` gets each record of the list, in the file's order.
  constructor(take) {
    this.take = take;
    // 'head' until the list opens, 'list' inside it, 'tail' after it.
    this.phase = 'head';
    this.text = '';
    this.at = 0;
    this.head = '';
    this.tail = '';
    this.depth = 0;
    this.inString = false;
    this.escaped = false;
    // In the head: whether the text is an object, where the key being read starts, the last key read,
    // and whether the next value is that key's.
    this.started = false;
    this.object = false;
    this.expectKey = false;
    this.keyStart = -1;
    this.key = null;
    this.awaitingValue = false;
    // In the list: whether a record was taken before the current one, and the current one's text
    // that came with earlier parts.
    this.taken = false;
    this.carry = '';
  }

  push(part) {
    if (this.phase === 'tail') {
      this.tail += part;
      return;
    }
    if (this.phase === 'list') {
      this.scanList(part, 0);
      return;
    }
    this.text += part;
    this.scanHead();
  }

  // The file's value, its list left out unless the list was not read part by part (`listTaken`
  // says which). Throws a SyntaxError when the text is not JSON.
  finish() {
    if (this.phase === 'list') throw new SyntaxError('the backup ends inside its notes list');
    if (this.phase === 'head') return { value: JSON.parse(this.text), listTaken: false };
    const value = JSON.parse(this.head + LIST_MARK_JSON + this.tail);
    // A later `notes` of the same object wins, as JSON.parse has it; the list read is not the file's.
    return { value, listTaken: value.notes === LIST_MARK };
  }

  scanHead() {
    const { text } = this;
    for (; this.at < text.length; this.at += 1) {
      const code = text.charCodeAt(this.at);
      if (this.inString) {
        if (this.escaped) this.escaped = false;
        else if (code === BACKSLASH) this.escaped = true;
        else if (code === QUOTE) {
          this.inString = false;
          if (this.keyStart >= 0) {
            this.key = text.slice(this.keyStart + 1, this.at);
            this.keyStart = -1;
          }
        }
        continue;
      }
      if (isBlankCode(code)) continue;
      if (!this.started) {
        this.started = true;
        this.object = code === OPEN_BRACE;
      }
      // Not an object: nothing to read part by part.
      if (!this.object) {
        this.at = text.length;
        return;
      }
      if (this.depth === 1 && this.awaitingValue) {
        this.awaitingValue = false;
        if (code === OPEN_BRACKET && notesKey(this.key)) {
          this.head = text.slice(0, this.at);
          this.text = '';
          this.depth = 0;
          this.phase = 'list';
          this.scanList(text, this.at + 1);
          return;
        }
      }
      if (code === QUOTE) {
        this.inString = true;
        if (this.depth === 1 && this.expectKey) {
          this.keyStart = this.at;
          this.expectKey = false;
        }
      } else if (code === OPEN_BRACE || code === OPEN_BRACKET) {
        this.depth += 1;
        if (this.depth === 1) this.expectKey = true;
      } else if (code === CLOSE_BRACE || code === CLOSE_BRACKET) {
        this.depth -= 1;
      } else if (this.depth === 1 && code === COMMA) {
        this.expectKey = true;
      } else if (this.depth === 1 && code === COLON) {
        this.awaitingValue = true;
      }
    }
  }

  // The records of `text`, the text of one or more of them (or, at the end of a list that has none,
  // of none), those that came with earlier parts first.
  takeRun(text, last) {
    const run = this.carry + text;
    this.carry = '';
    if (isBlank(run)) {
      if (last && !this.taken) return;
      throw new SyntaxError('a record of the notes list is missing');
    }
    // One parse for the run: its short texts that repeat from record to record ("solar", a
    // category) are then made once for the run, not once for each record.
    for (const record of JSON.parse(`[${run}]`)) this.take(record);
    this.taken = true;
  }

  // Goes on with the list in `text` from `from`: the records whose ends came are parsed together,
  // from their own stretch of the text, and the rest is kept for the next part.
  scanList(text, from) {
    // The list's last break (a comma between two records) in this text.
    let lastBreak = -1;
    for (let at = from; at < text.length; at += 1) {
      const code = text.charCodeAt(at);
      if (this.inString) {
        if (this.escaped) this.escaped = false;
        else if (code === BACKSLASH) this.escaped = true;
        else if (code === QUOTE) this.inString = false;
        continue;
      }
      if (code === QUOTE) this.inString = true;
      else if (code === OPEN_BRACE || code === OPEN_BRACKET) this.depth += 1;
      else if (code === CLOSE_BRACE || code === CLOSE_BRACKET) {
        if (this.depth > 0) {
          this.depth -= 1;
          continue;
        }
        if (code === CLOSE_BRACE) throw new SyntaxError('the notes list closes with a brace');
        this.takeRun(text.slice(from, at), true);
        this.tail = text.slice(at + 1);
        this.phase = 'tail';
        return;
      } else if (code === COMMA && this.depth === 0) lastBreak = at;
    }
    if (lastBreak < 0) {
      this.carry += text.slice(from);
      return;
    }
    this.takeRun(text.slice(from, lastBreak), false);
    this.carry = text.slice(lastBreak + 1);
  }
}
