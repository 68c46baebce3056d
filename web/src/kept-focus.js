// Keeps the keyboard where it was through a redrawing.
//
// Pages draw their markup as text that replaces a container's content, and the control that held the
// focus goes with it: the focus falls to the page's body, and the next Tab starts again from the top of
// the page, where the keys meant for the next field overwrite the first one. The control drawn again
// in the same place takes the focus back instead, with its caret.

// Attribute values inside double quotes: a quote or a backslash would end or bend the selector.
const quoted = (value) => `"${value.replace(/["\\]/g, '\\$&').replace(/\n/g, '\\a ')}"`;

// What a control is known by in new markup: the attributes the pages name it with and look it up by,
// never its state (its classes, checked, value or disabled change with a redrawing).
function identity(element) {
  let selector = element.localName;
  for (const { name, value } of element.attributes) {
    if (name === 'id' || name === 'type' || name.startsWith('data-')) selector += `[${name}=${quoted(value)}]`;
  }
  return selector;
}

// The caret or selection of a text box; other boxes (a number's, a checkbox) have none to give.
function selectionOf(element) {
  try {
    const { selectionStart: start, selectionEnd: end, selectionDirection: direction } = element;
    return typeof start === 'number' && typeof end === 'number' ? { start, end, direction } : null;
  } catch {
    return null;
  }
}

// Whether the control shows its focus ring: it keeps it, or goes on without, as it was.
function ringShown(element) {
  try {
    return element.matches(':focus-visible');
  } catch {
    return true;
  }
}

// Runs `draw`, which replaces markup inside `root`; a control inside `root` that held the focus and is
// drawn again (the one of the same kind and attributes at the same place among its likes) holds it after.
export function keepingFocus(root, draw) {
  const held = root?.ownerDocument?.activeElement;
  if (!held || held === root || !root.contains(held)) return draw();
  const selector = identity(held);
  const place = [...root.querySelectorAll(selector)].indexOf(held);
  const selection = selectionOf(held);
  const ring = ringShown(held);
  const result = draw();
  if (held.isConnected) return result;
  const again = root.querySelectorAll(selector)[place];
  if (again) {
    again.focus({ focusVisible: ring });
    if (selection && again.ownerDocument.activeElement === again) {
      try {
        again.setSelectionRange(selection.start, selection.end, selection.direction ?? undefined);
      } catch {
        // A box that takes no selection keeps the caret the browser gave it.
      }
    }
  }
  return result;
}
