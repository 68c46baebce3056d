// Injected into every page before its own scripts. Defines `__QEV_BRIDGE__`, the page's only
// door to the native shell: named command calls with promised answers, and events.
(() => {
  'use strict';
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qev;
  if (!port || window.__QEV_BRIDGE__) return;
  const label = __QEV_LABEL__;
  // Frames inside the page get no bridge, but they share the port: the shell answers only messages
  // that carry this window's key, which only this script, in the top frame, holds. The page's own
  // scripts that post to the port directly come through here as well.
  const frameKey = __QEV_FRAME_KEY__;
  const send = port.postMessage.bind(port);
  // The page's own scripts may replace fetch; the bridge keeps the real one.
  const fetchAnswer = window.fetch.bind(window);
  port.postMessage = (message) => send({ frameKey, message });
  const handlers = new Map(); // event name -> Map(id -> handler)
  let nextListenerId = 1;

  const errorText = (error) =>
    typeof error === 'string' ? error : error && error.message !== undefined ? String(error.message) : String(error);

  function invoke(command, args) {
    let message;
    try {
      if (args instanceof Uint8Array || args instanceof ArrayBuffer) {
        message = { cmd: String(command), bytes: Array.from(new Uint8Array(args)) };
      } else {
        message = { cmd: String(command), args: JSON.stringify(args === undefined ? {} : args) ?? 'null' };
      }
    } catch (error) {
      // Arguments that have no JSON form (a cycle, a BigInt) fail the call like any other error.
      return Promise.reject(errorText(error));
    }
    return port.postMessage(message).then(
      (answer) => answered(answer),
      (error) => answered({ error: errorText(error) }),
    );
  }

  // A large answer comes as a token, and its text from the pages' own scheme, once: the shell's script
  // engine would keep a reply that large long after it went.
  const parkedMarker = '@answer:';
  function fetchParked(marker) {
    const token = marker.slice(parkedMarker.length);
    return fetchAnswer(`${location.origin}/.answer/${encodeURIComponent(token)}`, { cache: 'no-store' }).then(
      (response) => (response.ok ? response.text() : { error: `the answer could not be fetched (${response.status})` }),
      (error) => ({ error: `the answer could not be fetched: ${errorText(error)}` }),
    );
  }

  // An answer's text, or `{ error }` for a refused call.
  const outcome = (answer) => (typeof answer === 'string' ? JSON.parse(answer) : Promise.reject(answer.error));

  // Answers settle in the order they came, a fetched one included: while one is on its way, those
  // after it wait for it. Events do not: one held back behind a fetch would ask for the same large
  // answer again once it came, where the page's own reload, still on its way, takes the change in.
  let settling = null;
  function inTurn(step) {
    const turn = (settling ?? Promise.resolve()).then(step);
    const done = turn.then(
      () => {},
      () => {},
    );
    settling = done;
    done.then(() => {
      if (settling === done) settling = null;
    });
    return turn;
  }

  function answered(answer) {
    if (typeof answer === 'string' && answer.startsWith(parkedMarker)) {
      const text = fetchParked(answer);
      return inTurn(() => text.then(outcome));
    }
    return settling ? inTurn(() => outcome(answer)) : outcome(answer);
  }

  async function listen(event, handler) {
    const name = String(event);
    await invoke('plugin:event|listen', { event: name });
    const id = nextListenerId++;
    if (!handlers.has(name)) handlers.set(name, new Map());
    handlers.get(name).set(id, handler);
    return async () => {
      const forEvent = handlers.get(name);
      if (!forEvent || !forEvent.delete(id)) return;
      await invoke('plugin:event|unlisten', { event: name });
    };
  }

  // Called by the shell with the event's name and its payload as JSON text.
  function deliver(event, payloadJson) {
    const forEvent = handlers.get(event);
    if (!forEvent) return;
    const payload = JSON.parse(payloadJson);
    for (const handler of [...forEvent.values()]) {
      try {
        handler({ event, payload });
      } catch (error) {
        console.error('[QEV] event handler failed', event, error);
      }
    }
  }

  // Links that ask for a new browsing context open in the system's browser.
  document.addEventListener('click', (click) => {
    if (click.defaultPrevented || click.button !== 0 || click.metaKey || click.altKey) return;
    const link = click.target instanceof Element ? click.target.closest('a[href]') : null;
    if (!link) return;
    const url = new URL(link.href, location.href);
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    if (link.target !== '_blank' && !click.ctrlKey && !click.shiftKey) return;
    click.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch((error) => console.warn('[QEV] open_url failed', error));
  });

  // Drag handles: the web view has no drag regions, so a left-button press on an element marked
  // `data-qev-drag-region` asks the shell to move the window. A `no-drag` element on the way, or a
  // locked widget (`is-locked` on the root), keeps the press for the page.
  document.addEventListener(
    'mousedown',
    (press) => {
      if (press.button !== 0 || !(press.target instanceof Element)) return;
      if (!press.target.closest('[data-qev-drag-region]') || press.target.closest('.no-drag, .is-locked')) return;
      port.postMessage({ cmd: 'qev:drag', args: '{}' }).catch(() => {});
    },
    true,
  );

  Object.defineProperty(window, '__QEV_BRIDGE__', {
    value: Object.freeze({ label, invoke, listen, __deliver: deliver }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
