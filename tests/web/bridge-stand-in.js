import { vi } from 'vitest';

// Stand-in for web/src/bridge.js, the one way the page modules reach the shell. A test file mocks the
// module with it,
//   vi.mock('../../web/src/bridge.js', async () => (await import('./bridge-stand-in.js')).bridgeStandIn(shell, answer))
// with `shell` from vi.hoisted. Every command lands in `shell.calls` as [command, args] (the command
// alone with `names`) and is answered by `answer(command, args)`: a value or a promise, and a throw
// rejects. Every handler the page registers stays in `shell.handlers` by event, so a test can fire it
// as the shell would; the page's unlisten takes it away. `label` is the window's label, or a function
// that gives it.
export function bridgeStandIn(shell, answer, { label = 'main', names = false } = {}) {
  const invoke = (command, args = {}) => {
    shell.calls.push(names ? command : [command, args]);
    try {
      return Promise.resolve(answer(command, args));
    } catch (error) {
      return Promise.reject(error);
    }
  };
  return {
    invoke,
    currentLabel: () => (typeof label === 'function' ? label() : label),
    listen: (event, handler) => {
      shell.handlers.set(event, handler);
      return Promise.resolve(() => {
        if (shell.handlers.get(event) === handler) shell.handlers.delete(event);
      });
    },
    emit: (event, payload = null) => invoke('plugin:event|emit', { event, payload }),
    emitTo: (target, event, payload = null) => invoke('plugin:event|emit_to', { target, event, payload }),
  };
}

// What each page test starts from: no calls and no handlers in `shell`, a document with an empty
// `#app` (of the class given) and no theme or class on its root, and a quiet console, whose spies are
// returned.
export function resetPage(shell, { appClass = null } = {}) {
  shell.calls.length = 0;
  shell.handlers.clear();
  document.documentElement.className = '';
  document.documentElement.removeAttribute('data-theme');
  document.body.innerHTML = appClass ? `<main id="app" class="${appClass}"></main>` : '<main id="app"></main>';
  return {
    log: vi.spyOn(console, 'log').mockImplementation(() => {}),
    warn: vi.spyOn(console, 'warn').mockImplementation(() => {}),
  };
}

// The answers a themed page's shell gives (the about and converter pages call nothing else): the
// settings read, `shell.loadAnswer` in its place when set, and the write, both with `shell.stored`.
export function themedPageAnswer(shell, command) {
  if (command === 'load_app_settings') return shell.loadAnswer ?? shell.stored;
  if (command === 'update_app_settings') return shell.stored;
  return Promise.reject(`unknown command ${command}`);
}
