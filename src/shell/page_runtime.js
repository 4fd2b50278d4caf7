// Mirvane's page runtime: injected by the shell at document start into the app's own page (and
// nowhere else). It is the page's only way to the back end; the interface's facade wraps it.
//
// window.__MIRVANE__ (frozen):
//   invoke(command, args?, headers?) -> Promise
//       command: a back-end command ("settings_get") or a granted shell operation
//       ("plugin:window|set_title").
//       args: a plain object, sent as JSON; or a Uint8Array / ArrayBuffer, sent as a raw body whose
//       text arguments go in headers ({"x-dir", "x-name"} or {"x-project"}).
//       Resolves with the command's JSON result (null for none), or an ArrayBuffer for a raw answer
//       (decode_pcm). Rejects with the command error record {code, message}, or with the shell's
//       own failure as a plain string ("Command x not found", a missing argument, ...).
//   listen(event, callback) -> unlisten
//       callback(payload) for every later event of that name, in the order the back end emitted
//       them. unlisten() stops it; calling it again is harmless.
//   assetUrl(path) -> string: the address that reads a local file through the asset protocol.
//   readFile(path) -> Promise<ArrayBuffer>: that file's bytes; rejects with
//       {code: "not_found", message: "That file is missing."} when it cannot be read.
// Besides, window.alert shows a native message without blocking, window.confirm answers a
// Promise<boolean> from a native confirmation, and Notification reaches the desktop's
// notifications (the shell grants the page that permission).
(() => {
  'use strict';
  if (window.__MIRVANE__) return;
  if (location.protocol !== 'app:') return;

  const listeners = new Map();
  let nextId = 1;

  async function invoke(command, args, extraHeaders) {
    const headers = Object.assign({}, extraHeaders);
    let body;
    if (args instanceof Uint8Array || args instanceof ArrayBuffer) {
      body = args;
      headers['content-type'] = 'application/octet-stream';
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      headers['content-type'] = 'application/json';
    }
    let response;
    try {
      response = await fetch('ipc://localhost/' + encodeURIComponent(command), {
        method: 'POST',
        body,
        headers,
        cache: 'no-store',
      });
    } catch (e) {
      throw 'The IPC call failed: ' + String(e && e.message ? e.message : e);
    }
    const type = response.headers.get('content-type') || '';
    if (response.ok) {
      if (type.startsWith('application/octet-stream')) return response.arrayBuffer();
      const text = await response.text();
      return text === '' ? null : JSON.parse(text);
    }
    const text = await response.text();
    if (type.startsWith('application/json')) throw JSON.parse(text);
    throw text;
  }

  function listen(event, callback) {
    const id = nextId++;
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Map()));
    set.set(id, callback);
    const unlisten = () => {
      const s = listeners.get(event);
      if (s) s.delete(id);
    };
    return unlisten;
  }

  function emit(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const callback of Array.from(set.values())) {
      try {
        callback(payload);
      } catch (e) {
        console.error(e);
      }
    }
  }

  function assetUrl(path) {
    return 'asset://localhost' + String(path).split('/').map(encodeURIComponent).join('/');
  }

  async function readFile(path) {
    const missing = { code: 'not_found', message: 'That file is missing.' };
    let response;
    try {
      response = await fetch(assetUrl(path));
    } catch {
      throw missing;
    }
    if (!response.ok) throw missing;
    return response.arrayBuffer();
  }

  // alert and confirm become native dialogs that never block the page: alert returns at once and
  // confirm answers with a promise of the user's choice.
  const nativeAlert = window.alert.bind(window);
  const nativeConfirm = window.confirm.bind(window);
  window.alert = (message) => {
    setTimeout(() => nativeAlert(message === undefined ? '' : String(message)), 0);
  };
  window.confirm = (message) =>
    new Promise((resolve) => setTimeout(() => resolve(nativeConfirm(message === undefined ? '' : String(message))), 0));

  Object.defineProperty(window, '__MIRVANE__', {
    value: Object.freeze({ invoke, listen, assetUrl, readFile, __emit: emit }),
    writable: false,
    configurable: false,
  });
})();
