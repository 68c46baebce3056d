// A view kept over the notes list that follows the store client's changes one note at a time rather
// than being built again: the widget's index of the notes by day and the notes page's sorted list.

// How one list of notes became the next by one change of the store client (a note replaced in its
// place, one appended, one taken out), or null for anything else. The store client replaces a note it
// changes by a new record and never alters one in place, so the same records are the same notes and
// pointer comparisons suffice: with ten thousand notes far cheaper than indexing or sorting them again.
function singleChange(previous, next) {
  let first = 0;
  const shorter = Math.min(previous.length, next.length);
  while (first < shorter && previous[first] === next[first]) first += 1;
  const restMatches = (from, offset) => {
    for (let i = from; i < next.length; i += 1) if (next[i] !== previous[i + offset]) return false;
    return true;
  };
  if (next.length === previous.length) {
    if (first === next.length) return { kind: 'none' };
    return restMatches(first + 1, 0) ? { kind: 'replace', at: first } : null;
  }
  if (next.length === previous.length + 1) return first === previous.length ? { kind: 'append' } : null;
  if (next.length === previous.length - 1) return restMatches(first, 1) ? { kind: 'remove', at: first } : null;
  return null;
}

// Each note's place in its list, kept through single changes: ties of an order go by it. Only the
// relative order of places matters, so an appended note takes the next number and a replacing one its
// predecessor's.
function notePlaces(notes) {
  const place = new Map();
  let nextPlace = 0;
  for (const note of notes) place.set(note, nextPlace++);
  return {
    of: (note) => place.get(note),
    appended(note) {
      place.set(note, nextPlace++);
    },
    replaced(gone, added) {
      place.set(added, place.get(gone));
      place.delete(gone);
    },
    removed(gone) {
      place.delete(gone);
    },
  };
}

// Follows `initial` through single changes, telling the view which note leaves it and which enters
// it; `place(note)` is the note's place in the list meanwhile (a leaving note still has its own, an
// entering one already has its). The list followed must not change while in use.
export function followNotes(initial, { enter, leave }) {
  let notes = initial;
  const places = notePlaces(initial);
  return {
    place: places.of,
    // Brings the view up to `next`; false, with nothing done, when `next` is more than one change
    // away (the view is then to be built again).
    follow(next) {
      if (next === notes) return true;
      const change = singleChange(notes, next);
      if (!change) return false;
      if (change.kind === 'none') return true;
      if (change.kind === 'append') {
        const added = next[next.length - 1];
        places.appended(added);
        enter(added);
      } else {
        const gone = notes[change.at];
        leave(gone);
        if (change.kind === 'replace') {
          const added = next[change.at];
          places.replaced(gone, added);
          enter(added);
        } else {
          places.removed(gone);
        }
      }
      notes = next;
      return true;
    },
  };
}
